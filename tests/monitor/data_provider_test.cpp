#include "data_provider.hpp"

#include <gtest/gtest.h>

#include "device_paths.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/result_codes.hpp"
#include "foundation/testing/log_capture.hpp"
#include "node_trees.hpp"

namespace orvane::brevixmon {
namespace {

using orvane::testing::LogCapture;
using Ids = std::vector<std::string>;

// Workers that never reach a data server, so that a test alone drives the servers' steps.
DataServerSettings offline() {
  DataServerSettings settings;
  settings.connect = [](const Endpoint&) -> std::unique_ptr<DataServerSession> { throw ApiConnectionException(); };
  return settings;
}

TEST(DevicePaths, DeviceIdOfPath) {
  struct Case {
    const char* path;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"/dev1234/sigouts/0/on", "dev1234"}, {"/DEV12/Execution/Enable", "dev12"}, {"/dev12", std::nullopt},
      {"/devx/a", std::nullopt},            {"dev1/a", std::nullopt},            {"/zi/about", std::nullopt},
      {"//dev1/a", std::nullopt},           {"/dev/a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(deviceIdOfPath(c.path), c.id);
  }
  EXPECT_EQ(deviceIdsOfPaths({"/dev2/a", "/zi/x", "/dev10/b", "/dev2/c", "/DEV2/d"}), (Ids{"dev10", "dev2"}));
}

TEST(DevicePaths, PathBelongsToDevice) {
  struct Case {
    const char* path;
    const char* devid;
    bool belongs;
  };
  const Case cases[] = {
      {"/dev123/a", "dev123", true},   {"/dev1234/a", "dev123", false}, {"/dev123/a", "dev1234", false},
      {"/dev123", "dev123", false},    {"/dev123/", "dev123", true},    {"/DEV123/a", "dev123", false},
      {"dev123/a", "dev123", false},   {"", "dev123", false},           {"/x/dev123/a", "dev123", false},
      {"/dev123/a", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " of " + c.devid);
    EXPECT_EQ(pathBelongsToDevice(c.path, c.devid), c.belongs);
  }
  EXPECT_TRUE(pathBelongsToAnyDevice("/dev5/a", {"dev4", "dev5"}));
  EXPECT_FALSE(pathBelongsToAnyDevice("/dev5/a", {}));
  EXPECT_EQ(pathsOfDevice({"/dev1/a", "/dev12/b", "/dev1/c"}, "dev1"), (Ids{"/dev1/a", "/dev1/c"}));
}

// A data server whose device-list reports are recorded.
class DataServerTest : public ::testing::Test {
 protected:
  DataServerTest()
      : server_({"127.0.0.1", 8004},
                [this](const Ids& added, const Ids& removed) { reports_.push_back({added, removed}); }, nullptr) {}

  std::vector<int32_t> states() const {
    std::vector<int32_t> result;
    for (const auto& record : server_.pending()) result.push_back(record.state);
    return result;
  }

  // A request that fails for the paths named in `failures` with the given exception.
  static DataServer::RequestAndSubscribe failing(std::map<std::string, std::function<void()>> failures,
                                                 std::vector<std::string>* requested = nullptr) {
    return [failures = std::move(failures), requested](const std::string& path) {
      if (requested) requested->push_back(path);
      auto found = failures.find(path);
      if (found != failures.end()) found->second();
    };
  }

  DataServer server_;
  std::vector<std::pair<Ids, Ids>> reports_;
};

constexpr int32_t kNew = PendingSubscription::kNew;
constexpr int32_t kInactive = PendingSubscription::kInactive;
constexpr int32_t kDone = PendingSubscription::kDone;

TEST_F(DataServerTest, OnlyWantedListedDevicesAreConnected) {
  server_.subscribe({"/dev2/a", "/dev1/a", "/dev1/b"});
  EXPECT_EQ(server_.wantedIds(), (Ids{"dev1", "dev2"}));

  LogCapture log;
  server_.updateDeviceList({"/dev1/a/b", "/dev3/x", "/dev2/y", "/dev1/c"});
  EXPECT_EQ(server_.connectedIds(), (Ids{"dev1", "dev2"}));
  EXPECT_EQ(log.count(logging::status, "Newly connected to data server 127.0.0.1:8004: dev1, dev2"), 1u);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], (std::pair<Ids, Ids>{{"dev1", "dev2"}, {}}));

  server_.updateDeviceList({"/dev1/a/b", "/dev2/y"});  // no change: no report
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(DataServerTest, PassOutcomes) {
  server_.subscribe({"/dev1/a", "/dev1/b", "/dev2/a", "/dev2/b", "/dev3/a", "/dev4/a", "/dev4/b"});
  LogCapture log;
  std::vector<std::string> requested;
  server_.applyPendingSubscriptions(failing(
      {
          {"/dev1/b", [] { ORVANE_THROW(ApiNotFoundException("/dev1/b")); }},
          {"/dev2/a", [] { ORVANE_THROW(ApiServerException(VQ_ERROR_DEVICE_NOT_FOUND)); }},
          {"/dev3/a", [] { ORVANE_THROW(ApiServerException(VQ_ERROR_GENERAL)); }},
      },
      &requested));
  // dev2's second path is not asked for once its device is known to be absent.
  EXPECT_EQ(requested, (Ids{"/dev1/a", "/dev1/b", "/dev2/a", "/dev3/a", "/dev4/a", "/dev4/b"}));
  EXPECT_EQ(states(), (std::vector<int32_t>{kDone, kInactive, kInactive, kInactive, kNew, kDone, kDone}));
  EXPECT_EQ(log.count(logging::debug, "Path /dev1/b not found."), 1u);

  // "Device not found" makes every path of the device inactive, also the ones already done.
  requested.clear();
  server_.applyPendingSubscriptions(failing(
      {{"/dev3/a", [] { ORVANE_THROW(ApiServerException(VQ_ERROR_DEVICE_NOT_FOUND)); }},
       {"/dev4/a", [] {}}},
      &requested));
  EXPECT_EQ(requested, Ids{"/dev3/a"});
  EXPECT_EQ(states(), (std::vector<int32_t>{kDone, kInactive, kInactive, kInactive, kInactive, kDone, kDone}));
}

TEST_F(DataServerTest, OtherFailuresLeaveThePass) {
  server_.subscribe({"/dev1/a", "/dev1/b"});
  EXPECT_THROW(server_.applyPendingSubscriptions(failing({{"/dev1/a", [] { throw std::runtime_error("x"); }}})),
               std::runtime_error);
  EXPECT_EQ(states(), (std::vector<int32_t>{kNew, kNew}));
}

TEST_F(DataServerTest, AShorterIdNeverClaimsTheLongerOnesPaths) {
  server_.subscribe({"/dev123/a", "/dev1234/a"});
  server_.updateDeviceList({"/dev123/x", "/dev1234/x"});
  server_.applyPendingSubscriptions(failing(
      {{"/dev123/a", [] { ORVANE_THROW(ApiServerException(VQ_ERROR_DEVICE_NOT_FOUND)); }}}));
  EXPECT_EQ(states(), (std::vector<int32_t>{kInactive, kDone}));

  server_.updateDeviceList({"/dev1234/x"});  // dev123 drops out
  EXPECT_EQ(states(), (std::vector<int32_t>{kInactive, kDone}));
}

TEST_F(DataServerTest, DropOutAndReturnReArmsThePaths) {
  server_.subscribe({"/dev1/a", "/dev1/b", "/dev2/a"});
  server_.updateDeviceList({"/dev1/x", "/dev2/x"});
  server_.applyPendingSubscriptions(failing({{"/dev1/b", [] { ORVANE_THROW(ApiNotFoundException("/dev1/b")); }}}));
  ASSERT_EQ(states(), (std::vector<int32_t>{kDone, kInactive, kDone}));

  LogCapture log;
  server_.updateDeviceList({"/dev2/x"});
  EXPECT_EQ(log.count(logging::status, "Newly disconnected from data server 127.0.0.1:8004: dev1"), 1u);
  EXPECT_EQ(states(), (std::vector<int32_t>{kInactive, kInactive, kDone}));

  server_.updateDeviceList({"/dev1/x", "/dev2/x"});
  EXPECT_EQ(states(), (std::vector<int32_t>{kNew, kNew, kDone}));
  EXPECT_EQ(reports_.back(), (std::pair<Ids, Ids>{{"dev1"}, {}}));
}

TEST_F(DataServerTest, ALostConnectionDisconnectsEveryDeviceAndTheNextOneResubscribes) {
  server_.subscribe({"/dev1/a", "/dev2/a"});
  server_.updateDeviceList({"/dev1/x", "/dev2/x"});
  server_.applyPendingSubscriptions(failing({}));
  ASSERT_EQ(states(), (std::vector<int32_t>{kDone, kDone}));

  server_.connectionLost();
  EXPECT_TRUE(server_.connectedIds().empty());
  EXPECT_EQ(reports_.back(), (std::pair<Ids, Ids>{{}, {"dev1", "dev2"}}));
  EXPECT_EQ(states(), (std::vector<int32_t>{kInactive, kInactive}));

  // The restarted data server lists both again: both are newly connected and subscribed anew.
  server_.updateDeviceList({"/dev1/x", "/dev2/x"});
  EXPECT_EQ(reports_.back(), (std::pair<Ids, Ids>{{"dev1", "dev2"}, {}}));
  std::vector<std::string> requested;
  server_.applyPendingSubscriptions(failing({}, &requested));
  EXPECT_EQ(requested, (Ids{"/dev1/a", "/dev2/a"}));
}

TEST_F(DataServerTest, AStoppedServerRequestsNothing) {
  server_.subscribe({"/dev1/a"});
  server_.stop();
  std::vector<std::string> requested;
  server_.applyPendingSubscriptions(failing({}, &requested));
  EXPECT_TRUE(requested.empty());
}

TEST(DataServer, OnlyNonEmptyPollResultsAreDelivered) {
  int deliveries = 0;
  DataServer server({"h", 1}, nullptr, [&deliveries](const NodeTree&) { ++deliveries; });
  server.deliver({});
  EXPECT_EQ(deliveries, 0);
  server.deliver(testing::TreeBuilder().integer("/dev1/a", 1));
  EXPECT_EQ(deliveries, 1);
}

TEST(DataProvider, AddDeviceMapsLowerCaseIdsToOneServerPerEndpoint) {
  DataProvider provider(nullptr, nullptr, offline());
  EXPECT_TRUE(provider.addDevice({"a", 1}, "DEV1"));
  EXPECT_TRUE(provider.addDevice({"a", 1}, "dev2"));
  EXPECT_TRUE(provider.addDevice({"b", 1}, "dev3"));
  EXPECT_TRUE(provider.addDevice({"a", 1}, "dev1"));
  EXPECT_FALSE(provider.addDevice({"a", 2}, "dev1"));  // stays with its first server
  ASSERT_EQ(provider.servers().size(), 2u);

  LogCapture log;
  provider.subscribe({"/dev1/x", "/dev3/y", "/dev9/z", "/dev2/w", "/dev1/v"});
  EXPECT_EQ(provider.servers()[0]->pending(),
            (std::vector<PendingSubscription>{{kNew, "/dev1/x"}, {kNew, "/dev1/v"}, {kNew, "/dev2/w"}}));
  EXPECT_EQ(provider.servers()[1]->pending(), (std::vector<PendingSubscription>{{kNew, "/dev3/y"}}));
  EXPECT_EQ(log.count(logging::warning, "No data server found for device dev9."), 1u);
}

TEST(DataProvider, MergesTheConnectedListsOfAllServers) {
  std::vector<Ids> lists;
  DataProvider provider([&lists](const Ids& ids) { lists.push_back(ids); }, nullptr, offline());
  provider.onDeviceListChanged({"dev5", "dev1"}, {});
  provider.onDeviceListChanged({"dev1", "dev3"}, {});  // one id at two servers
  provider.onDeviceListChanged({}, {"dev1", "dev5"});
  EXPECT_EQ(lists, (std::vector<Ids>{{"dev1", "dev5"}, {"dev1", "dev1", "dev3", "dev5"}, {"dev1", "dev3"}}));
  EXPECT_EQ(provider.connectedDevices(), (Ids{"dev1", "dev3"}));
}

TEST(DataProvider, ServerReportsReachTheConnectedDevicesCallback) {
  std::vector<Ids> lists;
  DataProvider provider([&lists](const Ids& ids) { lists.push_back(ids); }, nullptr, offline());
  provider.addDevice({"a", 1}, "dev1");
  provider.subscribe({"/dev1/x"});
  provider.servers()[0]->updateDeviceList({"/dev1/y", "/dev2/y"});
  provider.servers()[0]->connectionLost();
  EXPECT_EQ(lists, (std::vector<Ids>{{"dev1"}, {}}));
}

}  // namespace
}  // namespace orvane::brevixmon
