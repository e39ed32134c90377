#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sequencer/compiler/compiler.hpp"

namespace orvane::sequencer {
namespace {

// What a compilation leaves behind: its messages, its listing or failure, and the first draws
// of the thread's random engine after it.
struct Outcome {
  std::vector<CompilerMessage> messages;
  std::vector<std::string> lines;

  bool operator==(const Outcome&) const = default;
};

Outcome compileRepeatedly(const std::string& source, std::int32_t deviceCode) {
  AWGCompilerConfig config;
  config.deviceCode = deviceCode;
  const DeviceConstants constants = getDeviceConstants(static_cast<std::uint32_t>(deviceCode));
  Outcome outcome;
  for (int round = 0; round < 10; ++round) {
    Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
    try {
      for (const auto& record : compiler.compile(source)) outcome.lines.push_back(record.toString());
    } catch (const std::exception& e) {
      outcome.lines.push_back(std::string("failed: ") + e.what());
    }
    for (const auto& entry : compiler.programList) outcome.lines.push_back(std::to_string(entry.asmId));
    outcome.lines.push_back(std::to_string(waveformRandomEngine()()));
    const auto messages = compiler.getMessages();
    outcome.messages.insert(outcome.messages.end(), messages.begin(), messages.end());
  }
  return outcome;
}

TEST(CompilerThreads, ParallelCompilationsMatchSequentialOnes) {
  const std::string first =
      "var g(var a) { return a; }\nvar x = 1;\nvar y = g(x);\nvar z = g(y);\ncvar k = 0;\nk++;\n";
  const std::string second =
      "const f(const a) { return a; }\nvar v = f(3);\nconst c = 1;\nc = 2;\nvar w = AWG_MONITOR_TRIGGER;\n";
  const Outcome expectedFirst = compileRepeatedly(first, 8);
  const Outcome expectedSecond = compileRepeatedly(second, 1);
  ASSERT_FALSE(expectedSecond.messages.empty());

  Outcome parallelFirst;
  Outcome parallelSecond;
  std::thread a([&] { parallelFirst = compileRepeatedly(first, 8); });
  std::thread b([&] { parallelSecond = compileRepeatedly(second, 1); });
  a.join();
  b.join();
  EXPECT_EQ(parallelFirst, expectedFirst);
  EXPECT_EQ(parallelSecond, expectedSecond);
}

}  // namespace
}  // namespace orvane::sequencer
