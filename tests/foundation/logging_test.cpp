#include "foundation/logging.hpp"

#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/log_repeat_registry.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane::logging {
namespace {

using testing::LogCapture;

TEST(Severity, ReadsNumeralsAndExactNames) {
  struct Case {
    const char* token;
    Severity expected;
  };
  const Case cases[] = {{"0", trace}, {"5", error}, {"6", fatal}, {"status", status},
                        {"error", error}, {"  warning  ", warning}};
  for (const auto& c : cases) {
    std::istringstream in(c.token);
    EXPECT_EQ(readSeverity(in), c.expected) << c.token;
  }
}

TEST(Severity, RejectsBadTokens) {
  struct Case {
    const char* token;
    const char* message;  // null: the conversion's invalid-argument error
  };
  const Case cases[] = {{"7", "Severity number is out of the valid range."},
                        {"Status", "Unknown severity name."},
                        {"05", "Unknown severity name."},
                        {"", "Unknown severity name."},
                        {"x", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "token \"" << c.token << '"');
    std::istringstream in(c.token);
    if (c.message == nullptr) {
      EXPECT_THROW(readSeverity(in), std::invalid_argument) << c.token;
    } else {
      try {
        readSeverity(in);
        ADD_FAILURE() << c.token;
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
    std::istringstream again(std::string(c.token) + " next");
    Severity s = info;
    again >> s;
    EXPECT_TRUE(again.fail()) << c.token;
    EXPECT_EQ(s, info);
  }
}

TEST(Severity, WritesNames) {
  std::ostringstream out;
  out << warning << '|' << trace << '|' << static_cast<Severity>(7) << '|';
  EXPECT_EQ(out.str(), "warning|trace||");
}

TEST(LogStatement, ComposesNothingWithoutARecord) {
  int evaluated = 0;
  auto touch = [&] { return ++evaluated; };
  ORVANE_LOG(fatal) << touch();  // logging not started, no capture: inert
  EXPECT_EQ(evaluated, 0);
  {
    LogCapture capture;
    ORVANE_LOG(trace) << "value " << touch();
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(capture.records(), (std::vector<LogCapture::Record>{{trace, "value 1"}}));
  }
  ORVANE_LOG(fatal) << touch();
  EXPECT_EQ(evaluated, 1);
}

TEST(LogStatement, DanglingElseBindsToTheCallersIf) {
  LogCapture capture;
  bool elseTaken = false;
  if (false)
    ORVANE_LOG(info) << "never";
  else
    elseTaken = true;
  EXPECT_TRUE(elseTaken);
  if (true) ORVANE_LOG(info) << "taken";
  EXPECT_EQ(capture.records(), (std::vector<LogCapture::Record>{{info, "taken"}}));
}

TEST(LogStatement, CaptureSeesEveryThread) {
  LogCapture capture;
  std::thread worker([] { ORVANE_LOG(debug) << "from worker"; });
  worker.join();
  ORVANE_LOG(error) << "from main";
  EXPECT_EQ(capture.count(debug, "worker"), 1u);
  EXPECT_TRUE(capture.contains(error, "main"));
  capture.clear();
  EXPECT_TRUE(capture.records().empty());
}

TEST(LogStatement, CaptureCountsSubstringsOrWholeMessages) {
  LogCapture capture;
  ORVANE_LOG(status) << "Newly connected: dev1, dev2";
  ORVANE_LOG(status) << "Newly connected: dev1";
  ORVANE_LOG(warning) << "Newly connected: dev1";
  EXPECT_EQ(capture.count(status, "Newly connected: dev1"), 2u);
  EXPECT_EQ(capture.countExactly(status, "Newly connected: dev1"), 1u);
  EXPECT_EQ(capture.countExactly(status, "Newly connected: dev"), 0u);
}

class RepeatRegistryTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kSecond = 1'000'000'000;
  std::int64_t now = 1000 * kSecond;
  RepeatRegistry registry{[this] { return now; }};
};

TEST_F(RepeatRegistryTest, SuppressesRepeatsWithinTheInterval) {
  struct Step {
    std::int64_t at;  // since start
    const char* text;
    bool logged;
  };
  const Step steps[] = {
      {0, "a", true},
      {1 * kSecond, "a", false},
      {1 * kSecond, "b", true},
      {5 * kSecond, "a", false},      // exactly at the boundary: still suppressed
      {5 * kSecond + 1, "a", true},  // one nanosecond later
      {6 * kSecond, "a", false},     // the window restarted at the last logging
  };
  const std::int64_t start = now;
  for (const auto& step : steps) {
    now = start + step.at;
    EXPECT_EQ(registry.shouldLog(5, step.text), step.logged) << step.text << " at " << step.at;
  }
}

TEST_F(RepeatRegistryTest, ThreeStatementsFiveSecondsApart) {
  EXPECT_TRUE(registry.shouldLog(5, "w"));
  now += 1 * kSecond;
  EXPECT_FALSE(registry.shouldLog(5, "w"));
  now += 5 * kSecond;
  EXPECT_TRUE(registry.shouldLog(5, "w"));
}

TEST_F(RepeatRegistryTest, HugeIntervalNeverExpires) {
  EXPECT_TRUE(registry.shouldLog(~std::uint64_t{0}, "x"));
  now += 100'000 * kSecond;
  EXPECT_FALSE(registry.shouldLog(~std::uint64_t{0}, "x"));
}

TEST(RateLimitedLogStream, LogsFirstAndDropsRepeats) {
  std::int64_t now = 0;
  setRepeatClockForTesting([&now] { return now; });
  LogCapture capture;
  for (int i = 0; i < 3; ++i) {
    ORVANE_LOG_RATE_LIMITED(warning, 5) << "queue " << 7 << " full";
    now += 1'000'000'000;
  }
  now += 10'000'000'000;
  ORVANE_LOG_RATE_LIMITED(warning, 5) << "queue " << 7 << " full";
  EXPECT_EQ(capture.count(warning, "queue 7 full"), 2u);
  setRepeatClockForTesting({});
}

TEST(ThreadName, FirstFifteenCharactersOfTheFirstName) {
  std::thread([] {
    setThreadName("abcdefghijklmnopqrst");
    setThreadName("second");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "abcdefghijklmno");
  }).join();
}

TEST(Threshold, SetAndRead) {
  const Severity before = logLevel();
  setLogLevel(debug);
  EXPECT_EQ(logLevel(), debug);
  setLogLevel(before);
}

}  // namespace
}  // namespace orvane::logging
