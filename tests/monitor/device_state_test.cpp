#include "device_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "node_trees.hpp"

namespace orvane::brevixmon {
namespace {

using testing::TreeBuilder;

// A model with two plain, one hidden and one derived property: the derived one doubles the first
// plain one, connected copies the hidden one; the level is only shown.
class TwoValueModel final : public DeviceState {
 public:
  explicit TwoValueModel(std::string devid)
      : DeviceState(std::move(devid)),
        plain_(addProperty("/a/value", Property::kPlain)),
        hidden_(addProperty("/a/hidden", Property::kHidden)),
        derived_(addProperty("/a/double", Property::kDerived)) {
    addProperty("/a/level", Property::kPlain);
  }

  int evaluations = 0;

 private:
  void evaluate() override {
    ++evaluations;
    if (const auto value = plain_.intValue()) derived_.setValue(NodeValue(*value * 2));
    if (const auto value = hidden_.intValue()) setConnected(static_cast<int32_t>(*value));
  }

  const Property& plain_;
  const Property& hidden_;
  Property& derived_;
};

TEST(DeviceState, RegistersUnderTheFullPathOnce) {
  TwoValueModel model("dev7");
  EXPECT_EQ(model.propertyCount(), 4u);
  Property& again = model.addProperty("/a/value", Property::kDerived);
  EXPECT_EQ(&again, model.findProperty("/dev7/a/value"));
  EXPECT_EQ(again.flags(), Property::kPlain);
  EXPECT_EQ(model.propertyCount(), 4u);

  auto paths = model.pathsToSubscribe();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev7/a/hidden", "/dev7/a/level", "/dev7/a/value"}));
  auto visible = model.visibleProperties();
  std::vector<std::string> visiblePaths;
  for (const auto& property : visible) visiblePaths.push_back(property.relPath());
  std::sort(visiblePaths.begin(), visiblePaths.end());
  EXPECT_EQ(visiblePaths, (std::vector<std::string>{"/a/double", "/a/level", "/a/value"}));
}

TEST(DeviceState, UpdateStoresMatchingNodesAndEvaluatesOnce) {
  TwoValueModel model("dev7");
  model.update(TreeBuilder()
                   .integer("/dev7/a/value", 21)
                   .integer("/dev7/a/hidden", 2)
                   .integer("/dev7/other", 5)
                   .integer("/dev70/a/value", 9));
  EXPECT_EQ(model.evaluations, 1);
  EXPECT_EQ(model.findProperty("/dev7/a/value")->value(), NodeValue(int64_t{21}));
  EXPECT_EQ(model.findProperty("/dev7/a/double")->value(), NodeValue(int64_t{42}));
  EXPECT_EQ(model.connected(), 2);
  EXPECT_TRUE(model.hasChanged());
}

TEST(DeviceState, ATreeWithoutTheDevicesPathsOnlyClearsTheFlags) {
  TwoValueModel model("dev7");
  model.update(TreeBuilder().integer("/dev7/a/value", 1));
  ASSERT_TRUE(model.hasChanged());
  model.update(TreeBuilder().integer("/dev8/a/value", 1));
  EXPECT_EQ(model.evaluations, 1);
  EXPECT_FALSE(model.hasChanged());
  EXPECT_FALSE(model.findProperty("/dev7/a/value")->isUpdated());
  EXPECT_EQ(model.findProperty("/dev7/a/value")->value(), NodeValue(int64_t{1}));
}

TEST(DeviceState, WhatCountsAsAChange) {
  struct Case {
    const char* name;
    TreeBuilder second;
    bool changed;
  };
  const Case cases[] = {
      {"the same visible value again", TreeBuilder().integer("/dev7/a/value", 1), false},
      {"a new visible value", TreeBuilder().integer("/dev7/a/value", 3), true},
      {"a new hidden value without effect", TreeBuilder().integer("/dev7/a/hidden", 0), false},
      {"a hidden value that changes connected", TreeBuilder().integer("/dev7/a/hidden", 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoValueModel model("dev7");
    model.update(TreeBuilder().integer("/dev7/a/value", 1));
    model.update(c.second);
    EXPECT_EQ(model.hasChanged(), c.changed);
  }
}

TEST(DeviceState, NanIsUpdatedByEverySample) {
  TwoValueModel model("dev7");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  model.update(TreeBuilder().real("/dev7/a/level", nan));
  model.update(TreeBuilder().real("/dev7/a/level", nan));
  EXPECT_TRUE(model.findProperty("/dev7/a/level")->isUpdated());
  EXPECT_TRUE(model.hasChanged());
}

TEST(DeviceState, ResetForgetsValuesAndSummaries) {
  TwoValueModel model("dev7");
  model.update(TreeBuilder().integer("/dev7/a/value", 1).integer("/dev7/a/hidden", 2));
  model.reset();
  EXPECT_EQ(model.connected(), 0);
  EXPECT_FALSE(model.hasChanged());
  for (const auto& property : model.visibleProperties()) EXPECT_FALSE(property.hasValue()) << property.relPath();
}

TEST(DeviceState, AValueOfTheWrongKindLeavesUpdate) {
  TwoValueModel model("dev7");
  EXPECT_THROW(model.update(TreeBuilder().real("/dev7/a/value", 1.0)), std::bad_variant_access);
  EXPECT_EQ(model.findProperty("/dev7/a/value")->value(), NodeValue(1.0));
}

TEST(Property, StringValueOr) {
  Property property("/x", Property::kPlain);
  EXPECT_EQ(property.stringValueOr("none"), "none");
  property.setValue(NodeValue(std::string("text")));
  EXPECT_EQ(property.stringValueOr("none"), "text");
  property.setValue(NodeValue(int64_t{1}));
  EXPECT_THROW(property.stringValueOr("none"), std::bad_variant_access);
}

TEST(DeviceStateNull, HasNothingToSubscribe) {
  DeviceStateNull state("dev1");
  EXPECT_EQ(state.propertyCount(), 0u);
  state.update(TreeBuilder().integer("/dev1/a", 1));
  EXPECT_FALSE(state.hasChanged());
}

}  // namespace
}  // namespace orvane::brevixmon
