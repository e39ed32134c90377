// The blocking broker connection of the connection factory, on its event-loop thread and
// called from the test's thread, against an orchestrator and two kernels served from a thread
// of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "fake_kernel.hpp"
#include "fake_orchestrator.hpp"
#include "foundation/testing/eventually.hpp"
#include "samples/vq_event.hpp"
#include "session/client_connection_factory.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

// The peers on their own event loop: kernel A serves "vq" and device 1, kernel B device 2.
class PeerThread {
 public:
  PeerThread() : thread_([this] { run(); }) { ready_.get_future().wait(); }
  ~PeerThread() {
    executor_->executeSync([this] { stop_->fulfill(); });
    thread_.join();
  }

  std::uint16_t orchestratorPort() const { return orchestratorPort_; }

  // Streams one double value of `path` through kernel A's first subscription.
  void stream(const std::string& path, std::uint64_t timestamp, double value) {
    executor_->executeSync([&]() -> kj::Promise<void> {
      auto request = kernelA_.handles.at(0).sendValuesRequest();
      testing::annotate(request.initValues(1)[0], path, timestamp, testing::doubleValue(value));
      return request.send();
    });
  }

 private:
  void run() {
    kj::AsyncIoContext io = kj::setupAsyncIo();
    {
      kernelA_.nodes["/dev1/demods/0/sample"] = {"/dev1/demods/0/sample"};
      kernelA_.doubles["/dev1/system/properties/timebase"] = 1.0 / 60e6;
      kernelA_.nodes["/dev*"] = {"/dev1"};
      kernelB_.nodes["/dev*"] = {"/dev2"};
      kernelB_.nodes["/dev2/sigouts/0/on"] = {"/dev2/sigouts/0/on"};
      testing::TcpKernel a(io.provider->getNetwork(), io.waitScope, kernelA_);
      testing::TcpKernel b(io.provider->getNetwork(), io.waitScope, kernelB_);
      orchestrator_.self = {a.port(), 2};
      orchestrator_.devices["DEV1"] = {a.port(), 2};
      orchestrator_.devices["DEV2"] = {b.port(), 1};
      testing::MultiClientOrchestrator first(io.provider->getNetwork(), io.waitScope, orchestrator_);
      auto stop = kj::newPromiseAndCrossThreadFulfiller<void>();
      stop_ = kj::mv(stop.fulfiller);
      executor_ = kj::getCurrentThreadExecutor().addRef();
      orchestratorPort_ = first.port();
      ready_.set_value();
      stop.promise.wait(io.waitScope);
      kernelA_.handles.clear();
      kernelB_.handles.clear();
    }
  }

  testing::FakeKernelScript kernelA_;
  testing::FakeKernelScript kernelB_;
  testing::FakeOrchestratorScript orchestrator_;
  std::promise<void> ready_;
  kj::Own<kj::CrossThreadPromiseFulfiller<void>> stop_;
  kj::Own<const kj::Executor> executor_;
  std::uint16_t orchestratorPort_ = 0;
  std::thread thread_;
};

TEST(BlockingBrokerThreading, ReadsSetsListsSubscribesAndPollsOnBothKernels) {
  PeerThread peers;
  std::unique_ptr<ClientConnection> connection = makeDefaultClientConnection(ServerKind::broker);
  connection->connect("127.0.0.1", peers.orchestratorPort(), VQ_API_LEVEL6);
  EXPECT_TRUE(connection->isConnected());

  EXPECT_EQ(connection->getIntegerData("/dev1/demods/0/freq"), 0);
  EXPECT_EQ(connection->getIntegerData("/dev2/demods/0/freq"), 0);
  EXPECT_EQ(connection->setIntegerData("/dev2/sigouts/0/on", 1, SetValueMode::set), std::nullopt);
  EXPECT_EQ(connection->listNodes("/dev*", 2), (std::vector<std::string>{"/dev2", "/dev1"}));

  connection->subscribe("/dev1/demods/0/sample");
  peers.stream("/dev1/demods/0/sample", 100, 1.5);
  auto event = std::make_unique<VQEvent>();
  EXPECT_TRUE(orvane::testing::eventually(
      [&] {
        connection->poll(*event, std::chrono::milliseconds(20));
        return event->count != 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(0)));
  EXPECT_EQ(event->count, 1u);
  EXPECT_STREQ(event->path, "/DEV1/DEMODS/0/SAMPLE");
  connection.reset();
}

// A session made with the orchestrator's host and port: the binary-message attempt fails on the
// orchestrator's block, and the session goes on over the broker.
TEST(BlockingBrokerThreading, ASessionFallsBackToTheBrokerAndServesBothKernels) {
  PeerThread peers;
  ClientSession session("127.0.0.1", peers.orchestratorPort(), VQ_API_LEVEL6);
  session.connect();
  EXPECT_EQ(session.getInt("/dev1/demods/0/freq"), 0);
  EXPECT_EQ(session.getInt("/dev2/demods/0/freq"), 0);
  session.setInt("/dev2/sigouts/0/on", 1);
  session.subscribe("/dev1/demods/0/sample");
  peers.stream("/dev1/demods/0/sample", 100, 1.5);
  bool received = false;
  for (int i = 0; i < 50 && !received; ++i) {
    CoreNodeTree tree = session.poll(0.0, 20, 0);
    received = !tree.empty();
  }
  EXPECT_TRUE(received);
  session.disconnect();
}

}  // namespace
}  // namespace orvane
