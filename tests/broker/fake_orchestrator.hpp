#pragma once

// An in-process orchestrator for the broker's tests: it names a kernel per device id as its
// script says, or answers one of the faults a real orchestrator cannot be made to show.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/any.h>

#include "async/rpc_client.hpp"
#include "capnp/orchestrator.hpp"
#include "loopback_rpc_peer.hpp"

namespace orvane::testing {

struct FakeOrchestratorScript {
  enum class Fault { none, err, errWithoutMessage, noResult, shortUid, protocol2, portZero, otherHost };

  struct Kernel {
    std::uint16_t port = 0;
    std::uint8_t uid = 0;  // the last uid byte; the others are zero, so the byte orders kernels
    orvane_capnp::ClientWireProtocol protocol = orvane_capnp::ClientWireProtocol::CAPNP;
    Fault fault = Fault::none;
  };
  struct Request {
    std::string deviceId;
    orvane_capnp::DeviceInterface interface;
    bool disableKernelAutoLaunch;
  };

  Kernel self;
  std::map<std::string, Kernel> devices;  // by device id, "DEV1"; others get `err`
  std::vector<Request> requests;
  std::size_t selfRequests = 0;
};

class FakeOrchestrator final : public orvane_capnp::Orchestrator::Server {
 public:
  explicit FakeOrchestrator(FakeOrchestratorScript& script) : script_(script) {}

 protected:
  kj::Promise<void> getKernelInfo(GetKernelInfoContext context) override {
    auto params = context.getParams();
    const std::string device = params.getDevice().getDeviceId();
    script_.requests.push_back(
        {device, params.getDevConnSettings().getInterface(), params.getDevConnSettings().getDisableKernelAutoLaunch()});
    const auto found = script_.devices.find(device);
    if (found == script_.devices.end()) {
      auto error = context.getResults().initResult().initErr();
      error.setCode(orvane_capnp::Orchestrator::ErrorCode::DEVICE_NOT_FOUND);
      error.setMessage("Unknown device " + device);
    } else {
      answer(context.getResults(), found->second);
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> getSelfKernelInfo(GetSelfKernelInfoContext context) override {
    ++script_.selfRequests;
    answer(context.getResults(), script_.self);
    return kj::READY_NOW;
  }

 private:
  template <class Results>
  static void answer(Results results, const FakeOrchestratorScript::Kernel& kernel) {
    using Fault = FakeOrchestratorScript::Fault;
    switch (kernel.fault) {
      case Fault::noResult:
        return;
      case Fault::err:
        results.initResult().initErr().setMessage("No kernel can be launched");
        return;
      case Fault::errWithoutMessage:
        results.initResult().initErr().setCode(orvane_capnp::Orchestrator::ErrorCode::KERNEL_NOT_FOUND);
        return;
      default:
        break;
    }
    auto descriptor = results.initResult().initOk();
    descriptor.setHost(kernel.fault == Fault::otherHost ? "192.0.2.7" : "127.0.0.1");
    descriptor.setPort(kernel.fault == Fault::portZero ? 0 : kernel.port);
    descriptor.setProtocol(kernel.fault == Fault::protocol2 ? static_cast<orvane_capnp::ClientWireProtocol>(2)
                                                            : kernel.protocol);
    descriptor.setSessionProtocolVersion(1);
    std::array<std::uint8_t, 16> uid{};
    uid[15] = kernel.uid;
    descriptor.setUid(capnp::Data::Reader(uid.data(), kernel.fault == Fault::shortUid ? 15 : 16));
  }

  FakeOrchestratorScript& script_;
};

// Serves the fake orchestrator on 127.0.0.1, port 0, after its descriptor block; one client.
struct TcpOrchestrator : LoopbackRpcPeer {
  TcpOrchestrator(kj::Network& network, kj::WaitScope& waitScope, FakeOrchestratorScript& script)
      : LoopbackRpcPeer(network, waitScope, std::string(kj_asio::orchestratorDescriptor()), Then::serve,
                        [&script] { return capnp::Capability::Client(kj::heap<FakeOrchestrator>(script)); }) {}
};

// Serves the fake orchestrator on 127.0.0.1, port 0, to any number of clients, each after the
// descriptor block; a client that hangs up ends only its own link.
class MultiClientOrchestrator {
 public:
  MultiClientOrchestrator(kj::Network& network, kj::WaitScope& waitScope, FakeOrchestratorScript& script)
      : script_(script), links_(ignoreFailures_) {
    listener_ = network.parseAddress("127.0.0.1", 0).wait(waitScope)->listen();
    port_ = static_cast<std::uint16_t>(listener_->getPort());
    accepting_ = accept().eagerlyEvaluate([](kj::Exception&&) {});
  }

  std::uint16_t port() const { return port_; }

 private:
  struct Link {
    kj::Own<kj::AsyncIoStream> stream;
    kj::Own<capnp::TwoPartyVatNetwork> network;
    kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
  };
  struct IgnoreFailures final : kj::TaskSet::ErrorHandler {
    void taskFailed(kj::Exception&&) override {}
  };

  kj::Promise<void> accept() {
    return listener_->accept().then([this](kj::Own<kj::AsyncIoStream> stream) {
      auto link = kj::heap<Link>();
      Link& served = *link;
      served.stream = kj::mv(stream);
      const std::string_view block = kj_asio::orchestratorDescriptor();
      links_.add(served.stream->write(block.data(), block.size())
                     .then([this, &served] {
                       served.network =
                           kj::heap<capnp::TwoPartyVatNetwork>(*served.stream, capnp::rpc::twoparty::Side::SERVER);
                       served.rpc = kj::heap(capnp::makeRpcServer(
                           *served.network, capnp::Capability::Client(kj::heap<FakeOrchestrator>(script_))));
                       return served.network->onDisconnect();
                     })
                     .attach(kj::mv(link)));
      return accept();
    });
  }

  FakeOrchestratorScript& script_;
  IgnoreFailures ignoreFailures_;
  kj::Own<kj::ConnectionReceiver> listener_;
  std::uint16_t port_ = 0;
  kj::TaskSet links_;
  kj::Promise<void> accepting_ = nullptr;
};

}  // namespace orvane::testing
