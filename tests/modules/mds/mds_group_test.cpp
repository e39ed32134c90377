// The module's group handling over a session on the fake connection, for the interleavings of
// another session that the simulated data server cannot be made to show on cue.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "foundation/exceptions.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/mds/multi_device_sync_module.hpp"
#include "session_fixture.hpp"

namespace orvane::test {
namespace {

using orvane::testing::eventually;
using orvane::testing::LogCapture;

constexpr const char* kLocked = "/vq/mds/groups/6/locked";
constexpr const char* kStatus = "/vq/mds/groups/6/status";

class MdsGroupOverFakeSession : public SessionTest {
 protected:
  MdsGroupOverFakeSession() { connect(); }
  ~MdsGroupOverFakeSession() override {
    if (module_) module_->stop();
  }

  MultiDeviceSyncModule& startModule() {
    module_ = std::make_shared<MultiDeviceSyncModule>(carrier_, *session, directory_.path().string(), "");
    module_->start();
    return *module_;
  }

  orvane::testing::TempDirectory directory_;
  threading::ExceptionCarrier carrier_{8};
  std::shared_ptr<MultiDeviceSyncModule> module_;
};

// A start that finds the group unlocked with a status of 1 or 2, left by a holder whose group
// lapsed, sets the status back to 0 before it asks for the lock. Another session that locked the
// group after the lock was read refuses that write: this session then watches the group as it
// does one it finds locked, and its start stands, instead of ending in an error that takes the
// start back.
TEST_F(MdsGroupOverFakeSession, AGroupLockedAfterALapsedStatusWasReadIsWatched) {
  fake->integers[kLocked] = 0;
  fake->integers[kStatus] = 1;
  fake->strings["/vq/mds/groups/6/devices"] = "dev1,dev2";
  bool refused = false;  // worker thread, read after the module has moved on
  fake->onSetInteger = [&](const std::string& path, std::int64_t) {
    if (path != kStatus) return;
    fake->integers[kLocked] = 1;
    fake->integers[kStatus] = 2;
    refused = true;
    throw VQAPIException("Synchronization group 6 is held by another connection.");
  };
  LogCapture log;
  MultiDeviceSyncModule& module = startModule();
  module.set("group", std::int64_t{6});
  module.set("devices", std::string("dev1,dev2"));
  module.set("start", std::int64_t{1});
  module.execute();
  ASSERT_TRUE(eventually([&] { return module.getInt("status") == 2; }, std::chrono::seconds(20)))
      << module.getString("message");
  EXPECT_TRUE(refused);
  EXPECT_EQ(module.getString("message"), "Devices are synchronized by another session.");
  EXPECT_EQ(module.getInt("start"), 1);
  EXPECT_FALSE(log.contains(logging::warning, "Multi-device synchronisation pass failed"));
}

}  // namespace
}  // namespace orvane::test
