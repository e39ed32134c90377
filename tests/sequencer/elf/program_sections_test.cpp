#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/testing/command_output.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "sequencer/elf/elf_reader.hpp"
#include "sequencer/elf/elf_writer.hpp"
#include "sequencer/elf/program_sections.hpp"

using orvane::testing::TempDirectory;

namespace orvane::sequencer::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A program image of code and descriptive sections, written to a file and read back by the
// binutils and by pyelftools.
class ProgramSectionsTest : public ::testing::Test {
 protected:
  ProgramSectionsTest() {
    program.outputName = "/tmp/out/prog.elf";
    program.sourceText = "const a = 1;\nwaitWave();\n";
    program.listing = "  addi r1, r0, 1\n  halt\n";
    program.lineNumbers = {0, 0, 1, 1, 1, 1, 2, 2};
    program.nodes = {0x1000, 1};
    program.channels = {3, 1};
    program.waveformsJson = "{\"waveforms\":[]}";
    program.compilerRevision = 0x17020123;
    program.minBitstreamRevision = 42;
  }

  // Writes the image and returns what the checker prints; readelf must stay silent on errors.
  std::string write(const std::string& flags = "") {
    ElfWriter writer(2);
    writer.setEntry(0x400);
    writer.addTextSection({0x12345678, 0x9abcdef0});
    writeProgramSections(writer, program);
    EXPECT_TRUE(writer.save(path));
    EXPECT_EQ(orvane::testing::commandOutput("readelf -a -W '" + path.string() + "' 2>&1 >/dev/null"), "");
    EXPECT_THAT(orvane::testing::commandOutput("objdump -h '" + path.string() + "'"), HasSubstr(".version_bin"));
    return orvane::testing::commandOutput(std::string("/usr/bin/python3 ") + ORVANE_PROGRAM_SECTIONS_SCRIPT + " " + flags + " '" +
               path.string() + "'");
  }

  TempDirectory scratch;
  fs::path path = scratch.path() / "image.elf";
  ProgramDescription program;
};

TEST_F(ProgramSectionsTest, PlainImageHoldsEverySectionInOrder) {
  EXPECT_EQ(write(),
            ".shstrtab .text .filename .c .asm .linenr .nodes .channels .timing .waveforms .arguments "
            ".version_json .version_bin\n"
            ".c 'const a = 1;\\nwaitWave();\\n'\n"
            ".asm '  addi r1, r0, 1\\n  halt\\n'\n"
            ".arguments {\"destination\": \"/tmp/out/prog.elf\", \"waves\": \"\"}\n"
            ".version_json {\"compiler\": \"386007331\", \"target\": \"ostrand\", \"bitstream\": \"42\"}\n"
            ".version_bin 386007331 1920234351 42 0 ostr\n");
  ElfReader reader;
  reader.open(path.string());
  EXPECT_EQ(reader.section(".filename").data, "prog.elf");
  EXPECT_EQ(reader.section(".linenr").data.size(), 32u);
  EXPECT_EQ(reader.section(".channels").data, std::string("\x03\0\0\0\x01\0\0\0", 8));
  EXPECT_TRUE(reader.section(".timing").data.empty());
}

TEST_F(ProgramSectionsTest, CompressedSourcesInflateAndOptionalMembersAppear) {
  program.compressSourceSections = true;
  program.sourceFileName = "dir/prog.wvk";
  program.waveformPaths = {"a.csv", "sub/b.csv"};
  program.deviceCode = 16;
  program.externalTriggerMode = 2;
  program.requiredOptions = {"RT", "MF"};
  program.requiredSampleRate = 2.4e9f;
  program.timingReport = "{\"t\":\"1\"}\n";
  EXPECT_EQ(write("--compressed"),
            ".shstrtab .text .filename .c .asm .linenr .nodes .channels .required_sample_rate .timing .waveforms "
            ".arguments .version_json .version_bin\n"
            ".c 'const a = 1;\\nwaitWave();\\n'\n"
            ".asm '  addi r1, r0, 1\\n  halt\\n'\n"
            ".arguments {\"destination\": \"/tmp/out/prog.elf\", \"source\": \"dir/prog.wvk\", \"waves\": "
            "[\"a.csv\", \"sub/b.csv\"]}\n"
            ".version_json {\"compiler\": \"386007331\", \"target\": \"tavrish\", \"bitstream\": \"42\", "
            "\"external_triggering\": \"tsync\", \"required_options\": [\"MF\", \"RT\"]}\n"
            ".version_bin 386007331 1920360820 42 0 tavr\n"
            ".required_sample_rate 2400000000.0\n");
}

// The descriptive sections an image holds are those of the list that the bound of waveform files
// reckons with, in its order: every image those it holds always, and an image of a program that
// needs one of the others that one as well.
TEST_F(ProgramSectionsTest, TheImageHoldsTheListedSectionsInTheirOrder) {
  for (const bool withRate : {false, true}) {
    SCOPED_TRACE(withRate ? "with a required sample rate" : "without");
    if (withRate) program.requiredSampleRate = 1.8e9f;
    std::string expected = std::string(kSectionNameTableName) + " " + std::string(kTextSectionName);
    for (const ProgramSectionKind& kind : kProgramSections) {
      if (kind.always || withRate) expected += " " + std::string(kind.name);
    }
    const std::string printed = write();
    EXPECT_EQ(printed.substr(0, printed.find('\n')), expected);
  }
}

// What the writer puts into ".version_bin" is what a loader decodes from the image's bytes.
TEST_F(ProgramSectionsTest, TheVersionRecordDecodesAsItWasWritten) {
  program.deviceCode = 8;
  write();
  ElfReader reader;
  reader.open(path.string());
  const std::optional<VersionRecord> record = decodeVersionRecord(reader.section(".version_bin").data);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->compilerRevision, 0x17020123u);
  EXPECT_EQ(record->targetTag, versionTag(8));
  EXPECT_EQ(record->targetTag, 0x72766174u);  // "tavr"
  EXPECT_EQ(record->minBitstreamRevision, 42u);
  EXPECT_EQ(record->reserved, 0u);
}

TEST(ProgramSectionsVersionRecord, OnlyFourWholeWordsMakeARecord) {
  const std::string words("\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\x80", 16);
  const struct {
    std::string bytes;
    bool decodes;
  } cases[] = {
      {words, true}, {words + "xyz", true}, {words.substr(0, 15), false}, {words + words, false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(decodeVersionRecord(c.bytes).has_value(), c.decodes);
  }
  const std::optional<VersionRecord> record = decodeVersionRecord(words);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->compilerRevision, 1u);
  EXPECT_EQ(record->targetTag, 2u);
  EXPECT_EQ(record->minBitstreamRevision, 3u);
  EXPECT_EQ(record->reserved, 0x80000004u);
}

TEST(ProgramSectionsJson, SlashesAndBackslashesAreEscapedAndATrailingSeparatorNamesTheFolder) {
  ProgramDescription program;
  program.outputName = "C:\\out/";
  EXPECT_EQ(programArgumentsJson(program), "{\"destination\":\"C:\\\\out\\/\",\"waves\":\"\"}\n");
  program.deviceCode = 2;
  program.externalTriggerMode = 1;
  EXPECT_EQ(programVersionJson(program), "{\"compiler\":\"0\",\"target\":\"pelmar\",\"bitstream\":\"0\","
                                         "\"external_triggering\":\"dio\"}\n");
  ElfWriter writer(2);
  writeProgramSections(writer, program);
  const TempDirectory scratch;
  const fs::path file = scratch.path() / "image.elf";
  ASSERT_TRUE(writer.save(file));
  ElfReader reader;
  reader.open(file.string());
  EXPECT_EQ(reader.section(".filename").data, ".");
}

TEST(ProgramSectionsCompression, IsOneZlibStreamAcrossSeveralOutputSteps) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += std::to_string(i * 7919 % 100003) + ",";
  const auto bytes = compressSection(text, "out.elf");
  ASSERT_GT(bytes.size(), 32768u);
  EXPECT_EQ(bytes[0], 0x78);
  EXPECT_EQ(bytes[1], 0xda);
}

}  // namespace
}  // namespace orvane::sequencer::testing
