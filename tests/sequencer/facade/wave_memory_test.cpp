// Where the waveforms of an image land: every waveform section lies inside the wave memory of the
// device the image is for. Codes 16 and 32 play out of a wave memory of 0x60000 bytes that holds
// each waveform as a segment of its own from address 0 on; a program whose waveforms, placed on
// the pages the allocation aligns them to, would end past it is refused with what it needs, never
// written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_device_props.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::orvane::testing::TempDirectory;
using ::orvane::testing::thrownMessage;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr std::uint64_t kWaveMemory = 0x60000;

// A waveform section of an image: where it starts in wave memory and the bytes it takes.
struct Placed {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << "[0x" << std::hex << p.start << ", 0x" << p.start + p.size << ")" << std::dec;
}

// A compilation and, when it wrote one, the waveform sections of its image in address order.
struct Compiled {
  std::string failure;  // empty when the image was written
  std::string report;
  std::vector<Placed> waveforms;
};

class WaveMemory : public ::testing::Test {
 protected:
  Compiled compile(const AWGCompilerConfig& config, const std::string& program) {
    AWGCompiler compiler(config);
    Compiled result;
    const std::string path = (dir.path() / "prog.elf").string();
    std::filesystem::remove(path);
    result.failure = thrownMessage<VQAWGCompilerException>([&] {
      compiler.compileString(program);
      compiler.writeElf(path);
    });
    result.report = compiler.messageReport();
    if (result.failure != "(nothing thrown)") {
      EXPECT_FALSE(std::filesystem::exists(path)) << "a refused program wrote an image";
      return result;
    }
    result.failure.clear();
    ElfReader image;
    image.open(path);
    for (const ElfSection& s : image.sections()) {
      if (!s.name.starts_with(".wf_")) continue;
      result.waveforms.push_back({std::uint64_t{s.address} - config.elfBaseAddress, s.size});
    }
    std::sort(result.waveforms.begin(), result.waveforms.end(),
              [](const Placed& a, const Placed& b) { return a.start < b.start; });
    return result;
  }

  TempDirectory dir;
};

// `count` placeholders of `length` samples, each played.
std::string placeholders(int count, std::uint64_t length) {
  std::string program;
  for (int i = 0; i < count; ++i) {
    const std::string name = "w" + std::to_string(i);
    program += "wave " + name + " = placeholder(" + std::to_string(length) + ");\nplayWave(" + name + ");\n";
  }
  return program;
}

// Waveforms start at the bottom of the wave memory, with no table in front of them; programs that
// fill it exactly compile and end at its top.
TEST_F(WaveMemory, WaveformsStartAtTheBottomAndExactlyFullProgramsEndAtTheTop) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<Placed> placed;
  };
  const Case cases[] = {
      {"ones(64)", "wave w = ones(64);\nplayWave(w);\n", {{0, 128}}},
      {"placeholder(196608)", placeholders(1, 196608), {{0, kWaveMemory}}},
      {"three placeholder(65536)", placeholders(3, 65536), {{0, 0x20000}, {0x20000, 0x20000}, {0x40000, 0x20000}}},
      // Below a page each, packed behind one another.
      {"two ones(32)", "wave a = ones(32);\nwave b = ones(48);\nplayWave(a);\nplayWave(b);\n", {{0, 64}, {64, 96}}},
  };
  for (const std::int32_t code : {16, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " for device code " + std::to_string(code));
      const Compiled compiled = compile(compilerConfigFor(awgDevicePropsOfCode(code)), c.program);
      EXPECT_EQ(compiled.failure, "");
      EXPECT_EQ(compiled.report, "");
      EXPECT_THAT(compiled.waveforms, ElementsAreArray(c.placed));
    }
  }
}

// Waveforms that fit by their sizes but not as the allocation places them, a waveform above a page
// on a page of its own, are refused with the bytes they need; those whose sizes alone exceed the
// memory as not fitting.
TEST_F(WaveMemory, ProgramsWhosePlacedWaveformsEndPastTheMemoryAreRefused) {
  struct Case {
    const char* name;
    std::string program;
    std::string refusal;
  };
  const std::string notFitting = getCompilerMessage(49);
  const Case cases[] = {
      // 391,040 bytes; each of 4160 bytes starts a page pair of its own: the last ends at 766,016.
      {"94 x placeholder(2080)", placeholders(94, 2080), formatCompilerMessage(250, 766016u, kWaveMemory)},
      // 328,960 bytes; each of 8224 bytes (8256 placed) takes three pages.
      {"40 x placeholder(4097)", placeholders(40, 4097), formatCompilerMessage(250, 487488u, kWaveMemory)},
      {"placeholder(196608) and a page", placeholders(1, 196608) + "wave b = ones(32);\nplayWave(b);\n",
       notFitting},
      {"four placeholder(65536)", placeholders(4, 65536), notFitting},
  };
  for (const std::int32_t code : {16, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " for device code " + std::to_string(code));
      const Compiled compiled = compile(compilerConfigFor(awgDevicePropsOfCode(code)), c.program);
      EXPECT_EQ(compiled.failure, "Error updating waveforms");
      EXPECT_THAT(compiled.report, HasSubstr("): " + c.refusal + "\n"));
    }
  }
}

// A sweep over devices and mixes of waveform lengths, around what each device's memory holds:
// every image written holds its waveforms inside that memory, without overlap, and everything
// else is refused with a message that says why. Codes other than 16 and 32 take images up to
// 64 KiB here, to keep the images small; their memory is then as large as the image.
TEST_F(WaveMemory, EveryWaveformOfEveryImageLiesInsideItsDevicesMemory) {
  constexpr std::uint64_t kSmallImage = 0x10000;
  std::map<std::string, int> outcomes;
  for (const std::int32_t code : {1, 2, 4, 16, 32}) {
    AWGCompilerConfig config = compilerConfigFor(awgDevicePropsOfCode(code));
    const bool cacheOnly = code == 16 || code == 32;
    if (!cacheOnly) config.maxElfSize = kSmallImage;
    const std::uint64_t memory = cacheOnly ? kWaveMemory : kSmallImage;
    const std::uint64_t samples = memory / 2;
    for (const int count : {1, 2, 3, 5, 8, 13, 40}) {
      for (const std::int64_t offset : {-64, -16, 0, 16, 48, 2080, 4097}) {
        const std::int64_t length = static_cast<std::int64_t>(samples / count) + offset;
        if (length < 32) continue;
        const std::string program = placeholders(count, static_cast<std::uint64_t>(length));
        SCOPED_TRACE(std::to_string(count) + " x placeholder(" + std::to_string(length) + ") for device code " +
                     std::to_string(code));
        const Compiled compiled = compile(config, program);
        if (!compiled.failure.empty()) {
          // Messages 248 to 251 say what is too large to fit into what; 49 that waveforms do not fit.
          EXPECT_TRUE(compiled.report.find(getCompilerMessage(49)) != std::string::npos ||
                      compiled.report.find("too large to fit into") != std::string::npos)
              << compiled.report;
          ++outcomes["refused"];
          continue;
        }
        ASSERT_EQ(compiled.waveforms.size(), static_cast<std::size_t>(count));
        std::uint64_t end = 0;
        for (const Placed& p : compiled.waveforms) {
          EXPECT_GE(p.start, end) << p << " overlaps the waveform before it";
          end = p.start + p.size;
          EXPECT_LE(end, memory) << p << " ends past the wave memory";
        }
        ++outcomes["written"];
      }
    }
  }
  EXPECT_GT(outcomes["written"], 0);
  EXPECT_GT(outcomes["refused"], 0);
}

}  // namespace
}  // namespace orvane::sequencer::testing
