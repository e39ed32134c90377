#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simserver/kernel_directory.hpp"
#include "simserver/kernel_server.hpp"

namespace orvane::sim {

class OrchestratorServer;

// The orchestrator options of the command line as given.
struct OrchestratorArguments {
  // --orchestrator-port, unchecked.
  std::optional<unsigned> port;
  // --kernel-uid, unparsed.
  std::optional<std::string> kernelUid;
  // Every --kernel, unparsed.
  std::vector<std::string> kernels;
  // Whether the program serves a kernel of its own (--capnp-port).
  bool kernelServed = false;
};

// The orchestrator to run: its port, the uid of its own kernel and the other kernels.
struct OrchestratorSettings {
  std::uint16_t port = 0;
  boost::uuids::uuid kernelUid{};
  std::vector<KernelDeclaration> kernels;
};

// Checks the orchestrator options: nothing without --orchestrator-port (and then neither
// --kernel-uid nor --kernel may be given), a port of 0 to 65535, a kernel of its own to name,
// declarations that parse and agree with each other. The own kernel's uid is drawn at random
// unless given. Throws KernelDeclarationError.
std::optional<OrchestratorSettings> orchestratorSettings(const OrchestratorArguments& arguments);

// Starts the orchestrator on `address` (the program's bind address) for the own kernel, which
// listens on `kernelPort` of the same address.
std::unique_ptr<OrchestratorServer> startOrchestrator(const OrchestratorSettings& settings, SimulationPost post,
                                                      const std::string& address, std::uint16_t kernelPort);

}  // namespace orvane::sim
