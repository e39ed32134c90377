#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/command_output.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "sequencer/elf/elf_exception.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/elf/elf_writer.hpp"

using orvane::testing::TempDirectory;

namespace orvane::sequencer::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ElfTest : public ::testing::Test {
 protected:
  // An image of three data sections, one of them empty, with entry 0x40.
  fs::path writeSample(const std::string& name = "image.elf") {
    ElfWriter writer(3);
    writer.setEntry(0x40);
    const std::string format = "3";
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    writer.addSection(".format", format.data(), 1);
    writer.addSection(".data", data.data(), static_cast<std::uint32_t>(data.size()));
    writer.addSection(".empty", nullptr, 0);
    const fs::path path = dir / name;
    EXPECT_TRUE(writer.save(path));
    return path;
  }

  std::string failureOf(const fs::path& path) {
    try {
      ElfReader reader;
      reader.open(path.string());
    } catch (const ElfException& e) {
      return e.what();
    }
    return {};
  }

  static std::string probeFailureOf(const fs::path& path) {
    try {
      probeElfSection(path.string(), ".data", 64);
    } catch (const ElfException& e) {
      return e.what();
    }
    return {};
  }

  TempDirectory scratch;
  fs::path dir = scratch.path();
};

TEST_F(ElfTest, BinutilsAndPyelftoolsReadTheWrittenImage) {
  const fs::path path = writeSample();
  EXPECT_EQ(orvane::testing::commandOutput("readelf -a -W '" + path.string() + "' 2>&1 >/dev/null"), "");
  const std::string header = orvane::testing::commandOutput("readelf -h -W '" + path.string() + "'");
  EXPECT_THAT(header, HasSubstr("ELF32"));
  EXPECT_THAT(header, HasSubstr("little endian"));
  EXPECT_THAT(header, HasSubstr("DYN (Shared object file)"));
  EXPECT_THAT(header, HasSubstr("Entry point address:               0x40"));
  EXPECT_THAT(orvane::testing::commandOutput("objdump -h '" + path.string() + "'"), HasSubstr(".format"));

  const std::string listed = orvane::testing::commandOutput(std::string("/usr/bin/python3 ") + ORVANE_ELF_CHECK_SCRIPT + " '" + path.string() + "'");
  EXPECT_EQ(listed,
            "32 True ET_DYN EM_NONE 64 1\n"
            " SHT_NULL 0 0 0 0 \n"
            ".shstrtab SHT_STRTAB 0 0 1 32 002e736873747274616200" "2e666f726d6174002e64617461002e656d70747900\n"
            ".format SHT_PROGBITS 0 0 4 1 33\n"
            ".data SHT_PROGBITS 0 0 4 9 010203040506070809\n"
            ".empty SHT_PROGBITS 0 0 4 0 \n");
}

TEST_F(ElfTest, TheReaderFindsSectionsByExactName) {
  const fs::path path = writeSample();
  const fs::path other = writeSample("other.elf");
  EXPECT_TRUE(isElfFile(path));
  // One reader loads again and again.
  ElfReader reader;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    reader.open(other.string());
    reader.open(path.string());
    EXPECT_EQ(std::string(reader.image().begin(), reader.image().end()), slurp(path));
    EXPECT_EQ(reader.section(".data").data, std::string("\1\2\3\4\5\6\7\x08\x09"));
    EXPECT_EQ(reader.section(".format").alignment, 4u);
    EXPECT_EQ(reader.section(".empty").data.size(), 0u);
    for (const char* missing : {".dat", ".DATA", ".data2", ".format "}) {
      SCOPED_TRACE(missing);
      try {
        (void)reader.section(missing);
        ADD_FAILURE();
      } catch (const ElfException& e) {
        EXPECT_EQ(std::string(e.what()), std::string("ELF Exception: section '") + missing + "' not found");
      }
    }
  }
  // A failed load leaves no image behind.
  EXPECT_THROW(reader.open((dir / "missing.elf").string()), ElfException);
  EXPECT_TRUE(reader.image().empty());
  EXPECT_TRUE(reader.sections().empty());
}

TEST_F(ElfTest, TheStreamSaveWritesTheSameBytes) {
  const fs::path path = writeSample();
  ElfWriter writer(3);
  writer.setEntry(0x40);
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  writer.addSection(".format", "3", 1);
  writer.addSection(".data", data.data(), static_cast<std::uint32_t>(data.size()));
  writer.addSection(".empty", nullptr, 0);
  std::ostringstream out;
  ASSERT_TRUE(writer.save(out));
  EXPECT_EQ(out.str(), slurp(path));
  EXPECT_EQ(writer.imageSize(), out.str().size());

  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  EXPECT_FALSE(writer.save(failed));
  EXPECT_FALSE(writer.save(dir / "missing-folder" / "image.elf"));
}

TEST_F(ElfTest, BadFilesGiveTheirTexts) {
  const fs::path image = writeSample();
  const std::string bytes = slurp(image);
  std::ofstream(dir / "text.elf") << "not an image\n";
  std::ofstream(dir / "empty.elf");
  std::ofstream(dir / "short.elf", std::ios::binary) << bytes.substr(0, 30);
  const std::string invalid = "ELF Exception: '";
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir / "text.elf", invalid + (dir / "text.elf").string() + "' is not a valid ELF file"},
      {dir / "empty.elf", invalid + (dir / "empty.elf").string() + "' is not a valid ELF file"},
      {dir / "missing.elf", invalid + (dir / "missing.elf").string() + "' is not a valid ELF file"},
      {"/proc/self/exe", "ELF Exception: Unsupported binary file format\n"},
      {dir / "short.elf", "ELF Exception: Unsupported binary file format\n"},
      {dir, invalid + dir.string() + "' is not a valid ELF file"},
      {"/dev/zero", "ELF Exception: '/dev/zero' is not a valid ELF file"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(failureOf(path), text);
    EXPECT_EQ(probeFailureOf(path), text);
  }
  EXPECT_STREQ(ElfException("").what(), "ELF Exception");
}

TEST_F(ElfTest, ACutShortImageLosesTheSectionsBeyondItsEnd) {
  const std::string bytes = slurp(writeSample());
  // Every prefix from the header on either loads or fails with an ElfException; the probe of a
  // section finds what the reader finds.
  for (std::size_t size = 52; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    const fs::path cut = dir / "cut.elf";
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, size);
    std::string read = "failed";
    try {
      ElfReader reader;
      reader.open(cut.string());
      read = std::string(reader.section(".data").data);
      EXPECT_EQ(read.size(), 9u);
    } catch (const ElfException&) {
    }
    std::string probed = "failed";
    try {
      const ElfSectionProbe probe = probeElfSection(cut.string(), ".data", 64);
      if (probe.found) probed = probe.data;
    } catch (const ElfException&) {
    }
    EXPECT_EQ(probed, read);
  }
}

TEST_F(ElfTest, AProbeReadsOneSectionAndItsBytesOnlyUpToItsLimit) {
  const fs::path path = writeSample();
  ElfReader reader;
  reader.open(path.string());
  const struct {
    const char* name;
    std::size_t maxBytes;
    bool found;
    std::uint64_t size;
    std::string data;
  } cases[] = {
      {".data", 64, true, 9, "\1\2\3\4\5\6\7\x08\x09"},
      {".data", 9, true, 9, "\1\2\3\4\5\6\7\x08\x09"},
      {".data", 8, true, 9, ""},
      {".format", 64, true, 1, "3"},
      {".empty", 0, true, 0, ""},
      {".dat", 64, false, 0, ""},
      {".DATA", 64, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.maxBytes));
    const ElfSectionProbe probe = probeElfSection(path.string(), c.name, c.maxBytes);
    EXPECT_EQ(probe.found, c.found);
    EXPECT_EQ(probe.size, c.size);
    EXPECT_EQ(probe.data, c.data);
    if (c.found && probe.data.size() == probe.size) {
      EXPECT_EQ(probe.data, reader.section(c.name).data);
    }
  }
}

TEST_F(ElfTest, SegmentsCoverTheirSectionsAndPlaceholdersTakeNoFileSpace) {
  ElfWriter writer(2);
  writer.setEntry(0x1000);
  const std::vector<std::uint8_t> wave(256, 0xAB);
  const std::vector<std::uint8_t> gap(128, 0);
  const std::size_t absolute = writer.addSegment(4, 0x4000 - 128, 64);
  writer.addSegmentSection(absolute, ".dd_a", 1, 2, 0x4000 - 128, 64, gap.data(), 128);
  writer.addSegmentSection(absolute, ".wf_a", 1, 2, 0x4000, 64, wave.data(), 256);
  const std::size_t mapped = writer.addSegment(4, 0x8000, 64);
  writer.addSegmentSection(mapped, ".wf_p", 8, 2, 0x8000, 64, nullptr, 4096);
  writer.addTextSection({0x11223344, 0x55667788});
  writer.addSection(".version_bin", "abcdefghijklmnop", 16);
  const fs::path path = dir / "program.elf";
  ASSERT_TRUE(writer.save(path));
  // The layout alone tells the size the image is written with; placeholders add nothing.
  EXPECT_EQ(writer.imageSize(), fs::file_size(path));

  EXPECT_EQ(orvane::testing::commandOutput("readelf -a -W '" + path.string() + "' 2>&1 >/dev/null"), "");
  EXPECT_THAT(orvane::testing::commandOutput("objdump -h '" + path.string() + "'"), HasSubstr(".wf_p"));
  const std::string listed =
      orvane::testing::commandOutput(std::string("/usr/bin/python3 ") + ORVANE_ELF_CHECK_SCRIPT + " --segments '" + path.string() + "'");
  EXPECT_EQ(listed,
            "PT_LOAD 4 16256 16256 64 384 384 .dd_a .wf_a\n"
            "PT_LOAD 4 32768 32768 64 0 4096 .wf_p\n"
            "PT_LOAD 5 4096 4096 64 8 8 .text\n");

  ElfReader reader;
  reader.open(path.string());
  EXPECT_EQ(reader.section(".text").data, std::string("\x44\x33\x22\x11\x88\x77\x66\x55"));
  EXPECT_EQ(reader.section(".text").flags, 6u);
  EXPECT_EQ(reader.section(".text").address, 0x1000u);
  EXPECT_EQ(reader.section(".wf_p").data.size(), 0u);
  EXPECT_EQ(reader.section(".version_bin").data.size(), 16u);
}

}  // namespace
}  // namespace orvane::sequencer::testing
