#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

struct WriteCase {
  const char* label;
  std::int32_t device;
  const char* name;
  Args args;
  Texts expected;
  std::vector<std::uint32_t> written;
  Texts warnings;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.label; }

class NodeWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(NodeWrites, GenerateTheWriteAndRecordTheNode) {
  const auto& c = GetParam();
  BuiltinsFixture f(c.device);
  f.config.options = {"PZ"};
  const auto r = f.call(c.name, c.args);
  EXPECT_EQ(recordTexts(r->asmList), c.expected);
  EXPECT_EQ(f.functions->writtenNodes, c.written);
  EXPECT_EQ(f.warnings, c.warnings);
  EXPECT_TRUE(r->values.empty() || r->values[0].varType == VarType::void_);
}

const WriteCase kWriteCases[] = {
    // Command writes: code, address, value words, the third value, trap.
    {"rate_1000", 1, "setDouble", {stringArg("demods/0/rate"), constArg(1000)},
     join({put(1, 3, 16), put(1, 0x150c, 17), put(1, 0x447a0000, 18), put(1, 0x3f800000, 20), {"trap"}}),
     {0x150c, 1}, {}},
    {"set_int_on_float", 1, "setInt", {stringArg("demods/0/rate"), intArg(3)},
     join({put(1, 3, 16), put(1, 0x150c, 17), put(1, 0x40400000, 18), put(1, 0x3f800000, 20), {"trap"}}),
     {0x150c, 1}, {}},
    {"fraction_on_integer", 1, "setDouble", {stringArg("demods/0/order"), constArg(1.5)},
     join({put(1, 1, 16), put(1, 0x1504, 17), put(1, 1, 18), put(1, 0x3f800000, 20), {"trap"}}),
     {0x1504, 1}, {"node 'demods/0/order' requires an integer value, therefore the double precision is lost"}},
    {"third_value", 1, "setDouble", {stringArg("sigouts/1/offset"), constArg(0.25), constArg(2.5)},
     join({put(1, 3, 16), put(1, 0x1e70, 17), put(1, 0x3e800000, 18), put(1, 0x40200000, 20), {"trap"}}),
     {0x1e70, 1}, {"node 'sigouts/1/offset' requires an integer value, therefore the double precision is lost"}},
    {"var_on_float", 1, "setDouble", {stringArg("demods/0/rate"), varArg(9)},
     join({put(1, 12, 16), put(1, 0x150c, 17), {"st s9 [18]"}, put(1, 0x3f800000, 20), {"trap"}}),
     {0x150c, 1}, {}},
    {"var_on_double", 1, "setDouble", {stringArg("pids/3/center"), varArg(4)},
     join({put(1, 13, 16), put(1, 0x4b74, 17), {"st s4 [18]"}, put(1, 0x3f800000, 20), {"trap"}}),
     {0x4b74, 2}, {}},
    {"double_words", 1, "setDouble", {stringArg("pids/3/center"), constArg(0.1)},
     join({put(1, 4, 16), put(1, 0x4b74, 17), put(1, 0x9999999a, 18), put(1, 0x3fb99999, 19), put(1, 0x3f800000, 20),
           {"trap"}}),
     {0x4b74, 2}, {}},
    {"long_whole", 1, "setDouble", {stringArg("inputpwas/1/samplecount"), constArg(1000)},
     join({put(1, 2, 16), put(1, 0x44a0, 17), put(1, 1000, 18), put(1, 0, 19), put(1, 0x3f800000, 20), {"trap"}}),
     {0x44a0, 2}, {}},
    {"long_var", 1, "setInt", {stringArg("inputpwas/1/samplecount"), varArg(5)},
     join({put(1, 2, 16), put(1, 0x44a0, 17), {"st s5 [18]", "st s0 [19]"}, put(1, 0x3f800000, 20), {"trap"}}),
     {0x44a0, 2}, {}},
    {"long_beyond_64_bits", 1, "setDouble", {stringArg("outputpwas/0/samplecount"), constArg(1e30)},
     join({put(1, 2, 16), put(1, 0x4320, 17), put(1, 0xffffffff, 18), put(1, 0x7fffffff, 19), put(1, 0x3f800000, 20),
           {"trap"}}),
     {0x4320, 2},
     {"node 'outputpwas/0/samplecount' requires an long value, therefore the double precision is lost",
      "value 1e+30 is out of range for 64 bits"}},
    {"integer_beyond_32_bits", 1, "setDouble", {stringArg("sigouts/0/on"), constArg(5e9)},
     join({put(1, 1, 16), put(1, 0x1e00, 17), put(1, 0x7fffffff, 18), put(1, 0x3f800000, 20), {"trap"}}),
     {0x1e00, 1}, {"value 5e+09 is out of range for 32 bits"}},
    {"infinite_float", 1, "setDouble", {stringArg("demods/0/rate"), constArg(std::numeric_limits<double>::infinity())},
     join({put(1, 3, 16), put(1, 0x150c, 17), put(1, 0x7f800000, 18), put(1, 0x3f800000, 20), {"trap"}}),
     {0x150c, 1}, {}},
    // KORAX reads I/O 0 back after every command write.
    {"korax_command", 2, "setInt", {stringArg("sigouts/7/on"), intArg(1)},
     join({put(1, 1, 16), put(1, 0x1e80, 17), put(1, 1, 18), put(1, 0x3f800000, 20), {"ld d2 [0]", "st s2 [0]", "trap"}}),
     {0x1e80, 1}, {}},
    // Direct writes: value words, then the local address.
    {"frequency_direct", 2, "setDouble", {stringArg("oscs/0/freq"), constArg(1e6)},
     join({put(1, 0x4e81b4e8, 23), put(1, 0x1b, 25), put(1, 0, 24)}), {0x1408, 2}, {}},
    {"phase_direct", 2, "setDouble", {stringArg("sines/0/phaseshift"), constArg(90)},
     join({put(1, 0x200000, 23), put(1, 0xa0, 22)}), {0x1514, 1}, {}},
    {"phase_negative", 2, "setDouble", {stringArg("sines/1/phaseshift"), constArg(-90)},
     join({put(1, 0xffe00000, 23), put(1, 0xac, 22)}), {0x1554, 1}, {}},
    {"phase_half_turn", 2, "setDouble", {stringArg("sines/1/phaseshift"), constArg(180)},
     join({put(1, 0x400000, 23), put(1, 0xac, 22)}), {0x1554, 1}, {}},
    {"phase_fraction", 2, "setDouble", {stringArg("sines/1/phaseshift"), constArg(45.5)},
     join({put(1, 0x102d83, 23), put(1, 0xac, 22)}), {0x1554, 1}, {}},
    {"phase_near_turn", 2, "setDouble", {stringArg("sines/1/phaseshift"), constArg(359.9)},
     join({put(1, 0xfffff6e6, 23), put(1, 0xac, 22)}), {0x1554, 1}, {}},
    {"integer_direct_var", 2, "setInt", {stringArg("sines/3/harmonic"), varArg(6)},
     join({{"st s6 [23]"}, put(1, 0xb0, 22)}), {0x15d8, 1}, {}},
    {"oscselect_with_option", 2, "setInt", {stringArg("sines/2/oscselect"), intArg(1)},
     join({put(1, 1, 23), put(1, 0x9c, 22)}), {0x1590, 1}, {}},
    {"zivid_integration_length", 4, "setInt", {stringArg("qas/0/integration/length"), intArg(4096)},
     join({put(1, 4096, 23), put(1, 0x34, 22)}), {0x673c, 1}, {}},
    {"dio_pseudo_path", 1, "setInt", {stringArg("__setDIO/dios/0/output"), intArg(5)},
     join({put(1, 1, 16), put(1, 0x1c0c, 17), put(1, 5, 18), put(1, 0x3f800000, 20), {"trap"}}), {0x1c0c, 1}, {}},
    // A placeholder path generates nothing, whatever it would name.
    {"placeholder_path", 1, "setDouble", {{VarType::string, OperandKind::arg, Value(std::string("x")), -1}, constArg(1)},
     {}, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Encodings, NodeWrites, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NodeWriteFrequency, WordFollowsTheSampleRate) {
  BuiltinsFixture f(1);
  const double rate = f.functions->getSampleRate();
  EXPECT_EQ(rate, f.constants.sampleClock);
  // 123456789 Hz at 1.8e9: trunc(123456789 * 2^48 / 1.8e9), worked out with exact integers.
  const auto r = f.call("setDouble", {stringArg("oscs/3/freq"), constArg(123456789)});
  const std::uint64_t w = 19305553782526ull;
  EXPECT_EQ(recordTexts(r->asmList),
            join({put(1, static_cast<std::uint32_t>(w), 23), put(1, static_cast<std::uint32_t>(w >> 32), 25),
                  put(1, 24, 24)}));
  EXPECT_TRUE(f.warnings.empty());
}

TEST(NodeWriteFrequency, BeyondSixtyFourBitsClampsWithAWarning) {
  BuiltinsFixture f(2);
  const auto r = f.call("setDouble", {stringArg("oscs/1/freq"), constArg(-1e30)});
  EXPECT_EQ(recordTexts(r->asmList), join({put(1, 0, 23), put(1, 0x80000000, 25), put(1, 8, 24)}));
  EXPECT_EQ(f.warnings, (Texts{"value -1e+30 is out of range for 64 bits"}));
}

TEST(NodeWriteGroups, CommandWritesOfAGroupEndWithTheSyncStep) {
  BuiltinsFixture f(2, 2, 0);
  const auto command = f.call("setInt", {stringArg("sigouts/0/on"), intArg(1)});
  EXPECT_EQ(recordTexts(command->asmList).back(), "st s0 [110]");
  const auto direct = f.call("setInt", {stringArg("sines/0/harmonic"), intArg(2)});
  EXPECT_EQ(recordTexts(direct->asmList).back(), "st s3 [22]");
}

TEST(NodeWriteGroups, CorePrefixOfTheOwnPositionWritesNothing) {
  BuiltinsFixture f(2, 2, 1);
  // Another core's position: written without the prefix.
  EXPECT_EQ(recordTexts(f.call("setInt", {stringArg("/0/sigouts/0/on"), intArg(1)})->asmList).size(), 13u);
  // This core's own position: nothing, not even a look-up.
  EXPECT_TRUE(f.call("setInt", {stringArg("/1/sigouts/1/on"), intArg(1)})->asmList.empty());
  EXPECT_TRUE(f.call("setInt", {stringArg("/1/no/such/node"), intArg(1)})->asmList.empty());
  EXPECT_EQ(f.functions->writtenNodes, (std::vector<std::uint32_t>{0x1b00, 1}));
  const char* const notPrefixed[] = {"/1/x", "/1/", "//sigouts/0/on", "/1/sigouts/0/on/", "/1/sigouts-0"};
  for (const char* path : notPrefixed) {
    SCOPED_TRACE(path);
    EXPECT_EQ(f.refusal("setInt", {stringArg(path), intArg(1)}), std::string("node '") + path + "' doesn't exist");
  }
  EXPECT_EQ(f.refusal("setInt", {stringArg("/" + std::string(20, '9') + "/sigouts/0/on"), intArg(1)}),
            "stoul argument out of range");
  // A megabyte of path characters is matched in one pass and refused as an unknown node.
  const std::string huge = "/0/" + std::string(1 << 20, 'a');
  EXPECT_EQ(f.refusal("setInt", {stringArg(huge), intArg(1)}), "node '" + huge.substr(3) + "' doesn't exist");
}

TEST(NodeWriteRefusals, ArgumentsDevicesAndValues) {
  struct Case {
    std::int32_t device;
    const char* name;
    Args args;
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {8, "setInt", {}, "function 'setInt' not supported on TRVQA devices"},
      {16, "setDouble", {}, "function 'setDouble' not supported on TRVSG devices"},
      {32, "setDouble", {stringArg("sgchannels/0/oscs/0/freq"), constArg(1)},
       "function 'setDouble' not supported on VOVAV (SG) devices"},
      {1, "setInt", {stringArg("sigouts/0/on")}, "setInt expects 2 arguments"},
      {1, "setInt", {intArg(1), intArg(1)}, "setInt expects a string as first argument, const given"},
      {1, "setInt", {stringArg("sigouts/0/on"), stringArg("1")},
       "setInt expects a var or const as second argument, string given"},
      {1, "setDouble", {stringArg("sigouts/0/on")}, "setDouble expects 2 or 3 arguments"},
      {1, "setDouble", {stringArg("a"), intArg(1), intArg(1), intArg(1)}, "setDouble expects 2 or 3 arguments"},
      {1, "setDouble", {varArg(3), intArg(1)}, "setDouble expects a string as first argument, var given"},
      {1, "setDouble", {stringArg("sigouts/0/on"), waveArg("w")},
       "setDouble expects a var or const as second argument, wave given"},
      {1, "setDouble", {stringArg("sigouts/0/on"), intArg(1), varArg(3)},
       "setDouble expects a const as third argument, var given"},
      {2, "setDouble", {stringArg("demods/0/rate"), intArg(1)}, "node 'demods/0/rate' doesn't exist"},
      {2, "setDouble", {stringArg("Sigouts/0/on"), intArg(1)}, "node 'Sigouts/0/on' doesn't exist"},
      {2, "setDouble", {stringArg("/sigouts/0/on"), intArg(1)}, "node '/sigouts/0/on' doesn't exist"},
      {2, "setDouble", {stringArg("oscs/0/freq"), varArg(3)}, "frequency node 'oscs/0/freq' can only be set using a const or cvar"},
      {2, "setDouble", {stringArg("sines/0/phaseshift"), varArg(3)},
       "phase node 'sines/0/phaseshift' can only be set using a const or cvar"},
      {1, "setDouble", {stringArg("oscs/0/freq"), varArg(3)}, "frequency node 'oscs/0/freq' can only be set using a const or cvar"},
      {2, "setInt", {stringArg("sines/0/oscselect"), intArg(1)}, "node 'sines/0/oscselect' requires PZ option installed"},
      {1, "setDouble", {stringArg("sigouts/0/on"), constArg(nan)}, "value nan is out of range for 32 bits"},
      {2, "setDouble", {stringArg("oscs/0/freq"), constArg(nan)}, "value nan is out of range for 64 bits"},
      {2, "setDouble", {stringArg("sines/0/phaseshift"), constArg(nan)}, "value nan is out of range for 32 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    BuiltinsFixture f(c.device);
    EXPECT_EQ(f.refusal(c.name, c.args), c.expected);
    EXPECT_TRUE(f.functions->writtenNodes.empty());
  }
}

TEST(NodeWriteOptions, SineSelectionRecordsTheOption) {
  BuiltinsFixture f(2);
  f.config.options = {"PZ"};
  f.call("setInt", {stringArg("sines/0/oscselect"), intArg(1)});
  EXPECT_EQ(f.functions->usedOptions, (std::set<std::string>{"PZ"}));
}

}  // namespace
}  // namespace orvane::sequencer::testing
