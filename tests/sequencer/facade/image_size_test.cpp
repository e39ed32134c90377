// A waveform whose samples alone exceed the largest image the instrument takes, or the wave
// memory of a device that plays only out of it, can never be played: the compilation refuses it,
// naming it, its length and the bound, before its samples are made. Everything up to that size
// compiles as it always did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "device/device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_device_props.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::orvane::testing::thrownMessage;
using ::testing::HasSubstr;

constexpr std::uint64_t kMiB = 1 << 20;

// The failure text of compiling `program` (empty when it compiled), its message report and its
// image.
struct ImageOutcome {
  std::string failure;
  std::string report;
  std::string image;
};

ImageOutcome compileForImage(const AWGCompilerConfig& config, const std::string& program) {
  AWGCompiler compiler(config);
  ImageOutcome outcome;
  outcome.failure = thrownMessage<VQAWGCompilerException>([&] { compiler.compileString(program); });
  if (outcome.failure == "(nothing thrown)") {
    outcome.failure.clear();
    std::ostringstream image;
    compiler.writeElf(image, "prog");
    outcome.image = image.str();
  }
  outcome.report = compiler.messageReport();
  return outcome;
}

// Bytes of address space in use, from the kernel's account.
std::uint64_t addressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Peak resident memory so far, in bytes.
std::uint64_t peakResident() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Compiles `program` for `config` in a child process whose address space may grow by 512 MiB
// at most, and exits 0 when the compilation failed with `refusal` in its report and the child's
// peak resident memory rose by less than 256 MiB. An allocation of the samples the refusal
// stands for fails instead, and so does the child.
[[noreturn]] void refuseWithin(const AWGCompilerConfig& config, const std::string& program, const std::string& refusal) {
  const rlimit limit{addressSpace() + 512 * kMiB, RLIM_INFINITY};
  const std::uint64_t peakBefore = peakResident();
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  const ImageOutcome outcome = compileForImage(config, program);
  const std::uint64_t grown = peakResident() - peakBefore;
  std::cerr << "failure: " << outcome.failure << "\nreport:\n" << outcome.report << "peak grew by " << grown << " bytes\n";
  const bool refused = outcome.failure == "Compiler error while evaluating sequence" &&
                       outcome.report.find("Compiler Error (line: 1): " + refusal + "\n") != std::string::npos;
  std::_Exit(refused && grown < 256 * kMiB ? 0 : 1);
}

AWGCompilerConfig limitConfig(std::int32_t code, const DeviceType& type = DeviceType()) {
  return compilerConfigFor(awgDevicePropsOfCode(code, type));
}

// A configuration made without an instrument's properties takes the largest image of any.
TEST(ImageSize, TheDefaultLimitIsTheLargestImageOfAnyInstrument) {
  std::uint64_t largest = 0;
  for (const std::int32_t code : {1, 2, 4, 8, 16, 32}) {
    largest = std::max<std::uint64_t>(largest, awgDevicePropsOfCode(code).maxElfSize);
    EXPECT_EQ(limitConfig(code).maxElfSize, awgDevicePropsOfCode(code).maxElfSize);
  }
  largest = std::max<std::uint64_t>(largest, awgDevicePropsOfCode(2, makeDeviceType("KORAX4", "ME")).maxElfSize);
  EXPECT_EQ(AWGCompilerConfig().maxElfSize, largest);
}

// Codes 16 and 32 play only out of their wave memory, 0x60000 bytes: 196608 samples of 16 bits
// bound a waveform there, not their 2 GiB image.
TEST(ImageSize, WaveformsBeyondWhatTheDeviceHoldsAreRefusedBeforeTheirSamplesAreMade) {
  const DeviceType withMemoryExtension = makeDeviceType("KORAX4", "ME");
  struct Case {
    const char* program;
    AWGCompilerConfig config;
    std::string refusal;
  };
  const std::string beyondAll = "wave w = ones(~4);\nplayWave(w);\n";
  const std::string beyondSmall = "wave w = ones(200000000);\nplayWave(w);\n";
  // 256 MiB images hold 2^27 samples of 16 bits; 2 GiB images 2^30.
  const std::uint64_t small = 134217728;
  const std::uint64_t large = 1073741824;
  const std::uint64_t waveMemory = 196608;
  const std::string beyondMemory = "wave w = ones(1073741824);\nplayWave(w);\n";
  const Case cases[] = {
      {beyondAll.c_str(), limitConfig(1), formatCompilerMessage(248, "ones", 4294967291u, small)},
      {beyondAll.c_str(), limitConfig(2), formatCompilerMessage(248, "ones", 4294967291u, small)},
      {beyondAll.c_str(), limitConfig(2, withMemoryExtension), formatCompilerMessage(248, "ones", 4294967291u, large)},
      {"wave w = ones(~4);\n", limitConfig(8), formatCompilerMessage(248, "ones", 4294967291u, large)},
      {beyondAll.c_str(), limitConfig(16), formatCompilerMessage(249, "ones", 4294967291u, waveMemory)},
      {beyondSmall.c_str(), limitConfig(1), formatCompilerMessage(248, "ones", 200000000u, small)},
      {beyondSmall.c_str(), limitConfig(2), formatCompilerMessage(248, "ones", 200000000u, small)},
      {beyondSmall.c_str(), limitConfig(4), formatCompilerMessage(248, "ones", 200000000u, small)},
      {"wave w = placeholder(~4);\nplayWave(w);\n", limitConfig(32),
       formatCompilerMessage(249, "placeholder", 4294967291u, waveMemory)},
      {beyondSmall.c_str(), limitConfig(16), formatCompilerMessage(249, "ones", 200000000u, waveMemory)},
      {beyondSmall.c_str(), limitConfig(32), formatCompilerMessage(249, "ones", 200000000u, waveMemory)},
      {beyondMemory.c_str(), limitConfig(16), formatCompilerMessage(249, "ones", 1073741824u, waveMemory)},
      {beyondMemory.c_str(), limitConfig(32), formatCompilerMessage(249, "ones", 1073741824u, waveMemory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " for device code " + std::to_string(c.config.deviceCode));
    EXPECT_EXIT(refuseWithin(c.config, c.program, c.refusal), ::testing::ExitedWithCode(0), "");
  }
}

// An image of 4096 bytes holds 2048 samples of 16 bits: waveforms up to that size compile
// exactly as with the instrument's own limit, one sample more is refused.
TEST(ImageSize, WaveformsThatFitCompileAsWithoutTheLimit) {
  struct Case {
    std::int32_t code;
    const char* program;
    std::string refusal;  // empty: compiles as without the limit
  };
  const Case cases[] = {
      {1, "wave w = ones(2048);\nplayWave(w);\n", ""},
      {1, "wave w = ones(2049);\nplayWave(w);\n", formatCompilerMessage(248, "ones", 2049u, 2048u)},
      {16, "wave w = sine(2048, 0, 1);\nplayWave(w);\n", ""},
      {16, "wave w = sine(2049, 0, 1);\nplayWave(w);\n", formatCompilerMessage(248, "sine", 2049u, 2048u)},
      {16, "wave a = ones(1000);\nwave w = join(a, a, 48);\nplayWave(w);\n", ""},
      {16, "wave a = ones(1000);\nwave w = join(a, a, 49);\nplayWave(w);\n",
       formatCompilerMessage(248, "join", 2049u, 2048u)},
      // Two channels of one core: the waveform played holds both.
      {16, "wave a = ones(1024);\nplayWave(a, a);\n", ""},
      {16, "wave a = ones(1024);\nwave b = ones(1025);\nplayWave(a, b);\n",
       formatCompilerMessage(248, "interleave", 1025u, 1024u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    AWGCompilerConfig limited = limitConfig(c.code);
    limited.maxElfSize = 4096;
    const ImageOutcome outcome = compileForImage(limited, c.program);
    if (!c.refusal.empty()) {
      EXPECT_EQ(outcome.failure, "Compiler error while evaluating sequence");
      EXPECT_THAT(outcome.report, HasSubstr(c.refusal + "\n"));
      continue;
    }
    const ImageOutcome unlimited = compileForImage(limitConfig(c.code), c.program);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.report, unlimited.report);
    EXPECT_EQ(outcome.image, unlimited.image);
  }
}

// On codes 16 and 32 a waveform of up to 196608 samples is not refused early: one that fits
// compiles as it always did, and waveforms that fit alone but not together are refused as before,
// once played, with message 49.
TEST(ImageSize, WaveformsUpToTheWaveMemoryAreNotRefusedEarly) {
  struct Case {
    std::int32_t code;
    const char* program;
    std::string refusal;  // empty: compiles
  };
  const std::string together = "Compiler Error (line: 4): " + getCompilerMessage(49);
  const Case cases[] = {
      {16, "wave w = ones(196608);\nplayWave(w);\n", ""},
      {32, "wave w = placeholder(196608);\nplayWave(w);\n", ""},
      // Padded to 196608 samples by the wave table.
      {32, "wave w = ones(196593);\nplayWave(w);\n", ""},
      {16, "wave w = ones(98304);\nplayWave(w, w);\n", ""},
      {16, "wave a = ones(100000);\nwave b = zeros(100000);\nplayWave(a);\nplayWave(b);\n", together},
      {32, "wave a = ones(100000);\nwave b = zeros(100000);\nplayWave(a);\nplayWave(b);\n", together},
      {16, "wave w = ones(196609);\nplayWave(w);\n",
       "Compiler Error (line: 1): " + formatCompilerMessage(249, "ones", 196609u, 196608u)},
      {16, "wave w = ones(98305);\nplayWave(w, w);\n",
       "Compiler Error (line: 2): " + formatCompilerMessage(249, "interleave", 98305u, 98304u)},
      {32, "wave a = ones(98304);\nwave w = join(a, a, 1);\nplayWave(w);\n",
       "Compiler Error (line: 2): " + formatCompilerMessage(249, "join", 196609u, 196608u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " for device code " + std::to_string(c.code));
    const ImageOutcome outcome = compileForImage(limitConfig(c.code), c.program);
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome.failure, "");
      EXPECT_FALSE(outcome.image.empty());
      continue;
    }
    EXPECT_NE(outcome.failure, "");
    EXPECT_THAT(outcome.report, HasSubstr(c.refusal + "\n"));
  }
}

}  // namespace
}  // namespace orvane::sequencer::testing
