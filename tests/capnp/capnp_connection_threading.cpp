// The kernel connection as the client API uses it: on an event-loop thread, driven by a
// blocking caller on another, with the kernel on a third that dies while answering.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "async/blocking_connection_adapter.hpp"
#include "async/executors.hpp"
#include "async/kj_io_context_thread.hpp"
#include "capnp/capnp_connection.hpp"
#include "fake_kernel.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

class CountingSink final : public AnnotatedValueSink {
 public:
  void push(orvane_capnp::AnnotatedValue::Reader) override { ++count; }
  std::atomic<int> count{0};
};

TEST(CapnProtoConnectionThreadingTest, ABlockingCallerSeesAKernelThatDiesInACallAsAConnectionError) {
  constexpr std::size_t kDieAt = 5;
  std::promise<std::uint16_t> port;
  std::promise<void> done;
  std::thread kernelThread([&] {
    auto io = kj::setupAsyncIo();
    FakeKernelScript script;
    script.nodes["/dev1/a"] = {"/dev1/a"};
    TcpKernel kernel(io.provider->getNetwork(), io.waitScope, script);
    auto died = kj::newPromiseAndFulfiller<void>();
    script.dieAtGetValuesCall = kDieAt;
    script.die = [&] { died.fulfiller->fulfill(); };
    port.set_value(kernel.port());
    died.promise.wait(io.waitScope);
    kernel.hangUp();
    script.handles.clear();
    done.get_future().wait();  // the loop goes when the client is through
  });

  CountingSink sink;
  {
    auto owner = kj_asio::makeKjIoContextThread("capnp_conn", &kj_asio::terminatingExceptionHandler());
    kj_asio::AnyExecutor executor = kj_asio::makeExecutor(owner);
    std::unique_ptr<AsyncClientConnection> onLoop = executor.execute([&] {
      return std::unique_ptr<AsyncClientConnection>(
          std::make_unique<CapnProtoConnection>((*owner)->getNetwork(), (*owner)->getTimer(), sink));
    });
    BlockingConnectionAdapter connection(executor, std::move(onLoop), std::chrono::milliseconds(20000));
    connection.connect("127.0.0.1", port.get_future().get(), VQ_API_LEVEL6);

    std::size_t answered = 0;
    bool failedAsConnectionError = false;
    for (std::size_t i = 0; i < kDieAt * 2 && !failedAsConnectionError; ++i) {
      try {
        connection.getIntegerData("/dev1/a");
        ++answered;
      } catch (const ApiConnectionException&) {
        failedAsConnectionError = true;
      }
    }
    EXPECT_EQ(answered, kDieAt - 1);
    EXPECT_TRUE(failedAsConnectionError);
    EXPECT_THROW(connection.getIntegerData("/dev1/a"), ApiConnectionException);
    connection.disconnect();
  }
  done.set_value();
  kernelThread.join();
}

}  // namespace
}  // namespace orvane
