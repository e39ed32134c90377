#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "sequencer/front/compile/compiler.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/resources.hpp"

namespace orvane::sequencer {
namespace {

// What one front-half run leaves behind: its messages, the numbering of its registers, labels,
// entries and timing statements, and its first random draws.
struct Outcome {
  std::vector<CompilerMessage> messages;
  std::vector<std::string> trace;

  bool operator==(const Outcome&) const = default;
};

Outcome run(const std::string& source, std::int32_t deviceCode) {
  AWGCompilerConfig config;
  config.deviceCode = deviceCode;
  const DeviceConstants constants = getDeviceConstants(static_cast<std::uint32_t>(deviceCode));
  Compiler compiler(config, constants);
  Outcome outcome;
  for (int round = 0; round < 20; ++round) {
    compiler.clearMessages();
    resetAsmIdCounter();
    try {
      compiler.parse(Compiler::prepare(source));
    } catch (const CompilerException& e) {
      outcome.trace.push_back(e.what());
    }
    auto staticScope = StaticResources::create([&compiler](const std::string& text) { compiler.warning(text, -1); });
    staticScope->fillPredefined(deviceCode, std::numeric_limits<double>::quiet_NaN(), constants.sampleClock, 0);
    auto global = GlobalResources::create(staticScope);
    for (int i = 0; i < 50; ++i) {
      global->declareVar("v" + std::to_string(i), OperandKind::none);
      outcome.trace.push_back(makeUniqueLabel("l") + "/" + std::to_string(newRegister()) + "/" +
                              std::to_string(AsmEntry(i).asmId) + "/" + std::to_string(waveformRandomEngine()()));
    }
    global->readConst(deviceCode == 1 ? "AWG_MONITOR_TRIGGER" : "M_PI", true);
  }
  outcome.messages = compiler.getMessages();
  return outcome;
}

TEST(CompilerThreads, ParallelRunsMatchSequentialRuns) {
  const std::string first = "const a = 1;\nvar b = a;\n";
  const std::string second = "var x = 1;\nvar y = ;\n";
  const Outcome expectedFirst = run(first, 1);
  const Outcome expectedSecond = run(second, 8);
  ASSERT_FALSE(expectedFirst.messages.empty());
  ASSERT_FALSE(expectedSecond.messages.empty());

  Outcome parallelFirst;
  Outcome parallelSecond;
  std::thread a([&] { parallelFirst = run(first, 1); });
  std::thread b([&] { parallelSecond = run(second, 8); });
  a.join();
  b.join();
  EXPECT_EQ(parallelFirst, expectedFirst);
  EXPECT_EQ(parallelSecond, expectedSecond);
}

}  // namespace
}  // namespace orvane::sequencer
