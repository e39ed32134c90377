// A waveform whose samples alone exceed the largest image the instrument takes, or the wave
// memory of a device that plays only out of it, can never be played: the compilation refuses it,
// naming it, its length and the bound, before its samples are made. The waveforms a program plays
// must also fit into the instrument's memory together, and the image written must be one the
// instrument takes; each refusal names the sizes. Everything that fits compiles as it always did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "bounded_memory.hpp"
#include "device/device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_device_props.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::orvane::testing::TempDirectory;
using ::orvane::testing::thrownMessage;
using ::testing::HasSubstr;

// The failure text of compiling `program` and writing its image (empty when both succeeded), the
// message report and the image.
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
    std::ostringstream image;
    outcome.failure = thrownMessage<VQAWGCompilerException>([&] { compiler.writeElf(image, "prog"); });
    if (outcome.failure == "(nothing thrown)") {
      outcome.failure.clear();
      outcome.image = image.str();
    }
  }
  outcome.report = compiler.messageReport();
  return outcome;
}

// Compiles `program` for `config` in a child process of bounded memory (exitWithinMemory), where
// it must fail with `failure` and with `line` in its report. An allocation of what the refusal
// stands for fails instead (or the image written is too large), and so does the child.
[[noreturn]] void refuseWithin(const AWGCompilerConfig& config, const std::string& program, const std::string& failure,
                               const std::string& line) {
  exitWithinMemory([&] {
    const ImageOutcome outcome = compileForImage(config, program);
    std::cerr << "failure: " << outcome.failure << "\nreport:\n"
              << outcome.report << "image of " << outcome.image.size() << " bytes\n";
    return outcome.failure == failure && outcome.report.find(line + "\n") != std::string::npos;
  });
}

// A waveform refused on the first line while the program is evaluated.
[[noreturn]] void refuseWithin(const AWGCompilerConfig& config, const std::string& program,
                               const std::string& refusal) {
  refuseWithin(config, program, "Compiler error while evaluating sequence", "Compiler Error (line: 1): " + refusal);
}

// The text of message `code` up to its first placeholder.
std::string textBefore(std::int32_t code) {
  const std::string& text = getCompilerMessage(code);
  return text.substr(0, text.find('%'));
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

// An image of 16384 bytes holds 8192 samples of 16 bits: one sample more is refused before it is
// made. Up to that the waveforms, with the waveform table in front of them on code 1 (code 16
// has none), must fit into the 16384 bytes of the instrument's memory, and the image with
// everything else it holds must fit too; what fits compiles exactly as with the instrument's own
// limit.
TEST(ImageSize, WaveformsThatFitCompileAsWithoutTheLimit) {
  enum class Outcome { compiles, imageTooLarge, refused };
  struct Case {
    std::int32_t code;
    const char* program;
    Outcome outcome;
    std::string refusal;  // of a refused program
  };
  constexpr std::uint64_t kLimit = 16384;
  // The table takes a page in front of the waveforms.
  const std::string memory = formatCompilerMessage(250, 4096 + kLimit, kLimit);
  const Case cases[] = {
      {1, "wave w = ones(4096);\nplayWave(w);\n", Outcome::compiles, ""},
      // Table and waveform fill the memory; the image holds more than the waveform.
      {1, "wave w = ones(6144);\nplayWave(w);\n", Outcome::imageTooLarge, ""},
      {1, "wave w = ones(8192);\nplayWave(w);\n", Outcome::refused, memory},
      {1, "wave w = ones(8193);\nplayWave(w);\n", Outcome::refused, formatCompilerMessage(248, "ones", 8193u, 8192u)},
      {16, "wave w = sine(4096, 0, 1);\nplayWave(w);\n", Outcome::compiles, ""},
      // The waveform fills the memory; the image holds more than the waveform.
      {16, "wave w = sine(8192, 0, 1);\nplayWave(w);\n", Outcome::imageTooLarge, ""},
      {16, "wave w = sine(8193, 0, 1);\nplayWave(w);\n", Outcome::refused,
       formatCompilerMessage(248, "sine", 8193u, 8192u)},
      {16, "wave a = ones(2000);\nwave w = join(a, a, 96);\nplayWave(w);\n", Outcome::compiles, ""},
      {16, "wave a = ones(4000);\nwave w = join(a, a, 192);\nplayWave(w);\n", Outcome::imageTooLarge, ""},
      {16, "wave a = ones(4000);\nwave w = join(a, a, 193);\nplayWave(w);\n", Outcome::refused,
       formatCompilerMessage(248, "join", 8193u, 8192u)},
      // Two channels of one core: the waveform played holds both.
      {16, "wave a = ones(2048);\nplayWave(a, a);\n", Outcome::compiles, ""},
      {16, "wave a = ones(4096);\nplayWave(a, a);\n", Outcome::imageTooLarge, ""},
      {16, "wave a = ones(4096);\nwave b = ones(32);\nplayWave(a, a);\nplayWave(b);\n", Outcome::refused,
       getCompilerMessage(49)},
      {16, "wave a = ones(4096);\nwave b = ones(4097);\nplayWave(a, b);\n", Outcome::refused,
       formatCompilerMessage(248, "interleave", 4097u, 4096u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    AWGCompilerConfig limited = limitConfig(c.code);
    limited.maxElfSize = kLimit;
    const ImageOutcome outcome = compileForImage(limited, c.program);
    const ImageOutcome unlimited = compileForImage(limitConfig(c.code), c.program);
    switch (c.outcome) {
      case Outcome::compiles:
        EXPECT_EQ(outcome.failure, "");
        EXPECT_EQ(outcome.report, unlimited.report);
        EXPECT_EQ(outcome.image, unlimited.image);
        EXPECT_LE(outcome.image.size(), kLimit);
        break;
      case Outcome::imageTooLarge: {
        const std::string refusal = formatCompilerMessage(251, unlimited.image.size(), kLimit);
        EXPECT_GT(unlimited.image.size(), kLimit);
        EXPECT_EQ(outcome.failure, refusal);
        EXPECT_THAT(outcome.report, HasSubstr("Compiler Error: " + refusal + "\n"));
        EXPECT_EQ(outcome.image, "");
        break;
      }
      case Outcome::refused:
        EXPECT_NE(outcome.failure, "");
        EXPECT_THAT(outcome.report, HasSubstr(c.refusal + "\n"));
        EXPECT_EQ(outcome.image, "");
        break;
    }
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

// Each waveform fits, but not all of them together: the compilation refuses them with the bytes
// they need, waveform table included, and the bytes of the instrument's memory. Placeholders cost
// no samples, so only what the compilation makes of them counts: written out, four of them on
// code 1 would take 1 GiB of image and place the fourth at an address past the top of the
// address range; on code 2 they take no space in the image at all.
TEST(ImageSize, WaveformsThatFitAloneButNotTogetherAreRefusedWithTheirSizes) {
  struct Case {
    std::int32_t code;
    DeviceType type;
    int waveforms;
    std::string refusal;
  };
  const std::uint64_t page = 4096;
  const std::uint64_t wave = 268435456;  // 2^27 samples of 16 bits
  const Case cases[] = {
      {1, DeviceType(), 2, formatCompilerMessage(250, page + 2 * wave, wave)},
      {1, DeviceType(), 4, formatCompilerMessage(250, page + 4 * wave, wave)},
      {4, DeviceType(), 2, formatCompilerMessage(250, page + 2 * wave, wave)},
      {2, DeviceType(), 3, formatCompilerMessage(250, 3 * wave, wave)},
  };
  for (const Case& c : cases) {
    std::string program;
    for (int i = 0; i < c.waveforms; ++i) {
      const std::string name = "w" + std::to_string(i);
      program += "wave " + name + " = placeholder(134217728);\nplayWave(" + name + ");\n";
    }
    SCOPED_TRACE(program + "for device code " + std::to_string(c.code));
    const std::string line = "Compiler Error (line: " + std::to_string(2 * c.waveforms) + "): " + c.refusal;
    EXPECT_EXIT(refuseWithin(limitConfig(c.code, c.type), program, "Error updating waveforms", line),
                ::testing::ExitedWithCode(0), "");
  }
  // The same three fit into the 2 GiB of a KORAX with the memory extension.
  const std::string three =
      "wave a = placeholder(134217728);\nplayWave(a);\nwave b = placeholder(134217728);\nplayWave(b);\n"
      "wave c = placeholder(134217728);\nplayWave(c);\n";
  const ImageOutcome extended = compileForImage(limitConfig(2, makeDeviceType("KORAX4", "ME")), three);
  EXPECT_EQ(extended.failure, "");
  EXPECT_FALSE(extended.image.empty());
}

// Whatever a program's waveforms take, the image written for an instrument is one its upload takes:
// whole 32-bit words, and no more bytes than the instrument's limit. Every length up to the
// largest a waveform may have is either written within the limit or refused with a message that
// names the sizes.
TEST(ImageSize, EveryImageWrittenPassesTheUploadSizeCheck) {
  constexpr std::uint64_t kLimit = 16384;
  // The source text and the listing are part of the image too.
  const std::string comment = "// " + std::string(3000, '-') + "\n";
  std::map<std::string, int> outcomes;
  for (const std::int32_t code : {1, 2, 4, 16}) {
    for (const std::string& prefix : {std::string(), comment}) {
      for (std::uint64_t length = 2048; length <= kLimit / 2; length += 512) {
        const std::string program = prefix + "wave w = ones(" + std::to_string(length) + ");\nplayWave(w);\n";
        SCOPED_TRACE("ones(" + std::to_string(length) + ") for device code " + std::to_string(code) +
                     (prefix.empty() ? "" : " after a long comment"));
        AWGCompilerConfig limited = limitConfig(code);
        limited.maxElfSize = kLimit;
        const ImageOutcome outcome = compileForImage(limited, program);
        if (outcome.failure.empty()) {
          EXPECT_LE(outcome.image.size(), kLimit);
          EXPECT_EQ(outcome.image.size() % 4, 0u);
          ++outcomes["written"];
        } else if (outcome.report.find(textBefore(250)) != std::string::npos) {
          ++outcomes["waveforms"];
        } else {
          EXPECT_THAT(outcome.failure, ::testing::StartsWith(textBefore(251)));
          ++outcomes["image"];
        }
      }
    }
  }
  // Each way out is taken.
  EXPECT_GT(outcomes["written"], 0);
  EXPECT_GT(outcomes["waveforms"], 0);
  EXPECT_GT(outcomes["image"], 0);
}

// An image larger than the limit is not written: the file keeps what it held, and the report says
// why with the image's size and the limit.
TEST(ImageSize, AnImageBeyondTheLimitLeavesTheFileAsItWas) {
  TempDirectory dir;
  const std::string path = (dir.path() / "prog.elf").string();
  std::ofstream(path, std::ios::binary) << "former image";
  const std::string program = "wave w = ones(8192);\nplayWave(w);\n";
  // The image records the name it is written under.
  const AWGCompilerConfig config = limitConfig(2);
  AWGCompiler unlimited(config);
  unlimited.compileString(program);
  std::ostringstream image;
  unlimited.writeElf(image, path);

  AWGCompilerConfig limited = limitConfig(2);
  limited.maxElfSize = 16384;
  AWGCompiler compiler(limited);
  compiler.compileString(program);
  const std::string refusal = formatCompilerMessage(251, image.str().size(), 16384u);
  EXPECT_EQ(thrownMessage<VQAWGCompilerException>([&] { compiler.writeElf(path); }), refusal);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "former image");
  EXPECT_EQ(compiler.messageReport(), "Compiler Error: " + refusal + "\n");
}

}  // namespace
}  // namespace orvane::sequencer::testing
