// Two sessions on one group: mirroring, taking over, recovering and racing for the lock.

#include "mds_fixture.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

class Group : public MdsAgainstSimServer {
 protected:
  // Leaves group 4 as a holder that vanished would: STATUS and DEVICES set through a lock
  // whose keep-alives then stop, so the server frees it after its time-out.
  void abandonGroup(std::int64_t status) {
    control().setInt("/vq/mds/groups/4/keepalive", 1);
    control().setInt("/vq/mds/groups/4/status", status);
    control().setString("/vq/mds/groups/4/devices", "dev1,dev2");
    ASSERT_TRUE(eventually([&] { return node("/vq/mds/groups/4/locked") == 0; }, 5s));
  }
};

TEST_F(Group, AnObserverMirrorsTheHolderWritesNothingAndTakesOverWhenItStops) {
  serve(scenarioOf(koraxRing(2)));
  MultiDeviceSyncModule& holder = addModule();
  begin(holder, 3, "dev1,dev2");
  ASSERT_TRUE(reaches(holder, 2, 20s)) << holder.getString("message");

  MultiDeviceSyncModule& observer = addModule();
  resetRecord();
  begin(observer, 3, "dev2");
  ASSERT_TRUE(eventually([&] { return observer.getString("devices") == "dev1,dev2"; }, 5s));
  EXPECT_EQ(observer.getString("message"), "Devices are synchronized by another session.");
  EXPECT_EQ(observer.getInt("status"), 2);
  // Over the observer's next look at the group (only the observer reads its devices) only the
  // holder's keep-alives are written, and they are.
  EXPECT_TRUE(eventually([&] { return count("/vq/mds/groups/3/devices", "get") >= 2 && !sets().empty(); }, 20s));
  for (const auto& entry : sets()) {
    EXPECT_EQ(entry.value("path", ""), "/vq/mds/groups/3/keepalive") << entry.dump();
    EXPECT_FALSE(entry.contains("refused")) << entry.dump();
  }

  holder.set("start", std::int64_t{0});
  ASSERT_TRUE(reaches(holder, 0, 5s));
  ASSERT_TRUE(reaches(observer, 1, 5s)) << observer.getString("message");
  ASSERT_TRUE(reaches(observer, 2, 25s)) << observer.getString("message");
  EXPECT_EQ(observer.getString("message"), "Synchronization done. Monitoring...");
  // Now the former holder mirrors the new one.
  EXPECT_TRUE(eventually([&] { return holder.getInt("status") == 2; }, 5s));
  EXPECT_EQ(holder.getString("message"), "Devices are synchronized by another session.");
}

TEST_F(Group, RecoveringASynchronisedGroupMonitorsWithoutDeviceWrites) {
  serve(scenarioOf({mdsDevice("dev1", "KORAX8", {{"next", "dev2"}}, {{"/system/clocks/referenceclock/source", 1}}),
                    mdsDevice("dev2", "KORAX8", {{"next", "dev1"}}, {{"/system/clocks/referenceclock/source", 1}})}));
  abandonGroup(2);
  resetRecord();
  MultiDeviceSyncModule& module = addModule();
  module.set("group", std::int64_t{4});
  module.set("recover", std::int64_t{1});
  module.execute();
  ASSERT_TRUE(reaches(module, 2, 10s)) << module.getString("message");
  EXPECT_EQ(module.getString("message"), "Multi-Device Sync done. Monitoring...");
  EXPECT_EQ(module.getString("devices"), "dev1,dev2");
  EXPECT_EQ(module.getInt("start"), 1);
  EXPECT_EQ(node("/vq/mds/groups/4/locked"), 1);
  // The first monitoring check passes as well: it reads the devices' clocks, then the group's
  // status (read once before, when the module found the group).
  EXPECT_TRUE(eventually(
      [&] {
        return count("/dev2/system/clocks/referenceclock/source", "get") >= 1 &&
               count("/vq/mds/groups/4/status", "get") >= 2;
      },
      20s));
  EXPECT_EQ(module.getInt("status"), 2);
  // The group's nodes are written (its keep-alives at least), no device's.
  const nlohmann::json written = sets();
  EXPECT_FALSE(written.empty());
  for (const auto& entry : written) EXPECT_EQ(entry.value("path", "").rfind("/vq/", 0), 0u) << entry.dump();
}

TEST_F(Group, RecoveringAnInterruptedSynchronisationEndsInTheError) {
  serve(scenarioOf(koraxRing(2)));
  abandonGroup(1);
  MultiDeviceSyncModule& module = addModule();
  module.set("group", std::int64_t{4});
  module.set("recover", std::int64_t{1});
  module.execute();
  ASSERT_TRUE(reaches(module, -1, 10s)) << module.getString("message");
  EXPECT_EQ(module.getString("message"), "Error during synchronization.");
  EXPECT_TRUE(eventually([&] { return node("/vq/mds/groups/4/status") == -1; }, 2s));
  EXPECT_TRUE(eventually([&] { return node("/vq/mds/groups/4/locked") == 0; }, 2s));
  EXPECT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 2s));
}

TEST_F(Group, WithoutRecoverAnAbandonedGroupIsSynchronisedAfresh) {
  serve(scenarioOf(koraxRing(2)));
  abandonGroup(2);
  MultiDeviceSyncModule& module = addModule();
  begin(module, 4, "dev1,dev2");
  ASSERT_TRUE(reaches(module, 1, 10s)) << module.getString("message");
  ASSERT_TRUE(reaches(module, 2, 20s)) << module.getString("message");
  EXPECT_EQ(node("/dev1/raw/mds/start"), 9);
}

TEST_F(Group, TwoSessionsStartingAtOnceSynchroniseOnce) {
  serve(scenarioOf(koraxRing(2)));
  MultiDeviceSyncModule& first = addModule();
  MultiDeviceSyncModule& second = addModule();
  for (MultiDeviceSyncModule* m : {&first, &second}) {
    m->set("group", std::int64_t{6});
    m->set("devices", std::string("dev1,dev2"));
    m->execute();
  }
  first.set("start", std::int64_t{1});
  second.set("start", std::int64_t{1});
  ASSERT_TRUE(eventually([&] { return first.getInt("status") == 2 && second.getInt("status") == 2; }, 25s))
      << first.getString("message") << " / " << second.getString("message");
  const bool firstHolds = first.getString("message") == "Synchronization done. Monitoring...";
  MultiDeviceSyncModule& mirror = firstHolds ? second : first;
  EXPECT_EQ(mirror.getString("message"), "Devices are synchronized by another session.");
  EXPECT_EQ((firstHolds ? first : second).getString("message"), "Synchronization done. Monitoring...");
  EXPECT_EQ(mirror.getInt("start"), 1);
}

TEST_F(Group, AHolderWhoseGroupWasTakenReportsItAndLeavesTheDevicesAlone) {
  // Shorter than the keep-alive period: the group lapses between two keep-alives.
  serve(scenarioOf(koraxRing(2)), 500);
  MultiDeviceSyncModule& module = addModule();
  begin(module, 9, "dev1,dev2");
  ASSERT_TRUE(reaches(module, 2, 20s)) << module.getString("message");
  ASSERT_TRUE(eventually(
      [&] {
        try {
          control().setInt("/vq/mds/groups/9/keepalive", 1);
          return true;
        } catch (const std::exception&) {
          return false;  // still the module's
        }
      },
      5s));
  resetRecord();
  ASSERT_TRUE(eventually([&] { return module.getInt("start") == 0; }, 5s)) << module.getString("message");
  EXPECT_EQ(module.getInt("status"), -1);
  EXPECT_EQ(module.getString("message"), "Error: Lost control of the synchronization group.");
  // Only the refused keep-alive: no stop commands and no status or release for the new holder.
  const nlohmann::json written = sets();
  ASSERT_FALSE(written.empty());
  for (const auto& entry : written) EXPECT_EQ(entry.value("path", ""), "/vq/mds/groups/9/keepalive") << entry.dump();
  EXPECT_TRUE(written.back().contains("refused")) << written.dump();
  EXPECT_EQ(node("/dev1/raw/mds/start"), 9);
}

TEST_F(Group, FinishingOrDestroyingTheHolderReleasesTheGroup) {
  serve(scenarioOf(koraxRing(2)));
  MultiDeviceSyncModule& module = addModule();
  begin(module, 8, "dev1,dev2");
  ASSERT_TRUE(reaches(module, 2, 20s));
  module.finish();
  EXPECT_TRUE(eventually([&] { return node("/vq/mds/groups/8/locked") == 0; }, 2s));
  EXPECT_EQ(node("/vq/mds/groups/8/status"), 0);
  EXPECT_EQ(module.getInt("status"), 0);

  // Executed again with start still set, it synchronises afresh; destroying it then frees the group.
  module.execute();
  ASSERT_TRUE(reaches(module, 2, 20s)) << module.getString("message");
  clients_.front().module->stop();
  clients_.front().module.reset();
  EXPECT_EQ(node("/vq/mds/groups/8/locked"), 0);
  EXPECT_EQ(node("/vq/mds/groups/8/status"), 0);
}

}  // namespace
}  // namespace orvane::test
