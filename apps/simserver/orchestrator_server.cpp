#include "simserver/orchestrator_server.hpp"

#include <future>
#include <mutex>
#include <thread>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "async/rpc_client.hpp"
#include "foundation/logging.hpp"
#include "orvane/orchestrator/orchestrator.capnp.h"
#include "simserver/simulation.hpp"

namespace orvane::sim {

namespace {

using orvane_capnp::Orchestrator;

// One client: its stream and the RPC system that serves the orchestrator over it.
struct OrchestratorConnection {
  explicit OrchestratorConnection(kj::Own<kj::AsyncIoStream> s) : stream(kj::mv(s)) {}
  kj::Own<kj::AsyncIoStream> stream;
  kj::Own<capnp::TwoPartyVatNetwork> network;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
};

class LoggingErrorHandler final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&& exception) override {
    ORVANE_LOG(warning) << "An orchestrator client connection ended: " << exception.getDescription().cStr();
  }
};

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
  explicit Impl(KernelDirectory d) : directory(std::move(d)) {}

  SimulationPost post;
  const KernelDirectory directory;
  std::thread thread;
  std::mutex mutex;
  const kj::Executor* executor = nullptr;  // the loop's, while it runs
  kj::Own<kj::PromiseFulfiller<void>> stopFulfiller;
  std::uint16_t port = 0;

  void serve(const std::string& bind, std::uint16_t requested, std::promise<std::uint16_t>& ready) {
    auto io = kj::setupAsyncIo();
    kj::Own<kj::ConnectionReceiver> listener;
    try {
      listener = io.provider->getNetwork().parseAddress(bind, requested).wait(io.waitScope)->listen();
    } catch (...) {
      ready.set_exception(std::current_exception());
      return;
    }
    auto stop = kj::newPromiseAndFulfiller<void>();
    {
      std::lock_guard lock(mutex);
      executor = &kj::getCurrentThreadExecutor();
      stopFulfiller = kj::mv(stop.fulfiller);
    }
    ready.set_value(static_cast<std::uint16_t>(listener->getPort()));
    LoggingErrorHandler errors;
    kj::TaskSet connections(errors);
    kj::Promise<void> accepting = acceptLoop(*listener, connections);
    stop.promise.exclusiveJoin(kj::mv(accepting)).wait(io.waitScope);
    std::lock_guard lock(mutex);
    executor = nullptr;
  }

  kj::Promise<void> acceptLoop(kj::ConnectionReceiver& listener, kj::TaskSet& connections) {
    return listener.accept().then([this, &listener, &connections](kj::Own<kj::AsyncIoStream> stream) {
      connections.add(serveConnection(kj::heap<OrchestratorConnection>(kj::mv(stream))));
      return acceptLoop(listener, connections);
    });
  }

  kj::Promise<void> serveConnection(kj::Own<OrchestratorConnection> connection) {
    const auto block = kj_asio::orchestratorDescriptor();
    auto& c = *connection;
    return c.stream->write(block.data(), block.size())
        .then([this, &c] {
          c.network = kj::heap<capnp::TwoPartyVatNetwork>(*c.stream, capnp::rpc::twoparty::Side::SERVER);
          Orchestrator::Client service = kj::heap<OrchestratorService>(directory, post);
          c.rpc = kj::heap(capnp::makeRpcServer(*c.network, kj::mv(service)));
          return c.network->onDisconnect();
        })
        .attach(kj::mv(connection));
  }
};

OrchestratorServer::OrchestratorServer(SimulationPost post, KernelDirectory directory, const std::string& bind,
                                       std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(directory))) {
  impl_->post = std::move(post);
  std::promise<std::uint16_t> ready;
  auto started = ready.get_future();
  impl_->thread = std::thread([this, bind, port, &ready] { impl_->serve(bind, port, ready); });
  try {
    impl_->port = started.get();
  } catch (...) {
    impl_->thread.join();
    throw;
  }
  for (const KernelDeclaration& declaration : impl_->directory.others()) {
    ORVANE_LOG(info) << "Orchestrator names the kernel at " << endpointOf(declaration.kernel) << " for "
                     << declaration.devices.size() << " declared devices.";
  }
}

OrchestratorServer::~OrchestratorServer() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->executor != nullptr) {
      impl_->executor->executeSync([this] { impl_->stopFulfiller->fulfill(); });
    }
  }
  impl_->thread.join();
}

std::uint16_t OrchestratorServer::port() const noexcept { return impl_->port; }

}  // namespace orvane::sim
