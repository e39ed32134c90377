#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "simserver/kernel_directory.hpp"
#include "simserver/kernel_server.hpp"

namespace orvane::sim {

// The simulated orchestrator: tells broker clients which kernel serves a device. It serves the
// `Orchestrator` interface over TCP on an event loop of its own thread, each connection opening
// with the orchestrator's descriptor block. A device the simulation holds right now is named
// with the orchestrator's own kernel; otherwise the kernel declared for it, if any; any other
// device is answered with `err` deviceNotFound.
//
// What a caller must know: the simulation is reached only through `post`, which must stay
// callable until the server is destroyed; the constructor binds and listens (and throws when
// it cannot); destruction closes every connection and joins the thread. A client that sends
// malformed messages loses its own connection only.
class OrchestratorServer {
 public:
  OrchestratorServer(SimulationPost post, KernelDirectory directory, const std::string& bind, std::uint16_t port);
  ~OrchestratorServer();
  OrchestratorServer(const OrchestratorServer&) = delete;
  OrchestratorServer& operator=(const OrchestratorServer&) = delete;

  std::uint16_t port() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::sim
