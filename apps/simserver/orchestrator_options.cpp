#include "simserver/orchestrator_options.hpp"

#include <boost/uuid/random_generator.hpp>

#include "simserver/orchestrator_server.hpp"

namespace orvane::sim {

namespace {

KernelDescriptor ownKernel(const OrchestratorSettings& settings, const std::string& address, std::uint16_t port) {
  KernelDescriptor kernel;
  kernel.host = address;
  kernel.port = port;
  kernel.uid = settings.kernelUid;
  kernel.protocol = WireProtocol::capnp;
  kernel.sessionProtocolVersion = sessionProtocolVersionOf(kernel.protocol);
  return kernel;
}

}  // namespace

std::optional<OrchestratorSettings> orchestratorSettings(const OrchestratorArguments& arguments) {
  if (!arguments.port) {
    if (arguments.kernelUid) throw KernelDeclarationError("--kernel-uid needs --orchestrator-port");
    if (!arguments.kernels.empty()) throw KernelDeclarationError("--kernel needs --orchestrator-port");
    return std::nullopt;
  }
  if (*arguments.port > 65535) throw KernelDeclarationError("--orchestrator-port must be 0 to 65535");
  if (!arguments.kernelServed) {
    throw KernelDeclarationError("--orchestrator-port needs --capnp-port: the orchestrator names its own kernel");
  }
  OrchestratorSettings settings;
  settings.port = static_cast<std::uint16_t>(*arguments.port);
  settings.kernelUid = arguments.kernelUid ? parseUid(*arguments.kernelUid, "--kernel-uid")
                                           : boost::uuids::random_generator()();
  for (const std::string& text : arguments.kernels) settings.kernels.push_back(parseKernelDeclaration(text));
  // Checks the declarations against each other and the own kernel now, while a mistake is
  // still a usage error.
  KernelDirectory(ownKernel(settings, {}, 0), settings.kernels);
  return settings;
}

std::unique_ptr<OrchestratorServer> startOrchestrator(const OrchestratorSettings& settings, SimulationPost post,
                                                      const std::string& address, std::uint16_t kernelPort) {
  return std::make_unique<OrchestratorServer>(
      std::move(post), KernelDirectory(ownKernel(settings, address, kernelPort), settings.kernels), address,
      settings.port);
}

}  // namespace orvane::sim
