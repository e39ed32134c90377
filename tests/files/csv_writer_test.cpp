#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "files/csv_interface.hpp"
#include "files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

using testing::fileNames;
using testing::linesOf;
using testing::makeNode;
using testing::readFile;
using ::testing::ElementsAre;

std::vector<CoreDouble> doubles(std::size_t n, std::uint64_t first = 0) {
  std::vector<CoreDouble> values;
  for (std::size_t i = 0; i < n; ++i) values.emplace_back(first + i, 0.5 + static_cast<double>(i));
  return values;
}

bool hasLocale(const char* name) {
  try {
    std::locale locale(name);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

class CsvWriter : public ::testing::Test {
 protected:
  std::filesystem::path folder(const std::string& name = "run_000") const { return temp.path() / name; }
  std::string data(const std::string& file, const std::string& dir = "run_000") const {
    return readFile(folder(dir) / file);
  }
  std::string xpath(const std::filesystem::path& file, const std::string& expression) const {
    std::string text = testing::run("xmllint --xpath '" + expression + "' '" + file.string() + "'").output;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  TempDirectory temp;
};

TEST_F(CsvWriter, LinesCountersAndChunkListsOfOneSave) {
  CSVInterface csv(temp.path().string(), "run", 0, 5, "; ", false);
  CoreNodeTree tree;
  tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {doubles(3), doubles(2, 10)}, true);
  ASSERT_EQ(csv.write(tree, "C"), 2u);
  EXPECT_EQ(data("dev_x_00000.csv"),
            "chunk; timestamp; value\n5; 0; 0.5\n5; 1; 1.5\n5; 2; 2.5\n6; 10; 0.5\n6; 11; 1.5\n");
  const auto header = linesOf(data("dev_x_header_00000.csv"));
  ASSERT_EQ(header.size(), 3u);
  EXPECT_THAT(header[1], ::testing::StartsWith("5; 3; "));
  EXPECT_THAT(header[2], ::testing::StartsWith("6; 2; "));
  EXPECT_EQ(csv.files["/dev/x"]->chunkSizes, "3 2 ");

  // A second write of the same node appends without a second header line.
  tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {doubles(1, 20)}, true);
  csv.write(tree, "C");
  EXPECT_THAT(linesOf(data("dev_x_00000.csv")).back(), "12; 20; 0.5");
  EXPECT_EQ(linesOf(data("dev_x_header_00000.csv")).size(), 4u);
  EXPECT_EQ(csv.bytesWritten(), data("dev_x_00000.csv").size());
  csv.close();

  const auto xml = folder() / "structure.xml";
  EXPECT_EQ(testing::run("xmllint --noout '" + xml.string() + "' 2>&1").status, 0);
  EXPECT_EQ(xpath(xml, "string(//node[@key=\"/dev/x\"]/chunk_size)"), "3 2 1");
  EXPECT_EQ(xpath(xml, "string(//node[@key=\"/dev/x\"]/chunk_count)"), "3");
  EXPECT_EQ(xpath(xml, "string(//node[@key=\"/dev/x\"]/file_count)"), "1");
  EXPECT_EQ(xpath(xml, "string(//node[@key=\"/dev/x\"]/files)"), "dev_x_00000.csv");
  EXPECT_EQ(xpath(xml, "string(//node[@key=\"/dev/x\"]/header_files)"), "dev_x_header_00000.csv");
  EXPECT_EQ(xpath(xml, "count(//node)"), "1");
  EXPECT_EQ(xpath(xml, "string(//node/type/@description)"), "vqData CoreDouble");
  EXPECT_EQ(xpath(xml, "string(/root/header/author)"), "Orvane AG");
  EXPECT_EQ(csv.bytesWritten(), 0u);
}

TEST_F(CsvWriter, LastValueIsWrittenOncePerFileAndNothingElseForEmptyChunks) {
  CSVInterface csv(temp.path().string(), "run", 0, 0, "; ", false);
  CoreNodeTree tree;
  auto value = makeNode<CoreDouble>("/dev/value", {{}, {}, {}});
  value->lastValue() = CoreDouble(7, 2.0);
  tree["/dev/value"] = value;
  tree["/dev/demod"] = makeNode<CoreDemodSample>("/dev/demod", {{}, {}});
  tree["/dev/none"] = std::make_shared<VqNodeNone>();
  csv.write(tree, "C");
  csv.close();
  EXPECT_EQ(data("dev_value_00000.csv"), "chunk; timestamp; value\n0; 7; 2\n");
  EXPECT_THAT(fileNames(folder()), ElementsAre("dev_value_00000.csv", "structure.xml"));

  const auto xml = folder() / "structure.xml";
  // A node that wrote no line names no file.
  EXPECT_EQ(xpath(xml, "string(//node[@key=\"/dev/demod\"]/file_count)"), "0");
  EXPECT_EQ(xpath(xml, "string(//node[@key=\"/dev/demod\"]/files)"), "");
  EXPECT_EQ(xpath(xml, "string(//node[@key=\"/dev/value\"]/chunk_size)"), "1");
  EXPECT_EQ(xpath(xml, "count(//node[@key=\"/dev/demod\"]/signals/*)"), "10");
  EXPECT_EQ(xpath(xml, "count(//node[@key=\"/dev/none\"])"), "0");
}

TEST_F(CsvWriter, StructureStaysWellFormedForEverySaveName) {
  const std::pair<const char*, const char*> names[] = {
      {"2023run", "_2023run_000"}, {"a&b", "a_amp_b_000"}, {"run.1", "run_1_000"}, {"my run", "my_run_000"},
      {"plain", "plain_000"}};
  for (const auto& [name, element] : names) {
    SCOPED_TRACE(name);
    CSVInterface csv(temp.path().string(), name, 0, 0, "; ", false);
    CoreNodeTree tree;
    tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {doubles(1)});
    csv.write(tree, "C");
    csv.close();
    const auto xml = temp.path() / makeNumberedDirectoryName(name, 0) / "structure.xml";
    const auto lint = testing::run("xmllint --noout '" + xml.string() + "' 2>&1");
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(xpath(xml, std::string("name(/root/*[2])")), element);
    const std::string exact = makeNumberedDirectoryName(name, 0);
    const std::string expectedName = exact == element ? "" : exact;
    EXPECT_EQ(xpath(xml, "string(/root/*[2]/@name)"), expectedName);
    EXPECT_EQ(xpath(xml, "string(/root/*[2]/node/chunk_size)"), "1");
  }
}

TEST_F(CsvWriter, SplitsAtTheLineAndByteLimitsWithAHeaderLineInEachFile) {
  struct Case {
    const char* name;
    std::uint64_t maxLines;
    std::uint64_t maxBytes;
  };
  // Lines: the header counts one, so 3 lines hold the header and two samples. Bytes: a file
  // is closed before a sample once it holds more than 40 bytes.
  const Case cases[] = {{"lines", 3, 1000}, {"bytes", 1000, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSVInterface csv(temp.path().string(), c.name, 0, 0, "; ", false);
    CoreNodeTree tree;
    tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {doubles(3), doubles(2, 3)}, true);
    csv.files["/dev/x"] = std::make_shared<CSVFile>("/dev/x", temp.path().string(), c.name, csv);
    csv.files["/dev/x"]->maxLines = c.maxLines;
    csv.files["/dev/x"]->maxBytes = c.maxBytes;
    csv.write(tree, "C");
    csv.close();
    const std::string dir = std::string(c.name) + "_000";
    EXPECT_EQ(data("dev_x_00000.csv", dir), "chunk; timestamp; value\n0; 0; 0.5\n0; 1; 1.5\n");
    EXPECT_EQ(data("dev_x_00001.csv", dir), "chunk; timestamp; value\n0; 2; 2.5\n1; 3; 0.5\n");
    EXPECT_EQ(data("dev_x_00002.csv", dir), "chunk; timestamp; value\n1; 4; 1.5\n");
    // The second chunk's header line went to the chunk-header file of the data file it ended in.
    EXPECT_EQ(linesOf(data("dev_x_header_00001.csv", dir)).size(), 2u);
    EXPECT_EQ(linesOf(data("dev_x_header_00002.csv", dir)).size(), 2u);
    const auto xml = folder(dir) / "structure.xml";
    EXPECT_EQ(xpath(xml, "string(//files)"), "dev_x_00000.csv dev_x_00001.csv dev_x_00002.csv");
    EXPECT_EQ(xpath(xml, "string(//header_files)"), "dev_x_header_00001.csv dev_x_header_00002.csv");
    EXPECT_EQ(xpath(xml, "string(//file_count)"), "3");
  }
}

TEST_F(CsvWriter, StringHeaderCountsTwoLines) {
  CSVInterface csv(temp.path().string(), "run", 0, 0, "; ", false);
  CoreNodeTree tree;
  tree["/dev/s"] = makeNode<CoreString>("/dev/s", {{CoreString(1, "a"), CoreString(2, "b")}});
  csv.files["/dev/s"] = std::make_shared<CSVFile>("/dev/s", temp.path().string(), "run", csv);
  csv.files["/dev/s"]->maxLines = 3;
  csv.write(tree, "C");
  EXPECT_EQ(data("dev_s_00000.csv"), "chunk; timestamp; value\n0; 1; a\n");
  EXPECT_EQ(data("dev_s_00001.csv"), "chunk; timestamp; value\n0; 2; b\n");
}

TEST_F(CsvWriter, DecimalCommaWithoutGrouping) {
  if (!hasLocale("de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  struct Case {
    const char* locale;
    const char* line;
  };
  const Case cases[] = {{"C", "0; 1234567890123; 1234.5"}, {"de_DE.UTF-8", "0; 1234567890123; 1234,5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    CSVInterface csv(temp.path().string(), c.locale, 0, 0, "; ", false);
    CoreNodeTree tree;
    tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {{CoreDouble(1234567890123, 1234.5)}});
    csv.write(tree, c.locale);
    EXPECT_EQ(linesOf(data("dev_x_00000.csv", makeNumberedDirectoryName(c.locale, 0)))[1], c.line);
  }
}

TEST_F(CsvWriter, BadSeparatorsAndLocalesAreRefusedBeforeAnythingIsWritten) {
  CoreNodeTree tree;
  tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {doubles(1)});
  const char* separators[] = {"", "\"", "a\nb", ";\r"};
  for (const char* separator : separators) {
    SCOPED_TRACE(::testing::PrintToString(std::string(separator)));
    CSVInterface csv(temp.path().string(), "run", 0, 0, separator, false);
    EXPECT_THAT(testing::thrownMessage<VQException>([&] { csv.write(tree, "C"); }),
                ::testing::StartsWith("Invalid CSV separator"));
  }
  CSVInterface csv(temp.path().string(), "run", 0, 0, ";", false);
  EXPECT_EQ(testing::thrownMessage<VQException>([&] { csv.write(tree, "xx_NOWHERE.bad"); }), "bad locale name");
  // A comma separates fields or decimals, not both: the pair would give lines with more
  // fields than the header.
  if (hasLocale("de_DE.UTF-8")) {
    for (const char* separator : {",", ", "}) {
      SCOPED_TRACE(separator);
      CSVInterface comma(temp.path().string(), "run", 0, 0, separator, false);
      EXPECT_THAT(testing::thrownMessage<VQException>([&] { comma.write(tree, "de_DE.UTF-8"); }),
                  ::testing::StartsWith("CSV separator '" + std::string(separator) +
                                        "' holds the decimal point ',' of locale 'de_DE.UTF-8'"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(CsvWriter, EmptyTreeReturnsZeroAndCreatesNothing) {
  CSVInterface csv(temp.path().string(), "run", 0, 0, "; ", false);
  testing::LogCapture log;
  EXPECT_EQ(csv.write(CoreNodeTree{}, "C"), 0u);
  csv.close();
  EXPECT_TRUE(fileNames(temp.path()).empty());
  EXPECT_TRUE(log.contains(logging::error, "Directory to write structure.xml does not exist: "));
}

TEST_F(CsvWriter, CloseWithoutAWriteKeepsTheStructureOfTheLastSave) {
  CSVInterface csv(temp.path().string(), "run", 0, 0, "; ", false);
  CoreNodeTree tree;
  tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {doubles(1)});
  csv.write(tree, "C");
  csv.close();
  csv.close();
  EXPECT_EQ(xpath(folder() / "structure.xml", "count(//node)"), "1");
  EXPECT_THAT(fileNames(folder()), ElementsAre("dev_x_00000.csv", "structure.xml"));
}

TEST_F(CsvWriter, ANewDirectoryStartsFilesAndChunkHeaderFilesWithTheirHeaderLines) {
  CSVInterface csv(temp.path().string(), "stream", 0, 0, "; ", false);
  CoreNodeTree tree;
  tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {doubles(1)}, true);
  csv.write(tree, "C");
  csv.setDirectoryNumber(1);
  csv.write(tree, "C");
  csv.close();
  for (const char* dir : {"stream_000", "stream_001"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(linesOf(data("dev_x_00000.csv", dir)).front(), "chunk; timestamp; value");
    EXPECT_EQ(linesOf(data("dev_x_header_00000.csv", dir)).front().substr(0, 26), "chunk_number; chunk_size; ");
  }
  // Each directory's entry names its own files.
  const auto xml = folder("stream_001") / "structure.xml";
  EXPECT_EQ(xpath(xml, "string(/root/stream_000/node/header_files)"), "dev_x_header_00000.csv");
  EXPECT_EQ(xpath(xml, "string(/root/stream_001/node/header_files)"), "dev_x_header_00000.csv");
  EXPECT_EQ(xpath(xml, "string(/root/stream_001/node/chunk_size)"), "1");
}

TEST_F(CsvWriter, UnknownScopeFormatIsLoggedAndItsLineEndsAfterTheFormat) {
  CSVInterface csv(temp.path().string(), "run", 0, 0, "; ", false);
  CoreScopeWave wave;
  wave.sampleformat = 3;
  wave.int16Samples = {1, 2};
  CoreNodeTree tree;
  tree["/dev/scope"] = makeNode<CoreScopeWave>("/dev/scope", {{wave, wave}});
  testing::LogCapture log;
  csv.write(tree, "C");
  EXPECT_EQ(log.count(logging::error, "Unknown scope sample format 3 in CSVFile."), 3u);
  const auto lines = linesOf(data("dev_scope_00000.csv"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("; samplecount; wave"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("; 0; 0; 0; 3; "));
}

TEST_F(CsvWriter, UnwritableFolderGivesAClearErrorAndClosesTheNode) {
  std::ofstream(temp.path() / "plain") << "x";
  CSVInterface csv((temp.path() / "plain").string(), "run", 0, 0, "; ", false);
  CoreNodeTree tree;
  tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {doubles(1)});
  EXPECT_THAT(testing::thrownMessage<VQException>([&] { csv.write(tree, "C"); }),
              ::testing::StartsWith("Could not create directory '"));
  EXPECT_FALSE(csv.files["/dev/x"]->stream.isOpen());
}

TEST_F(CsvWriter, StructureDescribesEachNodeTypeWithItsColumns) {
  struct Case {
    const char* path;
    std::shared_ptr<VqNode> node;
    const char* description;
    const char* columns;
    const char* lastColumn;
  };
  CoreScopeWave wave;
  wave.int16Samples = {1};
  const Case cases[] = {
      {"/dev/trigger", makeNode<CoreTriggerSample>("/dev/trigger", {{{}}}), "trigger sample", "8", "sequence index"},
      {"/dev/scope/a", makeNode<CoreScopeWave>("/dev/scope/a", {{wave}}), "vqScopeWave", "41", "scope wave data"},
      {"/dev/scope/b", makeNode<CoreScopeWave>("/dev/scope/b", {{wave}}, false, false), "vqScopeWave", "8",
       "scope wave data"},
      {"/dev/imp", makeNode<CoreImpedanceSample>("/dev/imp", {{{}}}), "impedance sample", "12", "bias"},
      {"/dev/async", makeNode<CoreAsyncReply>("/dev/async", {{{}}}), "CoreAsyncReply", "6", "tag"},
      {"/dev/tree", makeNode<CoreTreeChange>("/dev/tree", {{{}}}), "CoreTreeChange", "4", "name"},
      {"/dev/plain", makeNode<std::string>("/dev/plain", {{"text"}}), "vqData string", "2", "string"},
      {"/dev/count", makeNode<CoreCounterSample>("/dev/count", {{{}}}), "counter sample", "4", "trigger"},
  };
  CSVInterface csv(temp.path().string(), "run", 0, 0, "; ", false);
  CoreNodeTree tree;
  for (const Case& c : cases) tree[c.path] = c.node;
  // Written twice before the close: still one entry per node.
  csv.write(tree, "C");
  csv.write(tree, "C");
  csv.close();
  const auto xml = folder() / "structure.xml";
  EXPECT_EQ(xpath(xml, "count(//node)"), std::to_string(std::size(cases)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string node = std::string("//node[@key=\"") + c.path + "\"]";
    EXPECT_EQ(xpath(xml, "string(" + node + "/type/@description)"), c.description);
    EXPECT_EQ(xpath(xml, "count(" + node + "/signals/*)"), c.columns);
    EXPECT_EQ(xpath(xml, "string(" + node + "/signals/*[last()]/@name)"), c.lastColumn);
    EXPECT_EQ(xpath(xml, "string(" + node + "/chunk_count)"), "2");
  }
  EXPECT_EQ(xpath(xml, "name(//node[@key=\"/dev/scope/a\"]/signals/*[last()])"), "col41-n");
}

TEST_F(CsvWriter, RefusedSaveNameLeavesTheInterfaceUsable) {
  CSVInterface csv(temp.path().string(), "../escape", 0, 0, "; ", false);
  CoreNodeTree tree;
  tree["/dev/x"] = makeNode<CoreDouble>("/dev/x", {doubles(1)});
  EXPECT_THAT(testing::thrownMessage<VQException>([&] { csv.write(tree, "C"); }),
              ::testing::StartsWith("Invalid save name '../escape'"));
  EXPECT_EQ(csv.bytesWritten(), 0u);
  csv.directoryName = "fine";
  csv.write(tree, "C");
  EXPECT_EQ(data("dev_x_00000.csv", "fine_000"), "chunk; timestamp; value\n0; 0; 0.5\n");
  EXPECT_TRUE(fileNames(temp.path()) == std::vector<std::string>{"fine_000"});
}

}  // namespace
}  // namespace orvane
