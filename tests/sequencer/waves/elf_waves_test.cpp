#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/testing/command_output.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/elf/elf_writer.hpp"
#include "sequencer/waves/elf_waves.hpp"
#include "sequencer/waves/raw_wave.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/wavetable.hpp"

using orvane::testing::TempDirectory;

namespace orvane::sequencer::testing {
namespace {

namespace fs = std::filesystem;

// Writes the waveform segments of a table into an image and lists its segments by pyelftools.
class ElfWavesTest : public ::testing::Test {
 protected:
  std::shared_ptr<Waveform> wave(Wavetable& table, const std::string& name, std::size_t samples,
                                 std::uint32_t address) {
    auto w = table.addGeneratedWaveform(name, Signal(std::vector<double>(samples, 0.5), 1), "f",
                                        {Value(static_cast<std::int32_t>(address))});
    w->markedForLoad = true;
    w->address = address;
    w->alignment = 64;
    return w;
  }

  std::string segments(ElfWriter& writer) {
    EXPECT_TRUE(writer.save(path));
    EXPECT_EQ(orvane::testing::commandOutput("readelf -a -W '" + path.string() + "' 2>&1 >/dev/null"), "");
    return orvane::testing::commandOutput(std::string("/usr/bin/python3 ") + ORVANE_ELF_CHECK_SCRIPT + " --segments '" + path.string() + "'");
  }

  TempDirectory scratch;
  fs::path path = scratch.path() / "image.elf";
};

TEST_F(ElfWavesTest, AbsolutePlacementFillsTheGapsInFrontOfEachWaveform) {
  const DeviceConstants constants = getDeviceConstants(1);
  const std::uint32_t a = 0x1000;
  const std::uint32_t b = a + 1024 + 256;
  Wavetable table(&constants, a - 128, 0, "");
  auto first = wave(table, "first", 500, a);
  auto second = wave(table, "second", 500, b);
  auto unmarked = wave(table, "unmarked", 500, b + 2048);
  unmarked->markedForLoad = false;
  table.setUsedWaveforms({second, unmarked, first});

  ElfWriter writer(2);
  writeWavesToElfAbsolute(table, SampleFormat::ostrand, writer);
  EXPECT_EQ(segments(writer),
            "PT_LOAD 4 3968 3968 64 1128 1128 .dd_first .wf_first\n"
            "PT_LOAD 4 5120 5120 64 1256 1256 .dd_second .wf_second\n");
}

TEST_F(ElfWavesTest, MappedPlacementWritesEveryUsedWaveformByIndexAndPlaceholdersTakeNoFileSpace) {
  const DeviceConstants constants = getDeviceConstants(2);
  Wavetable table(&constants, 0, 0, "");
  auto played = wave(table, "played", 64, 0x400);
  played->index = 1;
  auto unmarked = wave(table, "unmarked", 64, 0x800);
  unmarked->markedForLoad = false;
  unmarked->index = 2;
  Signal placeholder;
  placeholder.channels = 2;
  placeholder.channelMarkers.assign(2, 0);
  placeholder.placeholder = true;
  placeholder.length = 1024;
  auto reserved = table.addGeneratedWaveform("reserved", placeholder, "g", {Value(1)});
  reserved->address = 0x1000;
  reserved->alignment = 64;
  reserved->index = 0;
  table.setUsedWaveforms({played, unmarked, reserved});

  ElfWriter writer(2);
  writeWavesToElfMapped(table, SampleFormat::pelmar, writer);
  const std::string listed = segments(writer);
  EXPECT_THAT(listed, ::testing::StartsWith("PT_LOAD 4 4096 4096 64 0 4096 .wf_reserved\n"));
  EXPECT_THAT(listed, ::testing::HasSubstr("PT_LOAD 4 1024 1024 64 "));
  EXPECT_THAT(listed, ::testing::HasSubstr(".wf_unmarked"));
  ElfReader reader;
  reader.open(path.string());
  EXPECT_EQ(reader.section(".wf_reserved").type, 8u);
  EXPECT_EQ(reader.section(".wf_played").address, 0x400u);
}

}  // namespace
}  // namespace orvane::sequencer::testing
