#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_server.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/result_codes.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "node_trees.hpp"
#include "nodes/vq_data.hpp"

namespace orvane::brevixmon {
namespace {

using orvane::testing::eventually;
using orvane::testing::LogCapture;
using Ids = std::vector<std::string>;

// How long a test waits for what the workers' threads bring about: generous, as they may be slow.
constexpr std::chrono::seconds kWorkerDeadline{30};

// A data server played in process for faults a real one cannot be made to show. The test
// steers it while a worker's sessions use it, so every member is behind one lock.
class FakeServer {
 public:
  // Where a planned failure is thrown: the first call of that kind after it was planned.
  enum class Call { kList, kRequest, kPoll };

  void setListing(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    listing_ = std::move(paths);
  }
  void refuseConnections(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }
  void queuePoll(NodeTree tree) {
    std::lock_guard lock(mutex_);
    polls_.push_back(std::move(tree));
  }
  void failNext(Call call, std::function<void()> failure) {
    std::lock_guard lock(mutex_);
    failureAt_ = call;
    failure_ = std::move(failure);
  }
  // Sessions asked for, and sessions opened.
  int attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  int cycles() const {
    std::lock_guard lock(mutex_);
    return cycles_;
  }
  // Every request in order, as "get PATH" or "subscribe PATH", refused ones included.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // How often `path` was subscribed.
  long subscriptionsOf(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return std::count(requests_.begin(), requests_.end(), "subscribe " + path);
  }

  SessionFactory factory() {
    return [this](const Endpoint&) -> std::unique_ptr<DataServerSession> {
      std::lock_guard lock(mutex_);
      ++attempts_;
      if (refuse_) throw ApiConnectionException();
      ++connections_;
      return std::make_unique<Session>(*this);
    };
  }

 private:
  class Session final : public DataServerSession {
   public:
    explicit Session(FakeServer& server) : server_(server) {}
    std::vector<std::string> listNodes(const std::string& pattern, uint32_t flags) override {
      EXPECT_EQ(pattern, "/dev*");
      EXPECT_EQ(flags, 2u);
      std::lock_guard lock(server_.mutex_);
      server_.failIfPlanned(Call::kList);
      return server_.listing_;
    }
    void getAsEvent(const std::string& path) override { server_.request("get", path); }
    void subscribe(const std::string& path) override { server_.request("subscribe", path); }
    // The poll that ends a cycle (one second, 500 ms per event) counts the cycle.
    void pollAndAppend(double recordingTime, int64_t timeoutMs, NodeTree& tree, uint32_t flags) override {
      EXPECT_EQ(flags, 0u);
      std::lock_guard lock(server_.mutex_);
      if (recordingTime == 1.0 && timeoutMs == 500) ++server_.cycles_;
      server_.failIfPlanned(Call::kPoll);
      if (server_.polls_.empty()) return;
      tree.merge(server_.polls_.front());
      server_.polls_.pop_front();
    }

   private:
    FakeServer& server_;
  };

  // Records the request; a device that is not listed is refused as a real server does.
  void request(const std::string& kind, const std::string& path) {
    std::lock_guard lock(mutex_);
    failIfPlanned(Call::kRequest);
    requests_.push_back(kind + " " + path);
    const std::string device = path.substr(0, path.find('/', 1) + 1);  // "/dev1/"
    const bool listed = std::any_of(listing_.begin(), listing_.end(),
                                    [&device](const std::string& entry) { return entry.starts_with(device); });
    if (!listed) throw ApiServerException(VQ_ERROR_DEVICE_NOT_FOUND);
  }
  // Under the lock.
  void failIfPlanned(Call call) {
    if (!failure_ || failureAt_ != call) return;
    const auto failure = std::move(failure_);
    failure_ = nullptr;
    failure();
  }

  mutable std::mutex mutex_;
  std::vector<std::string> listing_;
  bool refuse_ = false;
  std::deque<NodeTree> polls_;
  Call failureAt_ = Call::kList;
  std::function<void()> failure_;
  int attempts_ = 0;
  int connections_ = 0;
  int cycles_ = 0;
  std::vector<std::string> requests_;
};

// What a data server's worker reported through its two callbacks, readable while it runs.
struct Reports {
  void deviceList(const Ids& added, const Ids& removed) {
    std::lock_guard lock(mutex);
    lists.emplace_back(added, removed);
  }
  void data(const NodeTree& tree) {
    std::lock_guard lock(mutex);
    for (const auto& [path, node] : tree) delivered.push_back(path);
  }
  std::vector<std::pair<Ids, Ids>> deviceLists() const {
    std::lock_guard lock(mutex);
    return lists;
  }
  Ids deliveredPaths() const {
    std::lock_guard lock(mutex);
    return delivered;
  }

  mutable std::mutex mutex;
  std::vector<std::pair<Ids, Ids>> lists;
  Ids delivered;
};

DataServerSettings quick(FakeServer& fake) {
  DataServerSettings settings;
  settings.connect = fake.factory();
  settings.cycleWait = std::chrono::milliseconds(1);
  settings.retryWait = std::chrono::milliseconds(1);
  return settings;
}

class DataServerThread : public ::testing::Test {
 protected:
  std::unique_ptr<DataServer> makeServer() {
    return std::make_unique<DataServer>(
        Endpoint{"sim", 4711}, [this](const Ids& added, const Ids& removed) { reports_.deviceList(added, removed); },
        [this](const NodeTree& tree) { reports_.data(tree); });
  }

  LogCapture log_;
  FakeServer fake_;
  Reports reports_;
};

TEST_F(DataServerThread, ConnectsSubscribesPresentDevicesAndDeliversPolls) {
  fake_.setListing({"/dev1/x", "/dev3/y"});
  fake_.queuePoll(testing::TreeBuilder().integer("/dev1/a", 1));
  auto server = makeServer();
  server->subscribe({"/dev1/a", "/dev2/a"});
  server->start(quick(fake_));

  ASSERT_TRUE(eventually([&] { return !reports_.deliveredPaths().empty(); }, kWorkerDeadline));
  EXPECT_EQ(reports_.deliveredPaths(), Ids{"/dev1/a"});
  // dev2 is wanted but not listed (asked for once, refused, then left alone), dev3 listed but not
  // wanted: only dev1 counts.
  EXPECT_EQ(fake_.requests(), (Ids{"get /dev1/a", "subscribe /dev1/a", "get /dev2/a"}));
  EXPECT_EQ(reports_.deviceLists(), (std::vector<std::pair<Ids, Ids>>{{{"dev1"}, {}}}));
  EXPECT_EQ(log_.count(logging::status, "Connection to data server sim:4711 established."), 1u);
  EXPECT_EQ(log_.count(logging::status, "Newly connected to data server sim:4711: dev1"), 1u);

  // A device that appears later is found by a later cycle.
  fake_.setListing({"/dev1/x", "/dev2/x"});
  ASSERT_TRUE(eventually([&] { return fake_.subscriptionsOf("/dev2/a") == 1; }, kWorkerDeadline));
  EXPECT_EQ(fake_.requests(),
            (Ids{"get /dev1/a", "subscribe /dev1/a", "get /dev2/a", "get /dev2/a", "subscribe /dev2/a"}));

  server.reset();
  EXPECT_EQ(log_.count(logging::status, "Connection to data server sim:4711 lost."), 1u);
  EXPECT_EQ(fake_.connections(), 1);
  EXPECT_EQ(log_.count(logging::warning), 0u);
}

TEST_F(DataServerThread, NodesWithoutValuesAreNeverDelivered) {
  auto empty = std::make_shared<vqData<CoreInteger>>(true);
  empty->setName("/dev1/b");
  NodeTree withoutValues;
  withoutValues[empty->name()] = empty;
  fake_.queuePoll(withoutValues);
  NodeTree mixed = withoutValues;
  mixed.merge(NodeTree(testing::TreeBuilder().integer("/dev1/a", 1)));
  fake_.queuePoll(mixed);

  auto server = makeServer();
  server->start(quick(fake_));
  ASSERT_TRUE(eventually([&] { return !reports_.deliveredPaths().empty(); }, kWorkerDeadline));
  // The first poll held nothing worth delivering: the second one is the first delivery.
  EXPECT_EQ(reports_.deliveredPaths(), Ids{"/dev1/a"});
}

// Whatever fails in a cycle ends that connection only: its devices are reported gone, and the
// next connection finds them again and subscribes their paths anew.
TEST_F(DataServerThread, AFailedCycleIsALostConnectionAndTheNextOneResubscribes) {
  struct Case {
    const char* name;
    FakeServer::Call at;
    std::function<void()> failure;
    const char* warning;  // empty: an expected kind of failure, told by the lost line alone
  };
  const Case cases[] = {
      {"reset while listing", FakeServer::Call::kList, [] { throw VQIOConnectionResetException("reset"); }, ""},
      {"refused poll", FakeServer::Call::kPoll, [] { throw ApiTimeoutException(); }, ""},
      {"unforeseen exception while requesting", FakeServer::Call::kRequest,
       [] { throw std::runtime_error("bad path"); }, "Unexpected failure with data server sim:4711: bad path"},
      {"exception of another kind while polling", FakeServer::Call::kPoll, [] { throw 42; },
       "Unexpected failure with data server sim:4711."},
      {"time-out of the transport", FakeServer::Call::kList, [] { throw VQTimeoutException("slow"); },
       "Unexpected failure with data server sim:4711: slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    Reports reports;
    log_.clear();
    fake.setListing({"/dev1/x"});
    DataServer server({"sim", 4711}, [&](const Ids& added, const Ids& removed) { reports.deviceList(added, removed); },
                      nullptr);
    server.subscribe({"/dev1/a", "/dev2/a"});
    server.start(quick(fake));
    ASSERT_TRUE(eventually([&] { return fake.subscriptionsOf("/dev1/a") == 1 && fake.cycles() > 0; }, kWorkerDeadline));

    // dev2 appears, so that the next cycle lists, requests and polls; one of them fails.
    fake.failNext(c.at, c.failure);
    fake.setListing({"/dev1/x", "/dev2/x"});
    ASSERT_TRUE(eventually(
        [&] { return fake.subscriptionsOf("/dev1/a") == 2 && fake.subscriptionsOf("/dev2/a") >= 1; },
        kWorkerDeadline));
    server.stop();

    EXPECT_EQ(fake.connections(), 2);
    const auto lists = reports.deviceLists();
    ASSERT_GE(lists.size(), 3u);
    EXPECT_EQ(lists[0], (std::pair<Ids, Ids>{{"dev1"}, {}}));
    const bool dev1Removed = std::any_of(lists.begin(), lists.end(), [](const auto& list) {
      return list.first.empty() && std::find(list.second.begin(), list.second.end(), "dev1") != list.second.end();
    });
    EXPECT_TRUE(dev1Removed);
    EXPECT_GE(log_.count(logging::status, "Connection to data server sim:4711 lost."), 1u);
    EXPECT_EQ(log_.count(logging::status, "Newly disconnected from data server sim:4711: dev1"), 1u);
    EXPECT_EQ(log_.count(logging::status, "Connection to data server sim:4711 established."), 2u);
    if (*c.warning != '\0') {
      EXPECT_EQ(log_.count(logging::warning, c.warning), 1u);
    } else {
      EXPECT_EQ(log_.count(logging::warning), 0u);
    }
  }
}

TEST_F(DataServerThread, AConnectionThatCannotBeMadeIsRetriedQuietly) {
  fake_.refuseConnections(true);
  auto server = makeServer();
  server->subscribe({"/dev1/a"});
  server->start(quick(fake_));
  ASSERT_TRUE(eventually([&] { return fake_.attempts() >= 3; }, kWorkerDeadline));
  fake_.refuseConnections(false);
  ASSERT_TRUE(eventually([&] { return fake_.connections() == 1 && fake_.cycles() > 0; }, kWorkerDeadline));
  server.reset();
  // The refusals are silent: the first accepted attempt is the first thing logged.
  const auto records = log_.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().message, "Connection to data server sim:4711 established.");
  EXPECT_EQ(log_.count(logging::warning), 0u);
  EXPECT_EQ(log_.count(logging::status, " lost."), 1u);  // once, while stopping
}

// Destruction ends a long wait at once, whether the worker is connected (waiting between two
// cycles) or not (waiting before its next attempt): a wait that ignored it would hang here.
TEST_F(DataServerThread, DestructionEndsAWaitAtOnce) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "between cycles" : "before the next attempt");
    FakeServer fake;
    fake.refuseConnections(!connected);
    DataServerSettings settings = quick(fake);
    settings.cycleWait = std::chrono::hours(1);
    settings.retryWait = std::chrono::hours(1);
    auto server = makeServer();
    server->start(settings);
    ASSERT_TRUE(eventually([&] { return connected ? fake.cycles() == 1 : fake.attempts() == 1; }, kWorkerDeadline));
    server.reset();
    EXPECT_EQ(fake.attempts(), 1);
    EXPECT_EQ(fake.cycles(), connected ? 1 : 0);
  }
}

}  // namespace
}  // namespace orvane::brevixmon
