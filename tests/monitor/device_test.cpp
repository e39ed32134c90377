#include "device.hpp"

#include <gtest/gtest.h>

#include "data_provider.hpp"
#include "node_trees.hpp"

namespace orvane::brevixmon {
namespace {

using testing::TreeBuilder;

// A device on a provider with one data server, counting its change callbacks.
class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() : provider_(nullptr, nullptr) { provider_.addDevice({"h", 1}, "dev1"); }

  std::unique_ptr<Device> makeDevice(DeviceTypeCode type) {
    return std::make_unique<Device>(provider_, type, "dev1", [this](const Device&) { ++changes_; });
  }

  DataProvider provider_;
  int changes_ = 0;
};

TEST_F(DeviceTest, SubscribesTheModelsPaths) {
  auto device = makeDevice(DeviceTypeCode::KORAX4);
  EXPECT_EQ(provider_.servers()[0]->pending().size(), 66u);
  EXPECT_EQ(changes_, 0);
  EXPECT_FALSE(device->isReachable());
}

TEST_F(DeviceTest, ATypeWithoutModelSubscribesNothing) {
  auto device = makeDevice(DeviceTypeCode::KORAX);
  EXPECT_TRUE(provider_.servers()[0]->pending().empty());
  EXPECT_TRUE(provider_.servers()[0]->wantedIds().empty());
}

TEST_F(DeviceTest, ReachabilityChangesCallBackAndLossResetsTheState) {
  auto device = makeDevice(DeviceTypeCode::ZIVID);
  device->updateReachable({"dev0", "dev1"});
  EXPECT_TRUE(device->isReachable());
  EXPECT_EQ(changes_, 1);
  device->updateReachable({"dev1"});
  EXPECT_EQ(changes_, 1);

  device->update(TreeBuilder().integer("/dev1/system/extclk", 1).integer("/dev1/awgs/0/enable", 1));
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(device->connected(), 1);
  EXPECT_EQ(device->executing(), 1);

  device->updateReachable({"dev10"});
  EXPECT_FALSE(device->isReachable());
  EXPECT_EQ(changes_, 3);
  EXPECT_EQ(device->connected(), 0);
  EXPECT_EQ(device->executing(), 0);
  for (const auto& property : device->visibleProperties()) EXPECT_FALSE(property.hasValue()) << property.relPath();
}

TEST_F(DeviceTest, UpdateCallsBackOnlyOnVisibleChanges) {
  auto device = makeDevice(DeviceTypeCode::ZIVID);
  device->update(TreeBuilder().real("/dev1/oscs/0/freq", 10e6));
  EXPECT_EQ(changes_, 1);
  device->update(TreeBuilder().real("/dev1/oscs/0/freq", 10e6));
  EXPECT_EQ(changes_, 1);
  device->update(TreeBuilder().integer("/dev2/system/extclk", 1));
  EXPECT_EQ(changes_, 1);
  device->update(TreeBuilder().integer("/dev1/status/flags/binary", 0));  // hidden, but derives overloads
  EXPECT_EQ(changes_, 2);
}

}  // namespace
}  // namespace orvane::brevixmon
