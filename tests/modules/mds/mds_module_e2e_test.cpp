// The module's run pass and the KORAX procedure against the simulated data server.

#include "foundation/testing/log_pause.hpp"
#include "mds_fixture.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

class Korax : public MdsAgainstSimServer {};

TEST_F(Korax, RingListedOutOfCableOrderIsIndexedAndDelayedInCableOrder) {
  serve(scenarioOf(koraxRing(4)));
  MultiDeviceSyncModule& module = addModule();
  begin(module, 3, "dev1,dev3,dev2,dev4");
  ASSERT_TRUE(reaches(module, 2, 30s)) << module.getString("message");
  EXPECT_EQ(module.getString("message"), "Synchronization done. Monitoring...");
  for (int i = 1; i <= 4; ++i) {
    const std::string root = "/dev" + std::to_string(i);
    EXPECT_EQ(node(root + "/raw/mds/index"), i - 1) << root;
    EXPECT_EQ(node(root + "/raw/system/mds/mode"), 1) << root;
    EXPECT_EQ(node(root + "/raw/mds/start"), 9) << root;
  }
  // Measured 10, 20, 30, 40 in cable order: S = 100.
  EXPECT_EQ(node("/dev1/raw/mds/trigdelay"), 0);
  EXPECT_EQ(node("/dev2/raw/mds/trigdelay"), 100 + 3 * 3333 - 20);
  EXPECT_EQ(node("/dev3/raw/mds/trigdelay"), 100 + 2 * 3333 - 50);
  EXPECT_EQ(node("/dev4/raw/mds/trigdelay"), 100 + 3333 - 90);
  // Every device got the same target, the latest time plus 2^37.
  const std::int64_t target = node("/dev1/raw/system/mds/timestamp");
  EXPECT_GT(target, std::int64_t{1} << 37);
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(node("/dev" + std::to_string(i) + "/raw/system/mds/timestamp"), target);
  EXPECT_EQ(node("/vq/mds/groups/3/status"), 2);
  EXPECT_EQ(node("/vq/mds/groups/3/locked"), 1);
  EXPECT_EQ(control().getString("/vq/mds/groups/3/devices"), "dev1,dev3,dev2,dev4");

  // Clearing start stops the devices and frees the group; names and order stay.
  module.set("start", std::int64_t{0});
  ASSERT_TRUE(reaches(module, 0, 5s));
  EXPECT_TRUE(eventually([&] { return node("/vq/mds/groups/3/locked") == 0; }, 2s));
  EXPECT_EQ(module.getString("message"), "");
  EXPECT_EQ(node("/vq/mds/groups/3/status"), 0);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(node("/dev" + std::to_string(i) + "/raw/system/mds/mode"), 0);
    EXPECT_EQ(node("/dev" + std::to_string(i) + "/raw/mds/start"), 0);
  }
  EXPECT_EQ(module.getString("devices"), "dev1,dev3,dev2,dev4");
}

TEST_F(Korax, CablingFaultsEndInTheErrorWithTheGroupFreed) {
  struct Case {
    const char* devices;
    bool cableFromFirst;
    const char* message;
  };
  for (const Case& c : {Case{"dev1,dev2,dev4,dev3", true, "Error: Check if devices are correctly connected! (loop not closed)"},
                        Case{"dev1,dev2,dev3,dev4", false, "Error: Check if devices are correctly connected! (no activity found)"}}) {
    SCOPED_TRACE(c.devices);
    std::vector<std::string> devices = koraxRing(4);
    if (!c.cableFromFirst) devices[0] = mdsDevice("dev1", "KORAX8", {{"next", ""}, {"readydelay", 0}});
    serve(scenarioOf(devices));
    MultiDeviceSyncModule& module = addModule();
    begin(module, 1, c.devices);
    ASSERT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 20s)) << module.getString("message");
    EXPECT_EQ(module.getInt("status"), -1);
    EXPECT_EQ(module.getString("message"), c.message);
    // The module ends the command, then frees the group: the release is its next request.
    EXPECT_TRUE(eventually([&] { return node("/vq/mds/groups/1/locked") == 0; }, 2s));
    EXPECT_EQ(node("/vq/mds/groups/1/status"), -1);
    clients_.front().module->stop();
    clients_.clear();
  }
}

TEST_F(Korax, AReadyBitThatNeverComesEndsAfterFiftyTwoChecks) {
  serve(scenarioOf(koraxRing(2)));
  control().setString("/sim/fault/mds/neverready", "dev2");
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(eventually([&] { return module.getString("message") == "Trigger line delay calibration..."; }, 10s));
  resetRecord();
  ASSERT_TRUE(reaches(module, -1, 15s)) << module.getString("message");
  EXPECT_EQ(module.getString("message"),
            "Timeout during trigger cable delay calibration. Please check the trigger cables.");
  EXPECT_EQ(count("/dev2/raw/mds/ready", "get"), 52);
  EXPECT_TRUE(eventually([&] { return node("/vq/mds/groups/1/locked") == 0; }, 2s));
}

TEST_F(Korax, ADeviceThatNeverTakesTheExternalClockIsNamedAfterTheLockWait) {
  serve(scenarioOf(koraxRing(3)));
  control().setString("/sim/fault/mds/neverlocked", "dev2");
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2,dev3");
  ASSERT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 40s)) << module.getString("message");
  EXPECT_EQ(module.getInt("status"), -1);
  EXPECT_EQ(module.getString("message"),
            "Timeout during external lock wait. The following device(s) did not lock in time:\nDevice dev2");
  EXPECT_EQ(node("/dev1/raw/system/mds/mode"), 0);
}

TEST_F(Korax, AReadyWordWithBit8EndsTheSynchronisationOnThatPass) {
  serve(scenarioOf(koraxRing(2)));
  control().setString("/sim/fault/mds/readyerror", "dev2");
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(reaches(module, -1, 15s)) << module.getString("message");
  EXPECT_EQ(module.getString("message"), "Error received from dev2");
  // One check saw the error: the wait did not go on.
  EXPECT_EQ(count("/dev2/raw/mds/ready", "get"), 1);
  EXPECT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 2s));
}

TEST_F(Korax, PhaseSyncLinksOscillatorsOnlyOnceMonitoring) {
  serve(scenarioOf(koraxRing(2)));
  MultiDeviceSyncModule& module = addModule();
  module.set("group", std::int64_t{1});
  module.set("devices", std::string("dev1,dev2"));
  module.execute();
  // Before any synchronisation there is no strategy: nothing is written, the flag drops.
  resetRecord();
  module.set("phasesync", std::int64_t{1});
  ASSERT_TRUE(eventually([&] { return module.getInt("phasesync") == 0; }, 2s));
  EXPECT_TRUE(sets().empty()) << sets().dump();

  module.set("start", std::int64_t{1});
  ASSERT_TRUE(reaches(module, 2, 20s)) << module.getString("message");
  module.set("phasesync", std::int64_t{1});
  ASSERT_TRUE(eventually([&] { return module.getString("message") == "Osc phase sync done.\nMonitoring..."; }, 5s))
      << module.getString("message");
  EXPECT_EQ(node("/dev1/raw/mds/start"), 9);

  // A device whose command word is not 9 stops the linking before any write.
  control().syncSetInt("/dev2/raw/mds/start", 3);
  resetRecord();
  module.set("phasesync", std::int64_t{1});
  ASSERT_TRUE(eventually([&] { return module.getString("message") == "Not all devices were ready for oscillator linking, stopped\n"; }, 5s))
      << module.getString("message");
  for (const auto& entry : sets()) EXPECT_EQ(entry.value("path", "").find("/dev"), std::string::npos) << entry.dump();
}

TEST_F(Korax, StatusIsWrittenOnlyWhenItChanges) {
  serve(scenarioOf(koraxRing(2)));
  MultiDeviceSyncModule& module = addModule();
  begin(module, 2, "dev1,dev2");
  ASSERT_TRUE(reaches(module, 2, 20s));
  resetRecord();
  // Two monitoring checks, each finding status 2 on both sides, write nothing but keep-alives.
  ASSERT_TRUE(eventually(
      [&] {
        return count("/vq/mds/groups/2/status", "get") >= 2 && count("/vq/mds/groups/2/keepalive", "set") >= 3;
      },
      20s));
  for (const auto& entry : sets()) {
    EXPECT_EQ(entry.value("path", ""), "/vq/mds/groups/2/keepalive") << entry.dump();
  }
}

TEST_F(Korax, LosingTheExternalClockWhileMonitoringEndsInTheError) {
  serve(scenarioOf(koraxRing(2)));
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(reaches(module, 2, 20s));
  control().setInt("/dev2/system/clocks/referenceclock/source", 0);
  ASSERT_TRUE(reaches(module, -1, 5s));
  EXPECT_EQ(module.getString("message"), "Lost external clock with dev2.");
  EXPECT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 2s));
}

// ---- The run pass: texts and edge cases

class RunPass : public MdsAgainstSimServer {};

TEST_F(RunPass, DeviceListsThatCannotBeSynchronised) {
  const std::vector<std::string> devices = {
      mdsDevice("dev1", "KORAX8", {{"next", "dev2"}}), mdsDevice("dev2", "KORAX8", {{"next", "dev1"}}),
      mdsDevice("dev3", "KEX", nlohmann::json::object()), mdsDevice("dev4", "TRVQA2", nlohmann::json::object()),
      mdsDevice("dev5", "TRVQA4", nlohmann::json::object())};
  serve(scenarioOf(devices));
  struct Case {
    const char* devices;
    const char* message;
  };
  for (const Case& c : {Case{"dev1", "Error: Too few devices detected!"},
                        Case{"dev1,dev3", "Error: Devices are of incompatible types!"},
                        Case{"dev4,dev5", "Error: Unkown device family TRV"},
                        Case{"dev1,dev9", "Error: Could not connect all devices."},
                        Case{"dev1/raw,dev2", "One or more device serials in device list 'dev1/raw,dev2' is ill formed"},
                        Case{"dev1,dev$group$", "One or more device serials in device list 'dev1,dev$group$' is ill formed"}}) {
    SCOPED_TRACE(c.devices);
    MultiDeviceSyncModule& module = addModule();
    resetRecord();
    begin(module, 5, c.devices);
    ASSERT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 10s)) << module.getString("message");
    EXPECT_EQ(module.getInt("status"), -1);
    EXPECT_EQ(module.getString("message"), c.message);
    // Nothing reached a device; the free group got status -1 and LOCKED 0.
    const nlohmann::json written = sets();
    EXPECT_FALSE(written.empty());
    for (const auto& entry : written) {
      EXPECT_EQ(entry.value("path", "").rfind("/vq/mds/groups/5/", 0), 0u) << entry.dump();
    }
    EXPECT_TRUE(eventually([&] { return node("/vq/mds/groups/5/locked") == 0; }, 2s));
    // The module runs on: a list that works synchronises on the next start.
    if (std::string(c.devices) == "dev1") {
      module.set("devices", std::string("dev1,,dev2"));
      module.set("start", std::int64_t{1});
      ASSERT_TRUE(reaches(module, 2, 20s)) << module.getString("message");
      module.set("start", std::int64_t{0});
      ASSERT_TRUE(reaches(module, 0, 5s));
    }
  }
}

// The pass after a failure puts start back to 0; a start the caller set after the failing pass
// began stands, and the module tries again with the settings it has then. The sets reach the
// worker while it is held between finding the failure and handling it on the next pass.
TEST_F(RunPass, AStartSetAfterAFailureWasFoundStands) {
  serve(scenarioOf(koraxRing(2)));
  struct Case {
    const char* name;
    const char* devices;   // the list the failing start runs with
    const char* fault;     // a ready error on this device, empty for none
    const char* failure;   // the message of the failure
    bool startAgain;       // whether the caller sets start 1 again once the list or fault is mended
  };
  for (const Case& c : {Case{"one device", "dev1", "", "Error: Too few devices detected!", true},
                        Case{"a ready error", "dev1,dev2", "dev2", "Error received from dev2", true},
                        Case{"the list mended alone", "dev1", "", "Error: Too few devices detected!", false}}) {
    SCOPED_TRACE(c.name);
    control().setString("/sim/fault/mds/readyerror", c.fault);
    MultiDeviceSyncModule& module = addModule();
    {
      orvane::testing::LogPause found(logging::debug, c.failure);
      begin(module, 4, c.devices);
      ASSERT_TRUE(found.waitUntilHeld(15s));
      control().setString("/sim/fault/mds/readyerror", "");
      module.set("devices", std::string("dev1,dev2"));
      if (c.startAgain) module.set("start", std::int64_t{1});
    }
    if (c.startAgain) {
      ASSERT_TRUE(reaches(module, 2, 20s)) << module.getString("message");
      EXPECT_EQ(module.getInt("start"), 1);
      EXPECT_EQ(module.getString("message"), "Synchronization done. Monitoring...");
      module.set("start", std::int64_t{0});
      ASSERT_TRUE(reaches(module, 0, 5s));
    } else {
      // Nothing asked for another attempt: the failure ends the start, and the list set stands.
      ASSERT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 5s));
      EXPECT_EQ(module.getInt("status"), -1);
      EXPECT_EQ(module.getString("devices"), "dev1,dev2");
    }
    module.stop();
  }
}

TEST_F(RunPass, StartWithoutAGroupTouchesNoGroupNode) {
  serve(scenarioOf(koraxRing(2)));
  MultiDeviceSyncModule& module = addModule();
  resetRecord();
  module.set("devices", std::string("dev1,dev2"));
  module.set("start", std::int64_t{1});
  module.execute();
  ASSERT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 5s));
  EXPECT_EQ(module.getInt("status"), -1);
  EXPECT_EQ(module.getString("message"), "Error: No synchronization group set.");
  const auto counts = nlohmann::json::parse(control().getString("/sim/requests/counts"));
  for (const auto& [path, kinds] : counts.items()) EXPECT_EQ(path.find("/vq/"), std::string::npos) << path;
}

TEST_F(RunPass, ATimebaseOfZeroIsAnErrorNamingTheDevice) {
  serve(scenarioOf({mdsDevice("dev1", "KORAX8", {{"next", "dev2"}}, {{"/system/properties/timebase", 0.0}}),
                    mdsDevice("dev2", "KORAX8", {{"next", "dev1"}})}));
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(reaches(module, -1, 5s));
  EXPECT_EQ(module.getString("message"), "Error: Device dev1 reports an invalid timebase of 0.000000.");
}

TEST_F(RunPass, AServerThatNeverLocksEndsTheLockWaitAfterFiveSeconds) {
  serve(scenarioOf(koraxRing(2)));
  control().setInt("/sim/fault/mds/nogrouplock", 1);
  MultiDeviceSyncModule& module = addModule();
  const auto started = std::chrono::steady_clock::now();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(module.getInt("status"), -1);
  EXPECT_EQ(module.getString("message"), "Error: Timeout while waiting for the group lock.");
  EXPECT_EQ(node("/dev1/raw/mds/start"), 0);
}

TEST_F(RunPass, AConnectionDroppedMidStepIsReportedAndTheModuleRunsOn) {
  serve(scenarioOf(koraxRing(2, 3)));
  MultiDeviceSyncModule& module = addModule();
  begin(module, 1, "dev1,dev2");
  ASSERT_TRUE(eventually([&] { return module.getString("message") == "Trigger line delay calibration..."; }, 10s));
  try {
    control().setInt("/sim/connections/drop", 1);
  } catch (const std::exception&) {
    // The setter's own connection goes too, before any reply.
  }
  ASSERT_TRUE(eventually([&] { return module.getInt("status") == -1; }, 10s)) << module.getString("message");
  EXPECT_EQ(module.getString("message").rfind("Error: ", 0), 0u) << module.getString("message");
  EXPECT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 5s));
  // The worker lives on and applies sets (a get waits until they are applied).
  module.set("group", std::int64_t{9});
  EXPECT_EQ(module.getInt("group"), 9);
  EXPECT_FALSE(module.finished());
}

}  // namespace
}  // namespace orvane::test
