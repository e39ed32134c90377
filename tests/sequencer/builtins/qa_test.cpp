#include <gtest/gtest.h>

#include <string>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

struct QaCase {
  const char* label;
  std::int32_t device;
  const char* name;
  Args args;
  Texts expected;
};

void PrintTo(const QaCase& c, std::ostream* out) { *out << c.label; }

class QaStarts : public ::testing::TestWithParam<QaCase> {};

TEST_P(QaStarts, StartWords) {
  const auto& c = GetParam();
  BuiltinsFixture f(c.device);
  EXPECT_EQ(recordTexts(f.call(c.name, c.args)->asmList), c.expected);
}

// ZIVID: readout address to the ID output, then the start word and the trigger value alone.
Texts zivid(std::uint32_t address, std::uint32_t start, std::uint32_t trigger) {
  return join({put(1, address, 33), put(1, start, 34), put(1, trigger, 34)});
}

const QaCase kQaCases[] = {
    // Every integration: 1023 << 16 plus the integration flag.
    {"zivid_defaults", 4, "startQA", {}, zivid(0, 67043344, 0)},
    {"zivid_every_field", 4, "startQA", {intArg(5), intArg(1), intArg(31), intArg(0xc1)},
     zivid(31, 0xc1 + (5 << 16) + 32 + 16, 0xc1)},
    {"zivid_no_integrations", 4, "startQA", {intArg(0), intArg(1)}, zivid(0, 32, 0)},
    {"trvqa_generators_only", 8, "startQA", {intArg(3)}, join({put(1, 3, 120), put(2, 0x4000ffff, 121)})},
    {"trvqa_every_field", 8, "startQA", {intArg(1), intArg(0), intArg(1), intArg(5), intArg(7)},
     join({put(1, 0x07000001, 120), put(2, 0x81400000, 121)})},
    {"monitor", 4, "startQAMonitor", {intArg(3)}, join({put(1, 35, 34), put(1, 3, 34)})},
    {"result_no_integrations", 4, "startQAResult", {intArg(0)}, join({put(1, 16, 34), put(1, 0, 34)})},
    {"result_trigger", 4, "startQAResult", {intArg(3), intArg(0x41)},
     join({put(1, (3u << 16) + 16 + 0x41, 34), put(1, 0x41, 34)})},
    {"get_result", 4, "getQAResult", {}, {"ld d1 [97]"}},
};

INSTANTIATE_TEST_SUITE_P(Words, QaStarts, ::testing::ValuesIn(kQaCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(QaStartsResult, StartQAIsVoidAndTheResultAVar) {
  BuiltinsFixture f(4);
  const auto start = f.call("startQA");
  ASSERT_EQ(start->values.size(), 1u);
  EXPECT_EQ(start->values[0].varType, VarType::void_);
  const auto result = f.call("getQAResult");
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_EQ(result->values[0].varType, VarType::var);
  EXPECT_EQ(result->values[0].reg, 2);
}

TEST(QaRefusals, CountsMasksFieldsAndDevices) {
  expectRefusalMessages({
      {8, "startQA", {}, "function 'startQA' expects 1 to 5 arguments, 0 argument(s) given"},
      {4, "startQA", {intArg(1), intArg(0), intArg(0), intArg(0), intArg(0)},
       "function 'startQA' expects 0 to 4 arguments, 5 argument(s) given"},
      {4, "startQA", {intArg(1024)}, "invalid value for argument 1 of function startQA"},
      {4, "startQA", {intArg(-1)}, "invalid value for argument 1 of function startQA"},
      {8, "startQA", {intArg(0x10000)}, "invalid value for argument 1 of function startQA"},
      {8, "startQA", {intArg(1), intArg(0x10000)}, "invalid value for argument 2 of function startQA"},
      {4, "startQA", {intArg(1), intArg(0), intArg(32)}, "invalid value for argument 3 of function startQA"},
      {8, "startQA", {intArg(1), intArg(0), intArg(0), intArg(-1)}, "invalid value for argument 4 of function startQA"},
      {8, "startQA", {intArg(1), intArg(0), intArg(0), intArg(0), intArg(256)},
       "invalid value for argument 5 of function startQA"},
      {8, "startQA", {intArg(1), intArg(0), intArg(0), intArg(0), intArg(-1)},
       "invalid value for argument 5 of function startQA"},
      // On ZIVID a trigger value with bit 4 or 5 would carry into the flags of the start word.
      {4, "startQA", {intArg(1), intArg(1), intArg(0), intArg(16)}, "invalid value for argument 4 of function startQA"},
      {4, "startQA", {intArg(1), intArg(0), intArg(0), intArg(32)}, "invalid value for argument 4 of function startQA"},
      {4, "startQAResult", {intArg(1), intArg(0x30)}, "invalid value for argument 2 of function startQAResult"},
      {4, "startQA", {varArg(2)}, "function 'startQA' expects (const) as argument"},
      {1, "startQA", {}, "function 'startQA' not supported on DAREV devices"},
      {8, "getQAResult", {}, "function 'getQAResult' not supported on TRVQA devices"},
      {4, "getQAResult", {intArg(1)}, "function 'getQAResult' expects no arguments"},
      {8, "startQAMonitor", {}, "function 'startQAMonitor' not supported on TRVQA devices"},
      {4, "startQAMonitor", {intArg(1), intArg(1)}, "function 'startQAMonitor' expects 1 or fewer argument(s), 2 arguments given"},
      {4, "startQAMonitor", {varArg(1)}, "function 'startQAMonitor' expects (const) as argument"},
      {4, "startQAResult", {intArg(1), intArg(1), intArg(1)},
       "function 'startQAResult' expects 2 or fewer argument(s), 3 arguments given"},
      {4, "startQAResult", {intArg(1), varArg(1)}, "function 'startQAResult' expects (const) as argument"},
  });
}

TEST(QaDeprecated, OlderFormsWarnAndRun) {
  BuiltinsFixture f(4);
  f.call("startQAMonitor");
  EXPECT_EQ(f.warnings, (Texts{"function 'startQAMonitor' is deprecated, please use 'startQA'"}));
}

}  // namespace
}  // namespace orvane::sequencer::testing
