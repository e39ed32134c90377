// Unrolled loops against the per-loop limit and the per-compilation budget, with a small limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/compiler/compiler.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {
namespace {

constexpr std::uint64_t kLimit = 20;

class UnrollingTest : public ::testing::Test {
 protected:
  UnrollingTest() {
    config.deviceCode = 8;
    config.maxUnrollIterations = kLimit;
  }

  // The errors of compiling `source` (empty when it compiles).
  std::vector<CompilerMessage> errorsOf(const std::string& source) {
    Compiler compiler{config, constants, std::make_shared<Wavetable>(&constants, 0, 0, "")};
    try {
      compiler.compile(source);
    } catch (const std::exception&) {
    }
    std::vector<CompilerMessage> errors;
    for (const auto& m : compiler.getMessages()) {
      if (m.kind == MessageKind::error) errors.push_back(m);
    }
    return errors;
  }

  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(8);
};

// With the limit L, passes 0 to L run and the next one is refused; a do-while does not count its
// first pass, so it runs one more.
TEST_F(UnrollingTest, PassesZeroToTheLimitCompileAndOneMoreIsRefused) {
  struct Case {
    std::string name;
    std::string loop;            // runs `passes` times; `passes` is replaced
    std::uint64_t mostPasses;    // the longest loop that compiles
  };
  const std::vector<Case> cases = {
      {"for", "for (k = 0; k < passes; k++) { n = n + 1; }", kLimit + 1},
      {"while", "while (k < passes) { k = k + 1; }", kLimit + 1},
      {"do-while", "do { k = k + 1; } while (k < passes);", kLimit + 2},
  };
  for (const auto& c : cases) {
    for (const auto& [passes, refused] : {std::pair{c.mostPasses, false}, std::pair{c.mostPasses + 1, true}}) {
      SCOPED_TRACE(c.name + " " + std::to_string(passes));
      std::string loop = c.loop;
      loop.replace(loop.find("passes"), 6, std::to_string(passes));
      const auto errors = errorsOf("cvar k = 0;\ncvar n = 0;\n" + loop + "\n");
      if (!refused) {
        EXPECT_TRUE(errors.empty()) << errors.front().text;
        continue;
      }
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors.front().text, getCompilerMessage(120));
      EXPECT_EQ(errors.front().line, 3);
    }
  }
}

// Nested loops within the limit each would run the limit squared passes: the compilation's
// budget of four times the limit stops them with message 120.
TEST_F(UnrollingTest, NestedLoopsStopAtTheCompilationBudget) {
  const std::string source =
      "cvar i = 0;\ncvar j = 0;\ncvar n = 0;\n"
      "for (i = 0; i < 20; i++) {\n  for (j = 0; j < 20; j++) {\n    n = n + 1;\n  }\n}\n";
  const auto errors = errorsOf(source);
  ASSERT_FALSE(errors.empty());
  for (const auto& e : errors) EXPECT_EQ(e.text, getCompilerMessage(120));
  // Outer and inner passes count alike: three outer passes of twenty inner ones fit the budget.
  const auto withinBudget = errorsOf(
      "cvar i = 0;\ncvar j = 0;\ncvar n = 0;\n"
      "for (i = 0; i < 3; i++) {\n  for (j = 0; j < 20; j++) {\n    n = n + 1;\n  }\n}\n");
  EXPECT_TRUE(withinBudget.empty());
}

TEST_F(UnrollingTest, RepeatUnrollsOnlyABodyWithoutInstructions) {
  Compiler compiler{config, constants, std::make_shared<Wavetable>(&constants, 0, 0, "")};
  const auto branches = [&](const std::string& source) {
    compiler.compile(source);
    int count = 0;
    for (const auto& entry : compiler.programList) {
      if (entry.instruction.toString().find("brgz") != std::string::npos) ++count;
    }
    return count;
  };
  EXPECT_EQ(branches("cvar n = 0;\nrepeat (2) { n = n + 1; }\nvar x = n;\n"), 0);
  EXPECT_EQ(branches("var x = 0;\nrepeat (2) { x = x + 1; }\n"), 1);
  EXPECT_EQ(branches("var x = 0;\nrepeat (1) { x = x + 1; }\n"), 0);
  EXPECT_EQ(branches("var x = 0;\nrepeat (0) { x = x + 1; }\n"), 0);
  EXPECT_EQ(branches("var x = 0;\nrepeat (21) { x = 1; }\n"), 1) << "above the limit: a counter loop";
}

// The counter counts down while it is greater than zero: a count beyond the signed 32 bits would
// load as a negative number and run the body once.
TEST_F(UnrollingTest, RepeatRefusesACountTheCounterCannotHold) {
  struct Case {
    const char* count;
    const char* error;  // empty when the loop compiles
  };
  const Case cases[] = {
      {"2147483647", ""},
      {"2147483648", "value 2.14748e+09 is out of range for 32 bits"},
      {"3e9", "value 3e+09 is out of range for 32 bits"},
      {"5e9", "value 5e+09 is out of range for 32 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto errors = errorsOf(std::string("var x = 0;\nrepeat (") + c.count + ") { x = x + 1; }\n");
    if (*c.error == 0) {
      EXPECT_TRUE(errors.empty()) << errors.front().text;
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().text, c.error);
    EXPECT_EQ(errors.front().line, 2);
  }
}

}  // namespace
}  // namespace orvane::sequencer
