#include "files/save_file_base.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

using testing::readFile;

TEST(SaveNames, NumberedNamesDecodeThenEscapeAndKeepEveryDigit) {
  struct Case {
    const char* name;
    std::uint64_t number;
    const char* file;
    const char* directory;
  };
  const Case cases[] = {
      {"dev8_demods_0_sample", 3, "dev8_demods_0_sample_00003.csv", "dev8_demods_0_sample_003"},
      {"a&b", 7, "a&amp;b_00007.csv", "a&amp;b_007"},
      {"x&#65;y", 7, "xAy_00007.csv", "xAy_007"},
      {"a<b", 7, "a&lt;b_00007.csv", "a&lt;b_007"},
      {"a&amp;b", 1, "a&amp;b_00001.csv", "a&amp;b_001"},
      {"sweep", 123456, "sweep_123456.csv", "sweep_123456"},
      {"sweep", 1000, "sweep_01000.csv", "sweep_1000"},
      {"", 0, "_00000.csv", "_000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.number));
    EXPECT_EQ(makeNumberedFileName(c.name, c.number, "csv"), c.file);
    EXPECT_EQ(makeNumberedDirectoryName(c.name, c.number), c.directory);
  }
}

TEST(SaveNames, NamesThatWouldLeaveTheirFolderAreRefused) {
  const std::string refused[] = {"a/b", "a\\b", "a&#47;b", "&#92;", ".", "..", "&#46;&#46;", "a&#10;b",
                                 std::string("a\0b", 3), "tab\there", "del\x7f"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_THAT(testing::thrownMessage<VQException>([&] { makeNumberedDirectoryName(name, 0); }),
                ::testing::StartsWith("Invalid save name '"));
    EXPECT_THAT(testing::thrownMessage<VQException>([&] { makeNumberedFileName(name, 0, "csv"); }),
                ::testing::StartsWith("Invalid save name '"));
  }
  EXPECT_EQ(makeNumberedDirectoryName("run.1", 0), "run.1_000");
  EXPECT_EQ(makeNumberedDirectoryName("my run", 2), "my run_002");
}

TEST(SaveNames, FlattenPathName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev8/imps/0/sample", "dev8_imps_0_sample"}, {"//a/b.c/", "a_b_c"}, {"", ""}, {"///", ""}, {"a", "a"}};
  for (const auto& [path, flat] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(flattenPathName(path), flat);
  }
}

TEST(SaveTemplates, SplitIntoHeaderAndLastLine) {
  struct Case {
    const char* text;
    const char* header;
    const char* line;
  };
  const Case cases[] = {
      {"", "", ""},
      {"only", "", "only\n"},
      {"only\n", "", "only\n"},
      {"a\nb\nc\n", "a\nb\n", "c\n"},
      {"a\nb\nlast", "a\nb\n", "last\n"},
      {"a\r\nb\r\n", "a\r\n", "b\r\n"},
      {"a\n\nb\n", "a\n\n", "b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const SaveTemplate parsed = parseSaveTemplate(c.text);
    EXPECT_EQ(parsed.header, c.header);
    EXPECT_EQ(parsed.line, c.line);
  }
}

TEST(SaveTemplates, MissingTemplateIsCreatedWithTheDefaultAndLogged) {
  TempDirectory temp;
  const std::string path = (temp.path() / "sub" / "template.txt").string();
  testing::LogCapture log;
  const SaveTemplate loaded = loadSaveTemplate("H1\r\nH2\r\nL\r\n", path, false);
  EXPECT_EQ(loaded.header, "H1\r\nH2\r\n");
  EXPECT_EQ(loaded.line, "L\r\n");
  EXPECT_EQ(readFile(path), "H1\r\nH2\r\nL\r\n");
  EXPECT_TRUE(log.contains(logging::status, "Creating default save template in " + path));
  EXPECT_EQ(testing::fileNames(temp.path() / "sub"), std::vector<std::string>{"template.txt"});

  // An existing template is read as it is, never replaced.
  std::ofstream(path) << "edited\n";
  log.clear();
  EXPECT_EQ(loadSaveTemplate("default\n", path, false).line, "edited\n");
  EXPECT_EQ(log.count(logging::status), 0u);
}

TEST(SaveTemplates, TemplateThatCannotBeCreatedFailsWithItsPath) {
  TempDirectory temp;
  std::ofstream(temp.path() / "plain") << "x";
  const std::string path = (temp.path() / "plain" / "template.txt").string();
  EXPECT_THAT(testing::thrownMessage<VQException>([&] { loadSaveTemplate("x\n", path, false); }),
              ::testing::HasSubstr("plain"));
  // The folder exists but the file cannot be made there: the template's own message.
  const std::string blocked = (temp.path() / "dir" / "t.txt").string();
  std::filesystem::create_directories(blocked);  // a folder where the file should be
  EXPECT_THAT(testing::thrownMessage<VQException>([&] { createDefaultSaveTemplate("x\n", blocked, false); }),
              ::testing::StartsWith("Could not create default save template " + blocked));
}

TEST(GridTexts, CodesAndTheirFallbacks) {
  struct Case {
    std::uint32_t code;
    const char* direction;
    const char* mode;
    const char* operation;
  };
  const Case cases[] = {{0, "forward", "off", "replace"},  {1, "reverse", "nearest", "average"},
                        {2, "bidirectional", "linear", "stdev"}, {3, "forward", "lanczos", "replace"},
                        {4, "forward", "exact", "replace"}, {9, "forward", "nearest", "replace"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(gridDirectionText(c.code), c.direction);
    EXPECT_EQ(gridModeText(c.code), c.mode);
    EXPECT_EQ(gridOperationText(c.code), c.operation);
  }
}

TEST(Placeholders, EveryOccurrenceIsFilledAndUnknownOnesStay) {
  std::string text = "${a}-${b}-${a}-${c}";
  fillPlaceholder(text, "a", "1");
  fillPlaceholder(text, "b", "${b}${b}");
  EXPECT_EQ(text, "1-${b}${b}-1-${c}");
}

class SaveFileBaseTest : public ::testing::Test {
 protected:
  TempDirectory temp;
  SaveFileBase file{"/dev8/imps/0/sample", temp.path().string(), "sweep", "txt"};
};

TEST_F(SaveFileBaseTest, NamesFilesAfterThePathInTheNumberedDirectory) {
  file.setDirectoryNumber(4);
  EXPECT_EQ(file.makeFilePath(""), (temp.path() / "sweep_004" / "dev8_imps_0_sample_00000.txt").string());
  EXPECT_EQ(file.makeFileName("_header"), "dev8_imps_0_sample_header_00000.txt");
}

TEST_F(SaveFileBaseTest, CountsBytesAcrossSplitsAndStartsAgainInANewDirectory) {
  file.openFile(false);
  file.stream.write("12345");
  file.updateCurrentBytes();
  EXPECT_EQ(file.totalBytes(), 5u);
  file.closeFile();
  file.openFile(false);
  file.stream.write("123");
  file.closeStream();
  EXPECT_EQ(file.fileNumber, 1u);
  EXPECT_EQ(file.totalBytes(), 8u);
  EXPECT_EQ(readFile(temp.path() / "sweep_000" / "dev8_imps_0_sample_00000.txt"), "12345");

  // The same number keeps everything, the open stream included.
  file.openFile(false);
  file.setDirectoryNumber(0);
  EXPECT_TRUE(file.stream.isOpen());
  file.closeStream();

  file.setDirectoryNumber(1);
  EXPECT_EQ(file.totalBytes(), 0u);
  EXPECT_EQ(file.fileNumber, 0u);
  EXPECT_FALSE(file.directoryCreated);
}

TEST_F(SaveFileBaseTest, CloseFileWithoutAnOpenStreamStillAdvances) {
  file.closeFile();
  EXPECT_EQ(file.fileNumber, 1u);
  EXPECT_EQ(file.makeFileName(""), "dev8_imps_0_sample_00001.txt");
}

TEST_F(SaveFileBaseTest, ReopeningAFileItWroteAppendsInsteadOfTruncating) {
  file.overwrite = true;
  const auto path = temp.path() / "sweep_000" / "dev8_imps_0_sample_00000.txt";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "old";
  file.openFile(false);
  file.stream.write("first ");
  EXPECT_EQ(readFile(path), "old");  // replaced only when closed
  file.closeStream();
  file.openFile(false);
  file.stream.write("second");
  file.closeStream();
  EXPECT_EQ(readFile(path), "first second");
  EXPECT_EQ(testing::fileNames(path.parent_path()), std::vector<std::string>{path.filename().string()});
}

TEST_F(SaveFileBaseTest, AnUnwritableFolderGivesAClearError) {
  std::ofstream(temp.path() / "plain") << "x";
  SaveFileBase blocked{"/a", (temp.path() / "plain").string(), "run", "txt"};
  const std::string message = testing::thrownMessage<VQException>([&] { blocked.openFile(false); });
  EXPECT_THAT(message, ::testing::StartsWith("Could not create directory '"));
  EXPECT_THAT(message, ::testing::HasSubstr("plain"));
  EXPECT_FALSE(blocked.stream.isOpen());
}

}  // namespace
}  // namespace orvane
