#include "foundation/logging_setup.hpp"

#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/logging.hpp"

namespace orvane::logging {
namespace {

// Starts console logging with std::clog redirected into a string; stops it again at the end.
class ConsoleLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::clog.rdbuf(console_.rdbuf());
    ASSERT_TRUE(startLogging("x", "", false));
  }
  void TearDown() override {
    stopLogging();
    setLogLevel(status);
    std::clog.rdbuf(previous_);
  }
  std::string console() {
    std::clog.flush();
    return console_.str();
  }

 private:
  std::ostringstream console_;
  std::streambuf* previous_ = nullptr;
};

TEST_F(ConsoleLogging, RecordFormat) {
  ORVANE_LOG(warning) << "first " << 1;
  std::thread([] {
    setThreadName("client_session");
    ORVANE_LOG(error) << "named";
  }).join();
  std::thread([] { ORVANE_LOG(status) << "anonymous"; }).join();
  const std::string out = console();
  const std::regex line(
      R"(^\d\d:\d\d\.\d\d\.\d{6} \[0x[0-9a-f]{8}/(.{15})\] \[(\d+)\] \[(\w+)\] (.*)$)");
  struct Expected {
    const char* threadColumn;
    const char* severity;
    const char* message;
  };
  const Expected expected[] = {{"main           ", "warning", "first 1"},
                               {"client_session ", "error", "named"},
                               {"unnamed_thread ", "status", "anonymous"}};
  std::istringstream lines(out);
  std::string text;
  unsigned previousId = 0;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    ASSERT_TRUE(std::getline(lines, text)) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_EQ(m[1], expected[i].threadColumn);
    EXPECT_EQ(m[3], expected[i].severity);
    EXPECT_EQ(m[4], expected[i].message);
    const unsigned id = std::stoul(m[2]);
    if (i > 0) {
      EXPECT_EQ(id, previousId + 1);
    }
    previousId = id;
  }
}

TEST_F(ConsoleLogging, ThresholdFiltersOutputButEveryStatementIsCounted) {
  const auto before = detail::statementCounts();
  ORVANE_LOG(info) << "hidden";
  setLogLevel(debug);
  ORVANE_LOG(info) << "shown";
  ORVANE_LOG(trace) << "hidden too";
  const auto after = detail::statementCounts();
  EXPECT_EQ(after[info] - before[info], 2u);
  EXPECT_EQ(after[trace] - before[trace], 1u);
  const std::string out = console();
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
  EXPECT_NE(out.find("[info] shown"), std::string::npos) << out;
}

TEST_F(ConsoleLogging, RepeatedStartAddsNoSecondConsole) {
  ASSERT_TRUE(startLogging("x", "", false));
  ORVANE_LOG(status) << "once";
  const std::string out = console();
  EXPECT_EQ(out.find("once"), out.rfind("once")) << out;
}

TEST(LoggingStopped, StatementsAreInertAndUncounted) {
  const auto before = detail::statementCounts();
  int evaluated = 0;
  ORVANE_LOG(fatal) << ++evaluated;
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(detail::statementCounts(), before);
}

}  // namespace
}  // namespace orvane::logging
