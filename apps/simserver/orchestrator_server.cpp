#include "simserver/orchestrator_server.hpp"

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async.h>

#include "async/rpc_client.hpp"
#include "foundation/logging.hpp"
#include "orvane/orchestrator/orchestrator.capnp.h"
#include "simserver/rpc_server_thread.hpp"
#include "simserver/simulation.hpp"

namespace orvane::sim {

namespace {

using orvane_capnp::Orchestrator;

std::string endpointOf(const KernelDescriptor& kernel) { return kernel.host + ":" + std::to_string(kernel.port); }

void writeKernel(orvane_capnp::KernelDescriptor::Builder target, const KernelDescriptor& kernel) {
  target.setHost(kernel.host);
  target.setPort(kernel.port);
  target.setProtocol(kernel.protocol == WireProtocol::capnp ? orvane_capnp::ClientWireProtocol::CAPNP
                                                            : orvane_capnp::ClientWireProtocol::BINMSG);
  target.setSessionProtocolVersion(kernel.sessionProtocolVersion);
  target.setUid(kj::arrayPtr(kernel.uid.data, sizeof kernel.uid.data));
}

const char* interfaceName(orvane_capnp::DeviceInterface interface) {
  switch (interface) {
    case orvane_capnp::DeviceInterface::NONE: return "none";
    case orvane_capnp::DeviceInterface::USB: return "usb";
    case orvane_capnp::DeviceInterface::IP: return "ip";
    case orvane_capnp::DeviceInterface::PCIE: return "pcie";
    case orvane_capnp::DeviceInterface::UNKNOWN: return "unknown";
  }
  return "beyond the known ones";
}

// The `Orchestrator` one connection serves. Answers come from the directory, and for the own
// kernel from the simulation's present devices, asked on the simulation's thread.
class OrchestratorService final : public Orchestrator::Server {
 public:
  OrchestratorService(const KernelDirectory& directory, SimulationPost post)
      : directory_(directory), post_(std::move(post)) {}

  kj::Promise<void> getKernelInfo(GetKernelInfoContext context) override {
    const auto params = context.getParams();
    const auto text = params.getDevice().getDeviceId();
    const std::string requested(text.begin(), text.end());
    const auto settings = params.getDevConnSettings();
    ORVANE_LOG(debug) << "Orchestrator asked for the kernel of " << requested << " (interface "
                      << interfaceName(settings.getInterface()) << ", disableKernelAutoLaunch "
                      << (settings.getDisableKernelAutoLaunch() ? "true" : "false") << ").";
    const auto id = deviceIdOf(requested);
    if (!id) {
      notFound(context.getResults().initResult(), requested);
      return kj::READY_NOW;
    }
    return servesOwn(*id).then([this, context, requested, id = *id](bool own) mutable {
      auto result = context.getResults().initResult();
      const KernelDescriptor* kernel = own ? &directory_.self() : directory_.declaredKernelOf(id);
      if (kernel == nullptr) {
        notFound(result, requested);
        return;
      }
      ORVANE_LOG(debug) << "Orchestrator names the kernel at " << endpointOf(*kernel) << " for " << requested << ".";
      writeKernel(result.initOk(), *kernel);
    });
  }

  kj::Promise<void> getSelfKernelInfo(GetSelfKernelInfoContext context) override {
    writeKernel(context.getResults().initResult().initOk(), directory_.self());
    return kj::READY_NOW;
  }

  kj::Promise<void> getQrnKernelInfo(GetQrnKernelInfoContext context) override {
    auto error = context.getResults().initResult().initErr();
    error.setCode(Orchestrator::ErrorCode::KERNEL_NOT_FOUND);
    error.setMessage("This orchestrator has no QRN kernel.");
    return kj::READY_NOW;
  }

 private:
  template <class ResultBuilder>
  static void notFound(ResultBuilder result, const std::string& requested) {
    ORVANE_LOG(debug) << "Orchestrator knows no device '" << requested << "'.";
    auto error = result.initErr();
    error.setCode(Orchestrator::ErrorCode::DEVICE_NOT_FOUND);
    error.setMessage("Device '" + requested + "' not found.");
  }

  // Whether the simulation holds the device now. A post dropped unrun (the server stopping)
  // breaks the promise, which fails the call.
  kj::Promise<bool> servesOwn(const std::string& id) {
    auto pair = kj::newPromiseAndCrossThreadFulfiller<bool>();
    auto fulfiller = std::make_shared<kj::Own<kj::CrossThreadPromiseFulfiller<bool>>>(kj::mv(pair.fulfiller));
    post_([fulfiller, id](Simulation& simulation) { (*fulfiller)->fulfill(simulation.tree().hasDevice(id)); });
    return kj::mv(pair.promise);
  }

  const KernelDirectory& directory_;
  SimulationPost post_;
};

}  // namespace

struct OrchestratorServer::Impl {
  Impl(SimulationPost post, KernelDirectory d, const std::string& bind, std::uint16_t port)
      : directory(std::move(d)),
        server("An orchestrator", kj_asio::orchestratorDescriptor(),
               [this, post = std::move(post)]() -> capnp::Capability::Client {
                 return Orchestrator::Client(kj::heap<OrchestratorService>(directory, post));
               },
               bind, port) {}

  const KernelDirectory directory;
  RpcServerThread server;  // after the directory its connections read
};

OrchestratorServer::OrchestratorServer(SimulationPost post, KernelDirectory directory, const std::string& bind,
                                       std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(post), std::move(directory), bind, port)) {
  for (const KernelDeclaration& declaration : impl_->directory.others()) {
    ORVANE_LOG(info) << "Orchestrator names the kernel at " << endpointOf(declaration.kernel) << " for "
                     << declaration.devices.size() << " declared devices.";
  }
}

OrchestratorServer::~OrchestratorServer() = default;

std::uint16_t OrchestratorServer::port() const noexcept { return impl_->server.port(); }

}  // namespace orvane::sim
