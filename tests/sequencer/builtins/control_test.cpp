#include <gtest/gtest.h>

#include <string>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

// The text of the one message entry of an error or info call.
std::string messageOf(BuiltinsFixture& f, const char* name, const Args& args) {
  const auto r = f.call(name, args);
  EXPECT_TRUE(r->values.empty());
  EXPECT_EQ(r->asmList.size(), 1u);
  return r->asmList.empty() ? "" : r->asmList[0].instruction.label;
}

TEST(MessageText, ValuesFillTheDirectives) {
  struct Case {
    Args args;
    const char* expected;
  };
  const Case cases[] = {
      {{stringArg("value %1%"), intArg(3)}, "value 3"},
      {{stringArg("value %1%"), constArg(2.5)}, "value 2.5"},
      {{stringArg("value %1%"), constArg(3.0)}, "value 3"},
      {{stringArg("%2% before %1%"), cvarArg(1), stringArg("two")}, "two before 1"},
      {{stringArg("%05d|%-4s|%.2f"), intArg(42), stringArg("ab"), constArg(3.14159)}, "00042|ab  |3.14"},
      {{stringArg("plain 100%%")}, "plain 100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    for (const std::int32_t device : {1, 2, 4, 8, 16, 32}) {
      BuiltinsFixture f(device);
      const std::string error = messageOf(f, "error", c.args);
      const std::string info = messageOf(f, "info", c.args);
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
      EXPECT_NE(info.find(c.expected), std::string::npos) << info;
      EXPECT_NE(error, info);
    }
  }
}

TEST(MessageText, Refusals) {
  struct Case {
    const char* name;
    Args args;
    const char* expected;
  };
  const Case cases[] = {
      {"error", {}, "function 'error' accepts a single argument"},
      {"error", {intArg(1)}, "invalid argument type const in function 'error'; expects argument '1' to be string"},
      {"info", {stringArg("%1% %2%"), intArg(1), waveArg("w")},
       "invalid argument type wave in function 'info'; expects argument '3' to be string"},
      {"error", {stringArg("no directive"), intArg(1)}, "function 'error' expected less arguments with the given string"},
      {"error", {stringArg("%1% and %2%"), intArg(1)}, "function 'error' expected more arguments with the given string"},
      {"error", {stringArg("%1%"), constArg(5e9)}, "function 'error' can't interpret the format of the given string"},
      {"info", {stringArg("%1")}, "function 'info' can't interpret the format of the given string"},
      {"info", {stringArg("%|")}, "function 'info' can't interpret the format of the given string"},
      {"info", {stringArg("%1000000000d"), intArg(1)}, "function 'info' can't interpret the format of the given string"},
      {"info", {stringArg("%.1001f"), constArg(0.5)}, "function 'info' can't interpret the format of the given string"},
      {"info", {stringArg("%|1$99999999|"), intArg(1)}, "function 'info' can't interpret the format of the given string"},
      {"info", {stringArg("%99999999%"), intArg(1)}, "function 'info' can't interpret the format of the given string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    BuiltinsFixture f(2);
    EXPECT_EQ(f.refusal(c.name, c.args), c.expected);
  }
  BuiltinsFixture f(1);
  try {
    f.call("error", {stringArg("%1%"), constArg(5e9)});
    ADD_FAILURE();
  } catch (const CustomFunctionsValueException& e) {
    EXPECT_EQ(e.argumentIndex, 0u);
  }
}

TEST(MessageText, WidthAtTheLimitIsFormatted) {
  BuiltinsFixture f(1);
  EXPECT_EQ(messageOf(f, "info", {stringArg("%1000d"), intArg(1)}).size() >= 1000, true);
}

TEST(WaveLocks, NodesHoldTheWaveform) {
  BuiltinsFixture f(1);
  const std::string w = f.wave(64);
  for (const char* name : {"lock", "unlock"}) {
    SCOPED_TRACE(name);
    const auto r = f.call(name, {waveArg(w)});
    ASSERT_EQ(r->asmList.size(), 1u);
    ASSERT_TRUE(r->node);
    EXPECT_EQ(r->node->type, std::string(name) == "lock" ? NodeType::lock : NodeType::unlock);
    EXPECT_TRUE(r->values.empty());
  }
  expectRefusalMessages({
      {2, "lock", {waveArg(w)}, "function 'lock' not supported on KORAX devices"},
      {1, "lock", {}, "lock expects exactly one argument"},
      {1, "unlock", {waveArg(w), waveArg(w)}, "unlock expects exactly one argument"},
      {1, "lock", {stringArg(w)}, "it's just possible to lock variables of type wave"},
      {4, "unlock", {intArg(1)}, "it's just possible to unlock variables of type wave"},
      {1, "lock", {waveArg("nothing")}, "waveform 'nothing' does not exist"},
  });
}

TEST(SyncAndTime, EntriesPerDevice) {
  {
    BuiltinsFixture f(4);
    const auto r = f.call("sync");
    EXPECT_TRUE(r->asmList.empty());
    ASSERT_EQ(r->values.size(), 1u);
    EXPECT_EQ(r->values[0].varType, VarType::void_);
    EXPECT_EQ(f.refusal("sync", {intArg(1)}), "function 'sync' expects no arguments");
  }
  {
    BuiltinsFixture f(2);
    EXPECT_EQ(recordTexts(f.call("sync")->asmList), (Texts{"st s0 [110]"}));
  }
  {
    BuiltinsFixture f(8);
    EXPECT_EQ(f.refusal("sync"), "function 'sync' not supported on TRVQA devices");
  }
  BuiltinsFixture f(1);
  const std::int32_t trigger = f.global->readConst("AWG_TIME_TRIGGER", true).value.toInt();
  // The time trigger mask goes into one fresh register, which the wait tests against itself.
  Texts mask = put(1, static_cast<std::uint32_t>(trigger), 0);
  mask.pop_back();
  EXPECT_EQ(recordTexts(f.call("at", {varArg(7)})->asmList), join({{"st s7 [29]"}, mask, {"wtrig f1 s1"}}));
  BuiltinsFixture g(4);
  const auto at = recordTexts(g.call("at", {intArg(1000)})->asmList);
  ASSERT_GE(at.size(), 5u);
  EXPECT_EQ(at[0], "addi d1 s0 [1000]");
  EXPECT_EQ(at[1], "st s1 [29]");
  EXPECT_EQ(at.back(), "wtrig f2 s2");
  EXPECT_EQ(recordTexts(g.call("now")->asmList), (Texts{"st s0 [28]"}));
  EXPECT_EQ(g.refusal("now", {intArg(1)}), "function 'now' expects no arguments");
  EXPECT_EQ(g.refusal("at", {}), "function 'at' expects a single const, cvar or var argument");
  EXPECT_EQ(g.refusal("at", {stringArg("x")}), "function 'at' expects a single const, cvar or var argument");
  EXPECT_EQ(g.refusal("now"), "");
  BuiltinsFixture k(2);
  EXPECT_EQ(k.refusal("at", {intArg(1)}), "function 'at' not supported on KORAX devices");
}

TEST(SyncAndTime, LogicalCycleCountWarns) {
  BuiltinsFixture f(1);
  const EvalResultValue logical{VarType::var, OperandKind::bool_, Value(), 4};
  const auto r = f.call("at", {logical});
  EXPECT_EQ(recordTexts(r->asmList).front(), "st s4 [29]");
  EXPECT_EQ(f.warnings, (Texts{"function 'at' called with logical value instead of cycle count"}));
}

}  // namespace
}  // namespace orvane::sequencer::testing
