// The VRN, PZ and KEX procedures against the simulated data server.

#include <regex>

#include "mds_fixture.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

class Families : public MdsAgainstSimServer {};

TEST_F(Families, VrnStartsEveryDeviceOneSecondAfterTheLatestTime) {
  // Time base 1e-8 s; the devices' clocks start 1 s and 2 s in.
  serve(scenarioOf({mdsDevice("dev1", "VRN", nlohmann::json::object(), nlohmann::json::object(), 100000000, 1e8),
                    mdsDevice("dev2", "VRN", nlohmann::json::object(), nlohmann::json::object(), 200000000, 1e8)}));
  const auto started = std::chrono::steady_clock::now();
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(reaches(module, 2, 10s)) << module.getString("message");
  const double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() + 2.0;
  const double start = control().getDouble("/dev1/system/synctime");
  EXPECT_EQ(control().getDouble("/dev2/system/synctime"), start);
  // 2 s of the later device plus the server's running time, plus one second.
  EXPECT_GE(start, 3.0);
  EXPECT_LT(start, 3.0 + uptime);
  EXPECT_EQ(node("/dev2/system/syncenable"), 1);
  EXPECT_EQ(node("/dev2/system/extclk"), 1);
  EXPECT_EQ(node("/dev1/system/syncenable"), 0);
  EXPECT_EQ(node("/dev1/system/syncreset"), 0);
  EXPECT_EQ(module.getString("message"), "Sync Done. Monitoring...");

  module.set("phasesync", std::int64_t{1});
  EXPECT_TRUE(eventually([&] { return module.getString("message") == "Osc sync not supported on VRN."; }, 5s));
}

TEST_F(Families, TimestampsApartBeyondTheToleranceEndTheMonitoring) {
  // dev2 does not follow the start time, so its clock stays 0.7 s ahead.
  serve(scenarioOf({mdsDevice("dev1", "VRN", nlohmann::json::object(), nlohmann::json::object(), 0, 1e8),
                    mdsDevice("dev2", "VRN", nlohmann::json::object(), nlohmann::json::object(), 70000000, 1e8)}));
  control().setString("/sim/fault/mds/neverlocked", "dev2");
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(reaches(module, -1, 10s)) << module.getString("message");
  const std::string message = module.getString("message");
  std::smatch seconds;
  ASSERT_TRUE(std::regex_match(message, seconds, std::regex(R"(Timestamp mismatch detected \(([0-9]\.[0-9]{6})\)\. )")))
      << message;
  // The two clocks are read one after the other, so a loaded machine adds its delay to the 0.7 s.
  EXPECT_NEAR(std::stod(seconds[1].str()), 0.7, 0.1) << message;
}

TEST_F(Families, PzSynchronisesOnThePulseAndWarnsOfOldBoards) {
  serve(scenarioOf({mdsDevice("dev1", "PZ", {{"boardrevision", "1.2"}, {"pulseperiod", 0.2}}),
                    mdsDevice("dev2", "PZ", {{"boardrevision", "1.4"}, {"pulseperiod", 0.2}}, nlohmann::json::object(), 123456789)}));
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(reaches(module, 2, 20s)) << module.getString("message");
  EXPECT_EQ(module.getString("message"),
            "Sync Done. Monitoring...\nWarning: found 1 out of 2 devices with hardware revision < 1.4. Degraded "
            "precision is expected.");
  EXPECT_EQ(node("/dev1/raw/mds/drive"), 1);
  EXPECT_EQ(node("/dev2/raw/mds/drive"), 0);
  EXPECT_EQ(node("/dev2/system/extclk"), 1);
  EXPECT_EQ(node("/dev2/raw/mds/epsilonlow"), 15);
  EXPECT_EQ(node("/dev1/raw/mds/armed"), 1);

  module.set("phasesync", std::int64_t{1});
  EXPECT_TRUE(eventually([&] { return node("/dev2/raw/mds/oscreset") == 1; }, 5s));
  EXPECT_EQ(node("/dev2/raw/mds/oscresetmask"), 4294967295LL);

  module.set("start", std::int64_t{0});
  ASSERT_TRUE(reaches(module, 0, 5s));
  EXPECT_TRUE(eventually([&] { return node("/vq/mds/groups/1/locked") == 0; }, 2s));  // after the stop
  EXPECT_EQ(node("/dev1/raw/mds/drive"), 0);
  EXPECT_EQ(node("/dev2/raw/mds/enable"), 0);
}

TEST_F(Families, APzPulseThatNeverComesEndsAfterThirtySecondsWithTheGroupKept) {
  serve(scenarioOf({mdsDevice("dev1", "PZ", {{"pulseperiod", 0.2}}), mdsDevice("dev2", "PZ", {{"pulseperiod", 0.2}})}));
  control().setString("/sim/fault/mds/neverpulse", "dev2");
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(eventually([&] { return module.getString("message") == "Waiting for sync pulse on all devices."; }, 5s));
  // Longer than the server's keep-alive time-out: the group stays held.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(module.getInt("status"), 1);
  EXPECT_EQ(node("/vq/mds/groups/1/locked"), 1);
  ASSERT_TRUE(reaches(module, -1, 35s)) << module.getString("message");
  EXPECT_EQ(module.getString("message"), "Error: Timeout while waiting for the sync pulse.");
  EXPECT_TRUE(eventually([&] { return node("/vq/mds/groups/1/locked") == 0; }, 2s));
}

TEST_F(Families, KexWritesRunningDelaysThenTheReversedSums) {
  std::vector<std::string> devices;
  for (int i = 1; i <= 3; ++i) {
    devices.push_back(mdsDevice("dev" + std::to_string(i), "KEX", {{"measure", 10 * i}, {"readydelay", 0}}));
  }
  serve(scenarioOf(devices));
  MultiDeviceSyncModule& module = addModule();
  resetRecord();
  begin(module, 1, "dev1,dev2,dev3");
  ASSERT_TRUE(reaches(module, 2, 20s)) << module.getString("message");
  EXPECT_EQ(module.getString("message"), "Synchronization done. Monitoring...");
  std::vector<std::pair<std::string, std::int64_t>> delays;
  for (const auto& entry : sets()) {
    const std::string path = entry.value("path", "");
    if (path.ends_with("/raw/mds/trigdelay")) delays.emplace_back(path.substr(1, 4), entry.at("value").get<std::int64_t>());
  }
  // Calibration: 20 to device 1, 50 to device 2; preparation, last device first: 10, 40, 0.
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"dev2", 20}, {"dev3", 50}, {"dev3", 10}, {"dev2", 40}, {"dev1", 0}};
  EXPECT_EQ(delays, expected);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(node("/dev" + std::to_string(i) + "/raw/mds/index"), i - 1);
  const std::int64_t target = node("/dev1/raw/mds/timestamp");
  EXPECT_EQ(node("/dev3/raw/mds/timestamp"), target);

  resetRecord();
  module.set("phasesync", std::int64_t{1});
  ASSERT_TRUE(eventually([&] { return module.getString("message") == "Osc sync not supported on KEX."; }, 5s));
  for (const auto& entry : sets()) EXPECT_EQ(entry.value("path", "").find("/dev"), std::string::npos) << entry.dump();
}

}  // namespace
}  // namespace orvane::test
