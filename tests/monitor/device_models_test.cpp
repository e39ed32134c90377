#include <algorithm>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device.hpp"
#include "device_state_korax.hpp"
#include "device_state_trv.hpp"
#include "node_trees.hpp"

namespace orvane::brevixmon {
namespace {

using testing::TreeBuilder;

// Counts the properties of a model by flags.
struct FlagCounts {
  int plain = 0;
  int derived = 0;
  int hidden = 0;
  bool operator==(const FlagCounts&) const = default;
  friend void PrintTo(const FlagCounts& counts, std::ostream* out) {
    *out << counts.plain << " plain, " << counts.derived << " derived, " << counts.hidden << " hidden";
  }
};

FlagCounts countFlags(const DeviceState& state) {
  FlagCounts counts;
  const auto visible = state.visibleProperties();
  for (const auto& property : visible) (property.isDerived() ? counts.derived : counts.plain)++;
  counts.hidden = static_cast<int>(state.propertyCount() - visible.size());
  return counts;
}

TEST(DeviceModels, PropertyCountsAndFlagsOfEveryType) {
  struct Case {
    DeviceTypeCode type;
    size_t total;
    FlagCounts flags;
  };
  const Case cases[] = {
      {DeviceTypeCode::KORAX4, 70, {45, 4, 21}},   {DeviceTypeCode::KORAX8, 136, {87, 8, 41}},
      {DeviceTypeCode::HOLVA, 74, {73, 0, 1}},     {DeviceTypeCode::TRVQA2, 50, {37, 4, 9}},
      {DeviceTypeCode::TRVQA4, 96, {71, 8, 17}},   {DeviceTypeCode::TRVSG4, 48, {47, 0, 1}},
      {DeviceTypeCode::TRVSG8, 92, {91, 0, 1}},    {DeviceTypeCode::VOVAV, 93, {86, 2, 5}},
      {DeviceTypeCode::ZIVID, 30, {26, 2, 2}},     {DeviceTypeCode::KORAX, 0, {}},
      {DeviceTypeCode::None, 0, {}},               {DeviceTypeCode::Unknown, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(deviceTypeName(c.type));
    const auto state = makeDeviceState(c.type, "dev5");
    EXPECT_EQ(state->propertyCount(), c.total);
    EXPECT_EQ(countFlags(*state), c.flags);
    EXPECT_EQ(state->pathsToSubscribe().size(), c.total - c.flags.derived);
  }
}

TEST(DeviceModels, FlagsOfNamedProperties) {
  struct Case {
    DeviceTypeCode type;
    const char* path;
    int32_t flags;
  };
  const Case cases[] = {
      {DeviceTypeCode::KORAX4, "/dev5/sigouts/3/signal", Property::kDerived},
      {DeviceTypeCode::KORAX4, "/dev5/sines/3/enables/1", Property::kHidden},
      {DeviceTypeCode::KORAX4, "/dev5/awgs/1/outputs/1/modulation/mode", Property::kHidden},
      {DeviceTypeCode::KORAX4, "/dev5/raw/error/json/errors", Property::kHidden},
      {DeviceTypeCode::KORAX4, "/dev5/oscs/7/freq", Property::kPlain},
      {DeviceTypeCode::KORAX8, "/dev5/oscs/15/freq", Property::kPlain},
      {DeviceTypeCode::HOLVA, "/dev5/tsyncs/17/connection/alias", Property::kPlain},
      {DeviceTypeCode::TRVQA2, "/dev5/qachannels/1/integration/delay", Property::kDerived},
      {DeviceTypeCode::TRVQA2, "/dev5/qachannels/1/readout/integration/length", Property::kHidden},
      {DeviceTypeCode::VOVAV, "/dev5/system/clocks/referenceclock/in/sourceactual", Property::kPlain},
      {DeviceTypeCode::VOVAV, "/dev5/raw/error/json/errors", Property::kHidden},
      {DeviceTypeCode::VOVAV, "/dev5/sgchannels/5/awg/enable", Property::kPlain},
      {DeviceTypeCode::ZIVID, "/dev5/sigins/1/overload", Property::kDerived},
      {DeviceTypeCode::ZIVID, "/dev5/status/flags/binary", Property::kHidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(deviceTypeName(c.type)) + " " + c.path);
    const auto state = makeDeviceState(c.type, "dev5");
    const Property* property = state->findProperty(c.path);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->flags(), c.flags);
  }
}

// KORAX ------------------------------------------------------------------------------------

// The values that make KORAX output n's summary, all given at once.
struct SummaryInputs {
  int64_t mode = 0;
  int64_t awg0 = 0;
  int64_t awg1 = 0;
  int64_t sine0 = 0;
  int64_t sine1 = 0;
};

TreeBuilder summaryTree(int n, const SummaryInputs& in) {
  const int core = n / 2;
  const int j = n % 2;
  const std::string awg = "/dev1/awgs/" + std::to_string(core) + "/outputs/" + std::to_string(j);
  return TreeBuilder()
      .integer(awg + "/modulation/mode", in.mode)
      .integer(awg + "/enables/0", in.awg0)
      .integer(awg + "/enables/1", in.awg1)
      .integer("/dev1/sines/" + std::to_string(2 * core) + "/enables/" + std::to_string(j), in.sine0)
      .integer("/dev1/sines/" + std::to_string(2 * core + 1) + "/enables/" + std::to_string(j), in.sine1);
}

std::string signalOf(const DeviceState& state, int n) {
  return state.findProperty("/dev1/sigouts/" + std::to_string(n) + "/signal")->stringValueOr("(none)");
}

TEST(DeviceStateKorax, OutputSignalSummaryTexts) {
  struct Case {
    const char* name;
    int output;
    SummaryInputs inputs;
    const char* text;
  };
  const Case cases[] = {
      {"sine and modulated AWG", 0, {1, 1, 0, 1, 0}, "Sine 1 + AWG 1\u00d7Sine 1"},
      {"everything on, no modulation", 0, {0, 1, 1, 1, 1}, "Sine 1 + Sine 2 + AWG 1 + AWG 2"},
      {"second AWG with mode 3", 0, {3, 0, 1, 0, 0}, "AWG 2\u00d7Sine 2"},
      {"all off", 0, {1, 0, 0, 0, 0}, ""},
      {"output 1 shares the labels of output 0", 1, {2, 1, 0, 0, 0}, "AWG 1\u00d7Sine 2"},
      {"output 3 with mode 5", 3, {5, 0, 1, 0, 0}, "AWG 4\u00d7PZ"},
      {"output 3 with mode 4", 3, {4, 1, 1, 0, 1}, "Sine 4 + AWG 3\u00d7Sine 4 + AWG 4\u00d7Sine 3"},
      {"unknown mode adds nothing", 2, {9, 1, 0, 0, 0}, "AWG 3"},
      {"an enable of 2 is not on", 0, {0, 2, 0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceStateKorax state("dev1", 4);
    state.update(summaryTree(c.output, c.inputs));
    EXPECT_EQ(signalOf(state, c.output), c.text);
  }
}

TEST(DeviceStateKorax, LabelsFollowTheOutputPair) {
  EXPECT_EQ(OutputSignalSummary::makeLabel("AWG", 0, 0), "AWG 1");
  EXPECT_EQ(OutputSignalSummary::makeLabel("Sine", 1, 1), "Sine 2");
  EXPECT_EQ(OutputSignalSummary::makeLabel("AWG", 7, 1), "AWG 8");
}

TEST(DeviceStateKorax, SummaryWaitsForAllInputsAndKeepsItsTextWhenUnchanged) {
  DeviceStateKorax state("dev1", 4);
  state.update(TreeBuilder().integer("/dev1/awgs/0/outputs/0/enables/0", 1));
  EXPECT_EQ(signalOf(state, 0), "(none)");

  state.update(summaryTree(0, {0, 1, 0, 0, 0}));
  EXPECT_EQ(signalOf(state, 0), "AWG 1");
  EXPECT_TRUE(state.hasChanged());

  state.update(summaryTree(0, {0, 1, 0, 0, 0}));  // the same inputs again
  EXPECT_FALSE(state.findProperty("/dev1/sigouts/0/signal")->isUpdated());
  EXPECT_FALSE(state.hasChanged());

  state.reset();
  state.update(TreeBuilder().integer("/dev1/awgs/0/outputs/0/enables/0", 1));
  EXPECT_EQ(signalOf(state, 0), "(none)");
}

TEST(DeviceStateKorax, ConnectedFollowsTheReferenceClock) {
  struct Case {
    int64_t source;
    int64_t status;
    int32_t connected;
  };
  const Case cases[] = {{2, 0, 1}, {2, 1, 2}, {2, 2, 0}, {1, 0, 0}, {0x100000002, 0x100000001, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "source " << c.source << ", status " << c.status);
    DeviceStateKorax state("dev1", 4);
    state.update(TreeBuilder()
                     .integer("/dev1/system/clocks/referenceclock/source", c.source)
                     .integer("/dev1/system/clocks/referenceclock/status", c.status));
    EXPECT_EQ(state.connected(), c.connected);
  }
}

TEST(DeviceStateKorax, ConnectedKeepsItsValueUntilBothClockValuesAreKnown) {
  DeviceStateKorax state("dev1", 8);
  state.update(TreeBuilder()
                   .integer("/dev1/system/clocks/referenceclock/source", 2)
                   .integer("/dev1/system/clocks/referenceclock/status", 1));
  state.reset();
  state.update(TreeBuilder().integer("/dev1/system/clocks/referenceclock/source", 2));
  EXPECT_EQ(state.connected(), 0);
  state.update(TreeBuilder().integer("/dev1/system/clocks/referenceclock/status", 0));
  EXPECT_EQ(state.connected(), 1);
}

TEST(DeviceStateKorax, Executing) {
  struct Case {
    const char* name;
    std::string errors;
    int64_t enableCore1;
    int32_t executing;
  };
  const Case cases[] = {
      {"severe error wins over an enabled AWG", R"({"messages":[{"severity":2}]})", 1, 2},
      {"mild errors and an enabled AWG", R"({"messages":[{"severity":0},{"severity":1}]})", 1, 1},
      {"no errors, nothing enabled", "", 0, 0},
      {"severity 1.9 is not severe", R"({"messages":[{"severity":1.9}]})", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceStateKorax state("dev1", 4);
    state.update(TreeBuilder()
                     .text("/dev1/raw/error/json/errors", c.errors)
                     .integer("/dev1/awgs/0/enable", 0)
                     .integer("/dev1/awgs/1/enable", c.enableCore1));
    EXPECT_EQ(state.executing(), c.executing);
  }
}

TEST(DeviceStateKorax, MalformedErrorListThrowsAfterTheSummariesAndConnected) {
  DeviceStateKorax state("dev1", 4);
  TreeBuilder tree = summaryTree(0, {0, 1, 0, 0, 0});
  tree.integer("/dev1/system/clocks/referenceclock/source", 2)
      .integer("/dev1/system/clocks/referenceclock/status", 0)
      .text("/dev1/raw/error/json/errors", "{not json");
  EXPECT_THROW(state.update(tree), nlohmann::ordered_json::parse_error);
  EXPECT_EQ(signalOf(state, 0), "AWG 1");
  EXPECT_EQ(state.connected(), 1);
}

// HOLVA ------------------------------------------------------------------------------------

TEST(DeviceStateHolva, ConnectedFromThePortStates) {
  struct Case {
    const char* name;
    std::map<int, int64_t> ports;
    int32_t connected;
  };
  const Case cases[] = {
      {"no port values", {}, 0},
      {"one port at 2 among idle ones", {{0, 0}, {1, 2}, {2, 1}}, 1},
      {"3 on a late port", {{0, 2}, {17, 3}}, 2},
      {"3 on an early port", {{0, 3}, {5, 2}}, 2},
      {"negative counts as large", {{4, -1}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceStateHolva state("dev1");
    TreeBuilder tree;
    tree.integer("/dev1/execution/enable", 0);
    for (const auto& [port, status] : c.ports) {
      tree.integer("/dev1/tsyncs/" + std::to_string(port) + "/connection/status", status);
    }
    state.update(tree);
    EXPECT_EQ(state.connected(), c.connected);
  }
}

TEST(DeviceStateHolva, Executing) {
  DeviceStateHolva state("dev1");
  state.update(TreeBuilder().integer("/dev1/execution/enable", 1));
  EXPECT_EQ(state.executing(), 1);
  state.update(TreeBuilder().text("/dev1/raw/error/json/errors", R"({"messages":[{"severity":3}]})"));
  EXPECT_EQ(state.executing(), 2);
  state.update(TreeBuilder().text("/dev1/raw/error/json/errors", ""));
  EXPECT_EQ(state.executing(), 1);  // back to the enable
  state.update(TreeBuilder().integer("/dev1/execution/enable", 7));
  EXPECT_EQ(state.executing(), 0);

  DeviceStateHolva withoutEnable("dev2");
  withoutEnable.update(TreeBuilder().integer("/dev2/tsyncs/0/connection/status", 2));
  EXPECT_EQ(withoutEnable.executing(), 0);
  EXPECT_EQ(withoutEnable.connected(), 1);
}

// TRV family -------------------------------------------------------------------------------

TEST(DeviceStateTrvqa, IntegrationSelectorFollowsTheMode) {
  DeviceStateTrvqa state("dev1", 2);
  const auto length = [&state] { return state.findProperty("/dev1/qachannels/0/integration/length")->value(); };
  const auto delay = [&state] { return state.findProperty("/dev1/qachannels/0/integration/delay")->value(); };

  state.update(TreeBuilder()
                   .integer("/dev1/qachannels/0/mode", 0)
                   .integer("/dev1/qachannels/0/spectroscopy/length", 100)
                   .integer("/dev1/qachannels/0/readout/integration/length", 200)
                   .real("/dev1/qachannels/0/spectroscopy/delay", 1e-6)
                   .real("/dev1/qachannels/0/readout/integration/delay", 2e-6));
  EXPECT_EQ(length(), NodeValue(int64_t{100}));
  EXPECT_EQ(delay(), NodeValue(1e-6));
  EXPECT_TRUE(state.hasChanged());

  state.update(TreeBuilder().integer("/dev1/qachannels/0/mode", 1));
  EXPECT_EQ(length(), NodeValue(int64_t{200}));
  EXPECT_EQ(delay(), NodeValue(2e-6));

  state.update(TreeBuilder().integer("/dev1/qachannels/0/mode", 2));
  EXPECT_EQ(length(), NodeValue(int64_t{200}));
  EXPECT_FALSE(state.findProperty("/dev1/qachannels/0/integration/length")->isUpdated());

  // In mode 0 the derived length follows the spectroscopy length, also when it becomes empty.
  state.update(TreeBuilder().integer("/dev1/qachannels/0/mode", 0));
  EXPECT_EQ(length(), NodeValue(int64_t{100}));
  state.reset();
  state.update(TreeBuilder().integer("/dev1/qachannels/0/mode", 0));
  EXPECT_EQ(length(), NodeValue());
}

TEST(DeviceStateTrv, ConnectedAndExecutingOfTheChannelModels) {
  struct Case {
    const char* name;
    DeviceTypeCode type;
    TreeBuilder tree;
    int32_t connected;
    int32_t executing;
  };
  const std::string source = "/dev1/system/clocks/referenceclock/in/sourceactual";
  const std::string status = "/dev1/system/clocks/referenceclock/in/status";
  const std::string errors = "/dev1/raw/error/json/errors";
  const std::string severe = R"({"messages":[{"severity":2,"message":"x"}]})";
  const Case cases[] = {
      {"TRVQA locked, generator 3 on", DeviceTypeCode::TRVQA4,
       TreeBuilder().integer(source, 2).integer(status, 0).integer("/dev1/qachannels/3/generator/enable", 1), 1, 1},
      {"TRVQA status 1 gives 2", DeviceTypeCode::TRVQA2, TreeBuilder().integer(source, 2).integer(status, 1), 2, 0},
      {"TRVQA status missing: connected stays, executing set", DeviceTypeCode::TRVQA2,
       TreeBuilder().integer(source, 2).integer("/dev1/qachannels/1/generator/enable", 1), 0, 1},
      {"TRVSG AWG 7 on", DeviceTypeCode::TRVSG8, TreeBuilder().integer("/dev1/sgchannels/7/awg/enable", 1), 0, 1},
      {"TRVSG severe error", DeviceTypeCode::TRVSG4,
       TreeBuilder().text(errors, severe).integer("/dev1/sgchannels/0/awg/enable", 1), 0, 2},
      {"VOVAV SG generator on", DeviceTypeCode::VOVAV,
       TreeBuilder().integer(source, 2).integer(status, 1).integer("/dev1/sgchannels/5/awg/enable", 1), 2, 1},
      {"VOVAV QA generator on", DeviceTypeCode::VOVAV,
       TreeBuilder().integer(source, 2).integer(status, 0).integer("/dev1/qachannels/0/generator/enable", 1), 1, 1},
      {"VOVAV severe error", DeviceTypeCode::VOVAV, TreeBuilder().text(errors, severe), 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = makeDeviceState(c.type, "dev1");
    state->update(c.tree);
    EXPECT_EQ(state->connected(), c.connected);
    EXPECT_EQ(state->executing(), c.executing);
  }
}

TEST(DeviceStateZivid, OverloadBitsAndSummaries) {
  struct Case {
    int64_t flags;
    int64_t overload0;
    int64_t overload1;
  };
  for (const auto& c : {Case{2, 0, 1}, Case{3, 1, 1}, Case{4, 0, 0}, Case{1, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << "flags " << c.flags);
    DeviceStateZivid state("dev1");
    state.update(TreeBuilder().integer("/dev1/status/flags/binary", c.flags));
    EXPECT_EQ(state.findProperty("/dev1/sigins/0/overload")->value(), NodeValue(c.overload0));
    EXPECT_EQ(state.findProperty("/dev1/sigins/1/overload")->value(), NodeValue(c.overload1));
  }

  struct ClockCase {
    int64_t clock;
    int32_t connected;
  };
  for (const auto& c : {ClockCase{1, 1}, ClockCase{0, 0}, ClockCase{2, 0}}) {
    SCOPED_TRACE(::testing::Message() << "external clock " << c.clock);
    DeviceStateZivid state("dev1");
    state.update(TreeBuilder().integer("/dev1/system/extclk", 1));
    state.update(TreeBuilder().integer("/dev1/system/extclk", c.clock));
    EXPECT_EQ(state.connected(), c.connected);
  }
}

TEST(DeviceStateZivid, Executing) {
  DeviceStateZivid state("dev1");
  state.update(TreeBuilder().integer("/dev1/awgs/0/enable", 1));
  EXPECT_EQ(state.executing(), 1);
  state.update(TreeBuilder().integer("/dev1/system/extclk", 1));  // no enable in this result
  EXPECT_EQ(state.executing(), 1);
  state.update(TreeBuilder().text("/dev1/raw/error/json/errors", R"({"messages":[{"severity":5}]})"));
  EXPECT_EQ(state.executing(), 2);
}

}  // namespace
}  // namespace orvane::brevixmon
