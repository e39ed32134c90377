#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sequencer/compiler/compiler.hpp"

namespace orvane::sequencer {
namespace {

// The messages and listing of ten compilations of one program on the calling thread.
std::vector<std::string> compileRepeatedly(const std::string& source, std::int32_t deviceCode) {
  AWGCompilerConfig config;
  config.deviceCode = deviceCode;
  const DeviceConstants constants = getDeviceConstants(static_cast<std::uint32_t>(deviceCode));
  std::vector<std::string> lines;
  for (int round = 0; round < 10; ++round) {
    Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
    try {
      for (const auto& record : compiler.compile(source)) lines.push_back(record.toString());
    } catch (const std::exception& e) {
      lines.push_back(std::string("failed: ") + e.what());
    }
    for (const auto& m : compiler.getMessages()) lines.push_back(std::to_string(m.line) + ": " + m.text);
  }
  return lines;
}

// Built-in calls draw registers, labels and waveform names from per-thread counters: two
// compilations side by side give what each gives alone.
TEST(BuiltinThreads, ParallelCompilationsMatchSequentialOnes) {
  const std::string plays =
      "wave a = ramp(64, 0, 1);\nwave b = sine(32, 1, 0, 1);\nplayWave(a, b);\nplayWave(1, b, 2, a, 3);\n"
      "var t = getDigTrigger(1);\nwait(t);\nwaitTrigger(3, 1);\nplayHold(40);\n";
  const std::string waits =
      "wave w = gauss(128, 1, 64, 8);\nplayWave(w);\nwait(7);\nvar x = getAnaTrigger(2);\nsetTrigger(x);\n"
      "playWaveIndexed(w, 16, 64);\nwaitDIOTrigger();\nwaitTsyncTrigger();\n";
  const auto expectedPlays = compileRepeatedly(plays, 2);
  const auto expectedWaits = compileRepeatedly(waits, 4);

  std::vector<std::string> parallelPlays;
  std::vector<std::string> parallelWaits;
  std::thread a([&] { parallelPlays = compileRepeatedly(plays, 2); });
  std::thread b([&] { parallelWaits = compileRepeatedly(waits, 4); });
  a.join();
  b.join();
  EXPECT_EQ(parallelPlays, expectedPlays);
  EXPECT_EQ(parallelWaits, expectedWaits);
}

}  // namespace
}  // namespace orvane::sequencer
