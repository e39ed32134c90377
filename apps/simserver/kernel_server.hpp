#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvane::sim {

class Simulation;

// Runs a piece of work on the thread that owns the simulation.
using SimulationPost = std::function<void(std::function<void(Simulation&)>)>;

// The simulated kernel: serves the Cap'n Proto session protocol over TCP on an event loop of
// its own thread, each connection opening with the kernel's descriptor block, over the same
// simulation as the binary-message side.
//
// What a caller must know: the simulation is reached only through `post`, which must stay
// callable until the server is destroyed; the constructor binds and listens (and throws when
// it cannot); destruction closes every connection and joins the thread. A client that sends
// malformed messages loses its own connection only.
class KernelServer {
 public:
  KernelServer(SimulationPost post, const std::string& bind, std::uint16_t port);
  ~KernelServer();
  KernelServer(const KernelServer&) = delete;
  KernelServer& operator=(const KernelServer&) = delete;

  std::uint16_t port() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::sim
