#include "monitor.hpp"

#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "foundation/testing/temp_directory.hpp"
#include "node_trees.hpp"

using orvane::testing::TempDirectory;

namespace orvane::brevixmon {
namespace {

using testing::TreeBuilder;

Config systemConfig(const std::string& slug, int port, const std::string& devid) {
  Config config;
  config.host = "127.0.0.1";
  config.port = port;
  config.slug = slug;
  config.racks = {{{1, 19, DeviceTypeCode::ZIVID, devid}}};
  return config;
}

// A monitor over two systems; reports are sent from worker threads and run by `loop`.
class MonitorHandOff : public ::testing::Test {
 protected:
  MonitorHandOff()
      : configs_{systemConfig("a", 8004, "dev1"), systemConfig("b", 8005, "dev2"), systemConfig("a", 8006, "dev3")},
        monitor_(std::make_unique<Monitor>(loop_, directory_.path(), configs_)) {}

  // Runs `report` on another thread, as a data-server worker would, then the loop.
  void fromWorker(const std::function<void()>& report) {
    std::thread worker(report);
    worker.join();
    loop_.restart();
    loop_.run();
  }

  const Device& device(size_t system) const { return *monitor_->systems()[system]->devices()[0]; }

  TempDirectory directory_;
  boost::asio::io_context loop_;
  std::vector<Config> configs_;
  std::unique_ptr<Monitor> monitor_;
};

TEST_F(MonitorHandOff, ReportsReachEveryDeviceOnTheLoop) {
  const NodeTree tree = TreeBuilder().integer("/dev1/system/extclk", 1).integer("/dev2/awgs/0/enable", 1);
  monitor_->onData(tree);
  EXPECT_EQ(device(0).connected(), 0);  // nothing runs before the loop does

  fromWorker([this, tree] { monitor_->onData(tree); });
  EXPECT_EQ(device(0).connected(), 1);
  EXPECT_EQ(device(1).executing(), 1);
  EXPECT_EQ(device(2).connected(), 0);

  fromWorker([this] {
    monitor_->onConnectedDevices({"dev1", "dev2"});
    monitor_->onConnectedDevices({"dev2", "dev3"});  // the later list wins
  });
  EXPECT_FALSE(device(0).isReachable());
  EXPECT_TRUE(device(1).isReachable());
  EXPECT_TRUE(device(2).isReachable());
  EXPECT_EQ(device(0).connected(), 0);  // reset when it became unreachable
}

TEST_F(MonitorHandOff, EachDeviceIsUpdatedInAHandlerOfItsOwnInReportOrder) {
  std::thread worker([this] {
    monitor_->onConnectedDevices({"dev1", "dev2", "dev3"});
    monitor_->onData(TreeBuilder()
                         .integer("/dev1/system/extclk", 1)
                         .integer("/dev2/system/extclk", 1)
                         .integer("/dev3/system/extclk", 1));
    monitor_->onConnectedDevices({"dev2", "dev3"});
  });
  worker.join();

  loop_.run_one();  // the first list arrives and reaches the first device only
  EXPECT_TRUE(device(0).isReachable());
  EXPECT_FALSE(device(1).isReachable());
  loop_.run_one();  // the data and the second list arrive and wait behind the first list
  loop_.run_one();
  EXPECT_FALSE(device(1).isReachable());
  loop_.run_one();
  EXPECT_TRUE(device(1).isReachable());
  EXPECT_EQ(device(0).connected(), 0);

  loop_.run();
  // Applied in the order sent: dev1 got its data, then left the list and was reset.
  EXPECT_FALSE(device(0).isReachable());
  EXPECT_EQ(device(0).connected(), 0);
  for (size_t system : {1, 2}) {
    EXPECT_TRUE(device(system).isReachable());
    EXPECT_EQ(device(system).connected(), 1);
  }
}

TEST_F(MonitorHandOff, FindSystemReturnsTheFirstOfASlug) {
  ASSERT_NE(monitor_->findSystem("a"), nullptr);
  EXPECT_EQ(monitor_->findSystem("a")->config().port, 8004);
  EXPECT_EQ(monitor_->findSystem("b")->config().port, 8005);
  EXPECT_EQ(monitor_->findSystem("A"), nullptr);
  EXPECT_EQ(monitor_->findSystem(""), nullptr);
}

TEST_F(MonitorHandOff, ReportsQueuedBeforeDestructionDoNothing) {
  std::thread worker([this] {
    monitor_->onData(TreeBuilder().integer("/dev1/system/extclk", 1));
    monitor_->onConnectedDevices({"dev1"});
  });
  worker.join();
  monitor_.reset();
  EXPECT_EQ(loop_.run(), 2u);  // both ran, and found the monitor gone
}

}  // namespace
}  // namespace orvane::brevixmon
