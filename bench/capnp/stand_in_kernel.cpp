#include "stand_in_kernel.hpp"

#include <pthread.h>

#include <future>
#include <stdexcept>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include "async/rpc_client.hpp"
#include "capnp/session_protocol.hpp"
#include "loopback_rpc_peer.hpp"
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
      testing::LoopbackRpcPeer peer(io.provider->getNetwork(), io.waitScope, std::string(kj_asio::zrkDescriptor()),
                                    testing::LoopbackRpcPeer::Then::serve,
                                    [this] { return capnp::Capability::Client(kj::heap<StreamingSession>(shape)); });
      port = peer.port();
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
  // With a thousand streams the link queues thousands of outgoing messages, each chained to
  // the one before; when the client hangs up, that chain is freed recursively, which overflows
  // a default thread stack. The stack is only reserved, not used, until then.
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
