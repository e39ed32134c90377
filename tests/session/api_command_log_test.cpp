#include "session/api_command_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "session_fixture.hpp"

namespace orvane {

// The test-only door to the log's file and mask, which no operation of the system opens or sets.
class ApiCommandLogTesting {
 public:
  static void setMask(ApiCommandLogWriter& writer, std::uint32_t mask) { writer.mask_ = mask; }
  static void setSuspended(ApiCommandLogWriter& writer, std::uint32_t suspended) { writer.suspended_ = suspended; }
  static ApiCommandLogWriter& writer(ApiCommandLogFileStream& stream) { return stream.writer_; }
  static void open(ApiCommandLogFileStream& stream, const std::filesystem::path& file, std::uint32_t mask) {
    stream.file_.open(file);
    setMask(stream.writer_, mask);
  }
};

namespace {

const std::regex kHeader(R"(# Log sequence recorded on \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CommandLogTest : public ::testing::Test {
 protected:
  void setMask(std::uint32_t mask) { ApiCommandLogTesting::setMask(writer, mask); }
  std::vector<std::string> lines() const { return linesOf(out.str()); }

  std::ostringstream out;
  ApiCommandLogWriter writer{&out, std::make_unique<LogFormatterTelnet>()};
};

TEST_F(CommandLogTest, LinesOfEveryRecordForm) {
  setMask(0xFFFFFFFF);
  writer.writeHeaderIfPending();
  const struct {
    std::string name;
    std::function<void()> write;
    std::string line;
  } cases[] = {
      {"poll", [&] { BasicApiCommandInfo(kApiPoll, 0.5, 100).accept(writer); }, "# poll    0.500000000 100"},
      {"set double",
       [&] { GenericApiCommandInfo<double>(kApiSetDouble, "/dev1234/sigouts/0/amplitude", 1.5).accept(writer); },
       "set /dev1234/sigouts/0/amplitude 1.5"},
      {"get", [&] { BasicApiCommandInfo(kApiGetDouble, "/dev1234/a").accept(writer); }, "? /dev1234/a"},
      {"sync", [&] { BasicApiCommandInfo(kApiSync).accept(writer); }, "# sync"},
      {"list", [&] { GenericApiCommandInfo<unsigned int>(kApiListNodes, "/dev1/*", 15).accept(writer); },
       "ls /dev1/* 15"},
      {"integer", [&] { GenericApiCommandInfo<long long>(kApiSetInt, "/dev1/i", -7).accept(writer); },
       "set /dev1/i -7"},
      {"string", [&] { GenericApiCommandInfo<std::string>(kApiSetString, "/dev1/s", "a b").accept(writer); },
       "set /dev1/s a b"},
      {"complex",
       [&] { GenericApiCommandInfo<std::complex<double>>(kApiSetComplex, "/dev1/c", {1, 2}).accept(writer); },
       "set /dev1/c 1 + 2i"},
      {"vector",
       [&] {
         GenericApiCommandInfo<VectorParams>(kApiSetVector, "/dev1/v", {VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 12})
             .accept(writer);
       },
       "set /dev1/v vector_complex_double_12"},
      {"unknown element type",
       [&] {
         GenericApiCommandInfo<VectorParams>(kApiSetVector, "/dev1/v", {static_cast<VQVectorElementType_enum>(9), 1})
             .accept(writer);
       },
       "set /dev1/v vector_unknown_1"},
      {"double precision", [&] { GenericApiCommandInfo<double>(kApiSetDouble, "/d", 1.0 / 3).accept(writer); },
       "set /d 0.333333333"},
      {"subscribe", [&] { BasicApiCommandInfo(kApiSubscribe, "/dev1/a").accept(writer); }, "subs /dev1/a"},
      {"get as event", [&] { BasicApiCommandInfo(kApiGetAsEvent, "/dev1/a").accept(writer); }, "# getAsEvent /dev1/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.str("");
    c.write();
    EXPECT_EQ(out.str(), c.line + "\n");
  }
}

TEST_F(CommandLogTest, TheHeaderPrecedesTheFirstWrittenRecordOnce) {
  ConnectServerInfo("localhost", 8004, VQ_API_LEVEL6).accept(writer);
  BasicApiCommandInfo(kApiSync).accept(writer);
  EXPECT_EQ(out.str(), "");  // mask 0: nothing, not even the header

  setMask(kApiPoll);
  std::vector<std::string> emitted;
  writer.lineWritten.connect([&](const std::string& text) { emitted.push_back(text); });
  BasicApiCommandInfo(kApiSync).accept(writer);
  BasicApiCommandInfo(kApiPoll, 0.5, 100).accept(writer);
  BasicApiCommandInfo(kApiPoll, 1, 5).accept(writer);
  const auto written = lines();
  ASSERT_EQ(written.size(), 4u);
  EXPECT_TRUE(std::regex_match(written[0], kHeader)) << written[0];
  EXPECT_EQ(written[1], "");  // the connection line of this style
  EXPECT_EQ(written[2], "# poll    0.500000000 100");
  EXPECT_EQ(written[3], "# poll    1.000000000 5");
  EXPECT_EQ(emitted, (std::vector<std::string>{"# poll    0.500000000 100", "# poll    1.000000000 5"}));
}

TEST_F(CommandLogTest, TheHighestBitOfTheTypeDecides) {
  setMask(kApiBeginTransaction);
  NodeValListItem<double>(kApiTransactionItem, "/a", 1).accept(writer);
  EXPECT_NE(out.str().find("[/a 1]"), std::string::npos);
  out.str("");
  GenericApiCommandInfo<double>(kApiSetDouble, "/a", 1).accept(writer);
  EXPECT_EQ(out.str(), "");
}

TEST_F(CommandLogTest, NothingIsWrittenWhileSuspendedAndTheHeaderStaysPending) {
  setMask(0xFFFFFFFF);
  ApiCommandLogTesting::setSuspended(writer, 1);
  BasicApiCommandInfo(kApiSync).accept(writer);
  EXPECT_EQ(out.str(), "");
  ApiCommandLogTesting::setSuspended(writer, 0);
  BasicApiCommandInfo(kApiSync).accept(writer);
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(CommandLogTest, ABadStreamMakesRecordsNoOps) {
  setMask(0xFFFFFFFF);
  out.setstate(std::ios::badbit);
  std::size_t emitted = 0;
  writer.lineWritten.connect([&](const std::string&) { ++emitted; });
  BasicApiCommandInfo(kApiSync).accept(writer);
  EXPECT_EQ(emitted, 0u);
}

TEST(CommandRecordTest, OnlyTransactionItemsTurnIntoDirectSets) {
  const NodeValListItem<double> item(kApiTransactionItem, "/dev1/a", 2.5);
  const auto direct = item.toDirectSet();
  const auto* set = dynamic_cast<const GenericApiCommandInfo<double>*>(direct.get());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->type, kApiSetDouble);
  EXPECT_EQ(set->path, "/dev1/a");
  EXPECT_EQ(set->value, 2.5);
  const struct {
    std::string name;
    std::unique_ptr<ApiCommandInfo> direct;
    std::uint32_t type;
  } items[] = {
      {"integer", NodeValListItem<long long>(kApiTransactionItem, "/a", 1).toDirectSet(), kApiSetInt},
      {"complex", NodeValListItem<std::complex<double>>(kApiTransactionItem, "/a", {}).toDirectSet(), kApiSetComplex},
      {"vector", NodeValListItem<VectorParams>(kApiTransactionItem, "/a", {}).toDirectSet(), kApiSetVector},
  };
  for (const auto& c : items) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.direct, nullptr);
    std::ostringstream out;
    ApiCommandLogWriter writer(&out, std::make_unique<LogFormatterTelnet>());
    ApiCommandLogTesting::setMask(writer, c.type);
    c.direct->accept(writer);
    EXPECT_NE(out.str().find("set /a"), std::string::npos);
  }
  EXPECT_EQ(BasicApiCommandInfo(kApiSync).toDirectSet(), nullptr);
  EXPECT_EQ(GenericApiCommandInfo<double>(kApiSetDouble, "/a", 1).toDirectSet(), nullptr);
  EXPECT_EQ(ConnectServerInfo("h", 1, VQ_API_LEVEL6).toDirectSet(), nullptr);
}

TEST(CommandWordTest, ModuleWordsAndLoggedModules) {
  LogFormatterTelnet formatter;
  EXPECT_EQ(formatter.moduleCommandWord(0x10000000), "# module set");
  EXPECT_EQ(formatter.moduleCommandWord(0x400000), "# module progress");
  EXPECT_EQ(formatter.moduleCommandWord(3), "# module unknown");
  EXPECT_EQ(formatter.commandWord(0x8000000), "?");
  EXPECT_EQ(formatter.commandWord(3), "# unknown");
  formatter.moduleHeader("awgModule");
  EXPECT_FALSE(formatter.moduleLogging());
  EXPECT_NE(formatter.moduleHeader("sweep").find("# Starting module sweep on "), std::string::npos);
  EXPECT_TRUE(formatter.moduleLogging());
  EXPECT_FALSE(isLoggedModule("multiDeviceSyncModule"));
}

// The worked examples, written by a session into a log file.
class SessionLogFileTest : public test::SessionTest {
 protected:
  SessionLogFileTest() {
    file = std::filesystem::temp_directory_path() /
           ("command-log-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    ApiCommandLogTesting::open(stream, file, 0xFFFFFFFF);
    session->setApiCommandInfoSink(&stream);
  }
  ~SessionLogFileTest() override {
    session->setApiCommandInfoSink(nullptr);
    std::filesystem::remove(file);
  }
  std::vector<std::string> fileLines() {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return linesOf(text.str());
  }

  std::filesystem::path file;
  ApiCommandLogFileStream stream;
};

TEST_F(SessionLogFileTest, WorkedExamples) {
  session->connect();
  session->setDouble("/dev1234/sigouts/0/amplitude", 1.5);
  session->getDouble("/dev1/system/properties/timebase");
  session->beginTransaction();
  session->transactionalSetDouble("/dev1234/a", 1);
  session->transactionalSetDouble("/dev1234/b", 2);
  session->endTransaction();
  session->poll(0, 7, 0);
  const auto lines = fileLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(std::regex_match(lines[0], kHeader)) << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "set /dev1234/sigouts/0/amplitude 1.5");
  EXPECT_EQ(lines[3], "? /dev1/system/properties/timebase");
  EXPECT_EQ(lines[4], "# unknown[/dev1234/a 1] ");
  EXPECT_EQ(lines[5], "         [/dev1234/b 2]# unknown");
  EXPECT_EQ(lines[6], "# poll    0.000000000 7");
}

TEST(CommandLogFileTest, AStreamWithoutFileFallsSilentAfterItsFirstRecord) {
  ApiCommandLogFileStream stream;
  ApiCommandLogTesting::setMask(ApiCommandLogTesting::writer(stream), 0xFFFFFFFF);
  std::size_t emitted = 0;
  ApiCommandLogTesting::writer(stream).lineWritten.connect([&](const std::string&) { ++emitted; });
  stream.consume(BasicApiCommandInfo(kApiSync));
  stream.consume(BasicApiCommandInfo(kApiSync));
  EXPECT_EQ(emitted, 1u);  // writing to the unopened file put it in the bad state
}

}  // namespace
}  // namespace orvane
