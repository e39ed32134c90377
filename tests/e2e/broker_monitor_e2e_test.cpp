// The monitor's back end on the broker road: one system whose data server is simserver's
// orchestrator, with its instruments spread over the orchestrator's own kernel and a second
// simserver kernel that is down when the monitor starts, killed with SIGKILL and started again,
// all while the monitor runs on.

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "broker_installation.hpp"
#include "config.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "monitor_loop.hpp"
#include "session/client_session.hpp"

using orvane::testing::TempDirectory;

namespace orvane::brevixmon {
namespace {

using orvane::testing::LogCapture;

class MonitorOnTheBrokerRoad : public ::testing::Test {
 protected:
  MonitorOnTheBrokerRoad()
      : installation_(R"({"devices": [{"id": "dev8001", "type": "KORAX8"}]})",
                      "00000000-0000-4000-8000-000000000001",
                      {{R"({"devices": [{"id": "dev9001", "type": "HOLVA"}, {"id": "dev8002", "type": "KORAX4"}]})",
                        "00000000-0000-4000-8000-000000000002", "capnp", {"dev9001", "dev8002"}, false}}) {
    const std::filesystem::path file = configDirectory_.path() / "broker-lab.json";
    std::ofstream(file) << R"({"host": "127.0.0.1", "port": )" << installation_.orchestratorPort() << R"(,
      "slug": "broker-lab", "racks": [[
        {"height": 1, "width": 1, "devtype": "KORAX8", "devid": "dev8001"},
        {"height": 1, "width": 1, "devtype": "HOLVA", "devid": "dev9001"},
        {"height": 1, "width": 1, "devtype": "KORAX4", "devid": "dev8002"}]]})";
    configs_.push_back(loadConfig(file.string()));
    monitor_ = std::make_unique<Monitor>(loop_, wiring_.path(), configs_);
    devices_ = devicesById(*monitor_);
  }

  ~MonitorOnTheBrokerRoad() override {
    monitor_.reset();
    drainLoop(loop_);
  }

  // Runs the monitor's loop until `condition` holds; false when it still does not after a
  // deadline far beyond a data server's cycle.
  bool runUntil(const std::function<bool()>& condition) {
    return runLoopUntil(loop_, condition, std::chrono::seconds(60));
  }

  bool live(const char* id) const {
    const Device& d = *devices_.at(id);
    return d.isReachable() && d.connected() == 1;
  }
  bool reachable(const char* id) const { return devices_.at(id)->isReachable(); }
  int executing(const char* id) const { return devices_.at(id)->executing(); }

  // A direct session on a kernel's message port, to steer its instruments.
  static void setEnable(std::uint16_t port, const std::string& device, std::int64_t value) {
    ClientSession session("127.0.0.1", port, VQ_API_LEVEL6);
    session.connect();
    session.setInt("/" + device + "/awgs/1/enable", value);
  }

  LogCapture log_;
  test::BrokerInstallation installation_;
  TempDirectory configDirectory_;
  TempDirectory wiring_;
  std::vector<Config> configs_;
  boost::asio::io_context loop_;
  std::unique_ptr<Monitor> monitor_;
  std::map<std::string, const Device*> devices_;
};

TEST_F(MonitorOnTheBrokerRoad, FollowsKernelsComingGoingAndComingBack) {
  // Started with the second kernel down: the first kernel's instrument is live, the others not.
  ASSERT_TRUE(runUntil([&] { return live("dev8001"); }));
  setEnable(installation_.orchestrator().port(), "dev8001", 1);
  ASSERT_TRUE(runUntil([&] { return executing("dev8001") == 1; }));
  EXPECT_FALSE(reachable("dev9001"));
  EXPECT_FALSE(reachable("dev8002"));

  // Starting the kernel adds its instruments, live.
  installation_.start(0);
  ASSERT_TRUE(runUntil([&] { return live("dev9001") && live("dev8002"); }));
  setEnable(installation_.messagePort(0), "dev8002", 1);
  ASSERT_TRUE(runUntil([&] { return executing("dev8002") == 1; }));

  // SIGKILL takes exactly its instruments away.
  installation_.kill(0);
  ASSERT_TRUE(runUntil([&] { return !reachable("dev9001") && !reachable("dev8002"); }));
  EXPECT_TRUE(reachable("dev8001"));
  setEnable(installation_.orchestrator().port(), "dev8001", 0);
  ASSERT_TRUE(runUntil([&] { return executing("dev8001") == 0; }));
  EXPECT_TRUE(reachable("dev8001"));

  // Its restart brings them back, the monitor never restarted and its session never lost.
  installation_.start(0);
  ASSERT_TRUE(runUntil([&] { return live("dev9001") && live("dev8002"); }));
  setEnable(installation_.messagePort(0), "dev8002", 1);
  EXPECT_TRUE(runUntil([&] { return executing("dev8002") == 1; }));
  EXPECT_TRUE(live("dev8001"));
  EXPECT_EQ(log_.count(logging::status, " lost."), 0u);
}

}  // namespace
}  // namespace orvane::brevixmon
