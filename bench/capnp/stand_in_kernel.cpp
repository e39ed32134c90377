#include "stand_in_kernel.hpp"

#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <stdexcept>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "async/rpc_client.hpp"
#include "capnp/session_protocol.hpp"
#include "samples/vq_event.hpp"

namespace orvane::bench {
namespace {

struct Shape {
  std::vector<std::string> paths;
  std::size_t valuesPerBatch;
  std::size_t bytesPerValue;
};

class StreamingSession final : public orvane_capnp::Session::Server {
 public:
  explicit StreamingSession(const Shape& shape) : shape_(shape) {}

 protected:
  kj::Promise<void> listNodes(ListNodesContext context) override {
    auto paths = context.getResults().initPaths(static_cast<unsigned>(shape_.paths.size()));
    for (unsigned i = 0; i < shape_.paths.size(); ++i) paths.set(i, shape_.paths[i]);
    return kj::READY_NOW;
  }

  kj::Promise<void> subscribe(SubscribeContext context) override {
    auto subscription = context.getParams().getSubscription();
    streams_.add(stream(subscription.getPath(), subscription.getStreamingHandle(), 0));
    context.getResults().initResult().initOk();
    return kj::READY_NOW;
  }

 private:
  // Batch after batch until the client refuses one (it unsubscribed or went away). The payload
  // stays zero: the client's work does not depend on the bytes.
  kj::Promise<void> stream(std::string path, orvane_capnp::StreamingHandle::Client handle, std::uint64_t timestamp) {
    auto request = handle.sendValuesRequest();
    auto values = request.initValues(static_cast<unsigned>(shape_.valuesPerBatch));
    for (auto value : values) {
      auto metadata = value.initMetadata();
      metadata.setTimestamp(++timestamp);
      metadata.setPath(path);
      auto vector = value.initValue().initVectorData();
      vector.setValueType(VQ_VALUE_TYPE_DEMOD_SAMPLE);
      vector.initData(static_cast<unsigned>(shape_.bytesPerValue));
    }
    return request.send().then(
        [this, path = kj::mv(path), handle = kj::mv(handle), timestamp]() mutable {
          return stream(kj::mv(path), kj::mv(handle), timestamp);
        },
        [](kj::Exception&&) {});
  }

  struct Ignore final : kj::TaskSet::ErrorHandler {
    void taskFailed(kj::Exception&&) override {}
  };

  const Shape& shape_;
  Ignore ignore_;
  kj::TaskSet streams_{ignore_};
};

// One flow-control window for all the streams of a link. Cap'n Proto gives every streamed
// capability a window of its own, as large as the socket's send buffer, so a thousand streams
// would keep a thousand buffers' worth of messages queued on the sending side (gigabytes, built
// long before the link can carry them). A kernel's device fills its streams from one advance
// at a time, so here the streams share the one window of the link: a send is answered ready
// while the bytes in flight on the whole link fit in the window (or are less than the largest
// message, so a message larger than the window still goes), otherwise it waits, in the order
// of asking, for acknowledgements.
class SharedWindow {
 public:
  explicit SharedWindow(kj::AsyncIoStream& socket) : socket_(socket) {}

  class Stream;

  kj::Own<capnp::RpcFlowController> newStream();

 private:
  // The socket's send buffer, read again at most once a second, as the link's own window is.
  std::size_t window() {
    const auto now = std::chrono::steady_clock::now();
    if (now - windowRead_ > std::chrono::seconds(1)) {
      int bytes = 0;
      kj::uint length = sizeof bytes;
      socket_.getsockopt(SOL_SOCKET, SO_SNDBUF, &bytes, &length);
      window_ = static_cast<std::size_t>(bytes);
      windowRead_ = now;
    }
    return window_;
  }

  bool isReady() { return inFlight_ <= largest_ || inFlight_ < window(); }

  void acknowledged(std::size_t bytes) {
    inFlight_ -= bytes;
    while (!blocked_.empty() && isReady()) {
      blocked_.front()->fulfill();
      blocked_.pop_front();
    }
  }

  void failed(const kj::Exception& e) {
    if (!failure_) failure_.emplace(kj::cp(e));
    for (auto& sender : blocked_) sender->reject(kj::cp(e));
    blocked_.clear();
  }

  kj::AsyncIoStream& socket_;
  std::size_t window_ = 0;
  std::chrono::steady_clock::time_point windowRead_{};
  std::size_t inFlight_ = 0;
  std::size_t largest_ = 0;
  std::deque<kj::Own<kj::PromiseFulfiller<void>>> blocked_;
  std::optional<kj::Exception> failure_;
};

// One stream's view of the shared window; it counts its own unacknowledged messages for
// `waitAllAcked`.
class SharedWindow::Stream final : public capnp::RpcFlowController, public kj::TaskSet::ErrorHandler {
 public:
  explicit Stream(SharedWindow& shared) : shared_(shared) {}
  // A stream let go with messages unacknowledged gives their room back.
  ~Stream() noexcept {
    acks_ = nullptr;
    if (bytes_ > 0) shared_.acknowledged(bytes_);
  }

  kj::Promise<void> send(kj::Own<capnp::OutgoingRpcMessage> message, kj::Promise<void> ack) override {
    const std::size_t bytes = message->sizeInWords() * sizeof(capnp::word);
    // The message goes now, whatever the window: the order of messages on the link matters.
    message->send();
    shared_.largest_ = kj::max(shared_.largest_, bytes);
    shared_.inFlight_ += bytes;
    bytes_ += bytes;
    ++unacknowledged_;
    acks_->add(ack.then(
        [this, bytes] { settle(bytes); },
        [this, bytes](kj::Exception&& e) {
          shared_.failed(e);
          settle(bytes);
        }));
    if (shared_.failure_) return kj::cp(*shared_.failure_);
    if (shared_.isReady()) return kj::READY_NOW;
    auto waiting = kj::newPromiseAndFulfiller<void>();
    shared_.blocked_.push_back(kj::mv(waiting.fulfiller));
    return kj::mv(waiting.promise);
  }

  kj::Promise<void> waitAllAcked() override {
    if (unacknowledged_ == 0) return kj::READY_NOW;
    auto waiting = kj::newPromiseAndFulfiller<void>();
    allAcked_ = kj::mv(waiting.fulfiller);
    return kj::mv(waiting.promise);
  }

 private:
  void settle(std::size_t bytes) {
    bytes_ -= bytes;
    shared_.acknowledged(bytes);
    if (--unacknowledged_ == 0 && allAcked_.get() != nullptr) {
      allAcked_->fulfill();
      allAcked_ = nullptr;
    }
  }

  void taskFailed(kj::Exception&&) override {}

  SharedWindow& shared_;
  std::size_t unacknowledged_ = 0;
  std::size_t bytes_ = 0;  // of the unacknowledged messages
  kj::Own<kj::PromiseFulfiller<void>> allAcked_;
  kj::Own<kj::TaskSet> acks_ = kj::heap<kj::TaskSet>(*this);
};

kj::Own<capnp::RpcFlowController> SharedWindow::newStream() { return kj::heap<Stream>(*this); }

// The kernel's end of the link: Cap'n Proto's two-party network with every stream taking its
// room from the link's shared window.
class SharedWindowNetwork final : public capnp::TwoPartyVatNetwork {
 public:
  explicit SharedWindowNetwork(kj::AsyncIoStream& socket)
      : capnp::TwoPartyVatNetwork(socket, capnp::rpc::twoparty::Side::SERVER), window_(socket) {}

  kj::Own<capnp::RpcFlowController> newStream() override { return window_.newStream(); }

 private:
  SharedWindow window_;
};

// Takes one client on 127.0.0.1, writes the descriptor block a kernel starts with and serves
// the session on the link.
class Listener {
 public:
  Listener(kj::Network& network, kj::WaitScope& waitScope, const Shape& shape) : shape_(shape) {
    listener_ = network.parseAddress("127.0.0.1", 0).wait(waitScope)->listen();
    port_ = static_cast<std::uint16_t>(listener_->getPort());
    serving_ = serve().eagerlyEvaluate([](kj::Exception&&) {});
  }

  std::uint16_t port() const { return port_; }

 private:
  kj::Promise<void> serve() {
    return listener_->accept().then([this](kj::Own<kj::AsyncIoStream> socket) {
      socket_ = kj::mv(socket);
      const std::string_view descriptor = kj_asio::zrkDescriptor();
      return socket_->write(descriptor.data(), descriptor.size()).then([this] {
        network_ = kj::heap<SharedWindowNetwork>(*socket_);
        rpc_ = kj::heap(capnp::makeRpcServer(*network_, capnp::Capability::Client(kj::heap<StreamingSession>(shape_))));
        return network_->onDisconnect();
      });
    });
  }

  const Shape& shape_;
  kj::Own<kj::ConnectionReceiver> listener_;
  std::uint16_t port_ = 0;
  kj::Own<kj::AsyncIoStream> socket_;
  kj::Own<SharedWindowNetwork> network_;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc_;
  kj::Promise<void> serving_ = nullptr;
};

}  // namespace

struct StandInKernel::Impl {
  Shape shape;
  std::uint16_t port = 0;
  kj::Own<kj::CrossThreadPromiseFulfiller<void>> stop;
  pthread_t thread{};
  std::promise<void>* ready = nullptr;

  void run(std::promise<void>& ready) {
    auto io = kj::setupAsyncIo();
    auto stopped = kj::newPromiseAndCrossThreadFulfiller<void>();
    {
      Listener listener(io.provider->getNetwork(), io.waitScope, shape);
      port = listener.port();
      stop = kj::mv(stopped.fulfiller);
      ready.set_value();
      stopped.promise.wait(io.waitScope);
    }
  }
};

StandInKernel::StandInKernel(std::vector<std::string> paths, std::size_t valuesPerBatch, std::size_t bytesPerValue)
    : impl_(std::make_unique<Impl>()) {
  impl_->shape = Shape{std::move(paths), valuesPerBatch, bytesPerValue};
  std::promise<void> ready;
  auto started = ready.get_future();
  impl_->ready = &ready;
  // A link that queues thousands of outgoing messages chains each to the one before; when the
  // client hangs up, that chain is freed recursively, which can overflow a default thread
  // stack. The stack is only reserved, not used, until then.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{1} << 30);
  const int error = pthread_create(
      &impl_->thread, &attributes,
      [](void* impl) -> void* {
        auto* self = static_cast<Impl*>(impl);
        self->run(*self->ready);
        return nullptr;
      },
      impl_.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start the stand-in kernel's thread");
  started.get();
}

StandInKernel::~StandInKernel() {
  impl_->stop->fulfill();
  pthread_join(impl_->thread, nullptr);
}

std::uint16_t StandInKernel::port() const noexcept { return impl_->port; }

}  // namespace orvane::bench
