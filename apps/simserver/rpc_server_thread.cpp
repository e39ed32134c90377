#include "simserver/rpc_server_thread.hpp"

#include <future>
#include <mutex>
#include <thread>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "foundation/logging.hpp"

namespace orvane::sim {

namespace {

// One client: its stream and the RPC system that serves it.
struct RpcConnection {
  explicit RpcConnection(kj::Own<kj::AsyncIoStream> s) : stream(kj::mv(s)) {}
  kj::Own<kj::AsyncIoStream> stream;
  kj::Own<capnp::TwoPartyVatNetwork> network;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
};

class LoggingErrorHandler final : public kj::TaskSet::ErrorHandler {
 public:
  explicit LoggingErrorHandler(const std::string& clientKind) : clientKind_(clientKind) {}

  void taskFailed(kj::Exception&& exception) override {
    ORVANE_LOG(warning) << clientKind_ << " client connection ended: " << exception.getDescription().cStr();
  }

 private:
  const std::string& clientKind_;
};

}  // namespace

struct RpcServerThread::Impl {
  Impl(std::string kind, std::string_view block, BootstrapMaker maker)
      : clientKind(std::move(kind)), preamble(block), makeBootstrap(std::move(maker)) {}

  const std::string clientKind;
  const std::string preamble;
  const BootstrapMaker makeBootstrap;
  std::thread thread;
  std::mutex mutex;
  const kj::Executor* executor = nullptr;  // the loop's, while it runs
  kj::Own<kj::PromiseFulfiller<void>> stopFulfiller;
  std::uint16_t port = 0;
  kj::Timer* timer = nullptr;  // the loop's, set before the accept loop starts

  // How long a failed accept waits before the next.
  static constexpr auto kAcceptRetryDelay = 100 * kj::MILLISECONDS;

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
    timer = &io.provider->getTimer();
    LoggingErrorHandler errors(clientKind);
    kj::TaskSet connections(errors);
    kj::Promise<void> accepting = acceptLoop(*listener, connections);
    stop.promise.exclusiveJoin(kj::mv(accepting)).wait(io.waitScope);
    std::lock_guard lock(mutex);
    executor = nullptr;
  }

  // A failed accept (out of descriptors, say) ends neither the loop nor the thread: it is logged
  // and the listener is asked again after a pause, by when connections may have closed. kj reports
  // such a failure by throwing from accept() itself, hence the evalNow.
  kj::Promise<void> acceptLoop(kj::ConnectionReceiver& listener, kj::TaskSet& connections) {
    return kj::evalNow([&listener] { return listener.accept(); })
        .then(
            [this, &listener, &connections](kj::Own<kj::AsyncIoStream> stream) {
              connections.add(serveConnection(kj::heap<RpcConnection>(kj::mv(stream))));
              return acceptLoop(listener, connections);
            },
            [this, &listener, &connections](kj::Exception&& exception) {
              ORVANE_LOG_RATE_LIMITED(warning, 10)
                  << clientKind << " client could not be accepted, trying again shortly: "
                  << exception.getDescription().cStr();
              return timer->afterDelay(kAcceptRetryDelay).then([this, &listener, &connections] {
                return acceptLoop(listener, connections);
              });
            });
  }

  kj::Promise<void> serveConnection(kj::Own<RpcConnection> connection) {
    auto& c = *connection;
    return c.stream->write(preamble.data(), preamble.size())
        .then([this, &c] {
          c.network = kj::heap<capnp::TwoPartyVatNetwork>(*c.stream, capnp::rpc::twoparty::Side::SERVER);
          c.rpc = kj::heap(capnp::makeRpcServer(*c.network, makeBootstrap()));
          return c.network->onDisconnect();
        })
        .attach(kj::mv(connection));
  }
};

RpcServerThread::RpcServerThread(std::string clientKind, std::string_view preamble, BootstrapMaker makeBootstrap,
                                 const std::string& bind, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(clientKind), preamble, std::move(makeBootstrap))) {
  std::promise<std::uint16_t> ready;
  auto started = ready.get_future();
  impl_->thread = std::thread([this, bind, port, &ready] { impl_->serve(bind, port, ready); });
  try {
    impl_->port = started.get();
  } catch (...) {
    impl_->thread.join();
    throw;
  }
}

RpcServerThread::~RpcServerThread() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->executor != nullptr) {
      impl_->executor->executeSync([this] { impl_->stopFulfiller->fulfill(); });
    }
  }
  impl_->thread.join();
}

std::uint16_t RpcServerThread::port() const noexcept { return impl_->port; }

}  // namespace orvane::sim
