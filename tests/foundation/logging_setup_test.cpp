#include "foundation/logging_setup.hpp"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/logging.hpp"
#include "foundation/testing/temp_directory.hpp"

using orvane::testing::TempDirectory;
using orvane::testing::ScopedEnvironment;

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
    SCOPED_TRACE(::testing::Message() << "line " << i);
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

namespace fs = std::filesystem;

std::vector<fs::path> filesWithPrefix(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// File logging with TMPDIR pointing into a fresh folder; stdout and stderr captured.
class FileLogging : public ::testing::Test {
 protected:
  void TearDown() override {
    stopLogging();
    setLogLevel(status);
  }
  // Starts logging for `program` and returns what it printed on {stdout, stderr}.
  std::pair<std::string, std::string> start(const std::string& program,
                                            const std::string& requested = "") {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(startLogging(program, requested, true));
    std::string out = ::testing::internal::GetCapturedStdout();
    return {out, ::testing::internal::GetCapturedStderr()};
  }
  fs::path defaultDirectory(const std::string& program) const {
    return temp.path() / ("Orvane-" + std::to_string(::geteuid())) / "Arvenic" / (program + "Log");
  }

  TempDirectory temp;
  ScopedEnvironment tmpdir{"TMPDIR", temp.path().string()};
};

TEST_F(FileLogging, WritesRecordsIntoThePerUserFolder) {
  const auto [out, err] = start("x");
  const fs::path dir = defaultDirectory("x");
  EXPECT_EQ(out, "Will log to directory '" + dir.string() + "'\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(fs::status(dir.parent_path().parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  ::testing::internal::CaptureStderr();
  ORVANE_LOG(warning) << "to the file";
  ORVANE_LOG(debug) << "below the threshold";
  ::testing::internal::GetCapturedStderr();
  stopLogging();
  const auto files = filesWithPrefix(dir, "x_");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(x_\d{8}_00000\.log)")))
      << files[0];
  const std::string text = readFile(files[0]);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d\.\d\d\.\d{6} \[0x[0-9a-f]{8}/.{15}\] \[\d+\] )"
                       R"(\[warning\] to the file\n)")))
      << text;
}

TEST_F(FileLogging, PercentSignsAreLiteral) {
  const fs::path odd = temp.path() / "100%d";
  fs::create_directories(odd);
  ScopedEnvironment override("TMPDIR", odd.string());
  const auto [out, err] = start("p%Y");
  EXPECT_EQ(err, "");
  ::testing::internal::CaptureStderr();
  ORVANE_LOG(error) << "percent";
  ::testing::internal::GetCapturedStderr();
  stopLogging();
  const fs::path dir = odd / ("Orvane-" + std::to_string(::geteuid())) / "Arvenic" / "p%YLog";
  EXPECT_EQ(filesWithPrefix(dir, "p%Y_").size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST_F(FileLogging, RotatesAt100KiB) {
  start("x");
  setLogLevel(trace);
  const std::string line(100, 'r');
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 800; ++i) ORVANE_LOG(trace) << line;  // about 120 KB
  ::testing::internal::GetCapturedStderr();
  stopLogging();
  const auto files = filesWithPrefix(defaultDirectory("x"), "x_");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_LE(fs::file_size(files[0]), 100u * 1024u);
  EXPECT_GE(fs::file_size(files[0]), 100u * 1024u - 200u);
  EXPECT_TRUE(files[1].filename().string().ends_with("_00001.log")) << files[1];
}

TEST_F(FileLogging, PrunesAllButTheNewest512FilesOfTheProgram) {
  const fs::path dir = defaultDirectory("x");
  fs::create_directories(dir);
  fs::permissions(temp.path() / ("Orvane-" + std::to_string(::geteuid())), fs::perms::owner_all);
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 600; ++i) {
    const fs::path file = dir / ("x_old_" + std::to_string(1000 + i) + ".log");
    std::ofstream(file) << i;
    fs::last_write_time(file, now - std::chrono::hours(1000 - i));
  }
  std::ofstream(dir / "y_other.log") << "other program";
  std::ofstream(dir / "xy_lookalike.log") << "no underscore after x";
  start("x");
  const auto kept = filesWithPrefix(dir, "x_old_");
  ASSERT_EQ(kept.size(), 512u);
  EXPECT_EQ(kept.front().filename(), "x_old_1088.log");
  EXPECT_TRUE(fs::exists(dir / "y_other.log"));
  EXPECT_TRUE(fs::exists(dir / "xy_lookalike.log"));
}

TEST_F(FileLogging, RepeatedStartKeepsOneFileOutput) {
  start("x");
  start("x");
  EXPECT_TRUE(initLogging("x"));
  ::testing::internal::CaptureStderr();
  ORVANE_LOG(error) << "exactly once";
  const std::string console = ::testing::internal::GetCapturedStderr();
  stopLogging();
  const auto files = filesWithPrefix(defaultDirectory("x"), "x_");
  ASSERT_EQ(files.size(), 1u);
  const std::string text = readFile(files[0]);
  EXPECT_EQ(text.find("exactly once"), text.rfind("exactly once")) << text;
  EXPECT_EQ(console.find("exactly once"), console.rfind("exactly once")) << console;
}

TEST_F(FileLogging, UnusableTemporaryFoldersFallBackToTheWorkingDirectory) {
  const std::string perUser = "Orvane-" + std::to_string(::geteuid());
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* what;
    std::function<fs::path()> makeTemporaryDirectory;  // empty path: case not possible here
  };
  const Case cases[] = {
      {"a regular file as the temporary directory",
       [&] {
         std::ofstream(temp.path() / "file") << "";
         return temp.path() / "file";
       }},
      {"a link planted where the per-user folder goes",
       [&] {
         fs::create_directories(temp.path() / "planted");
         fs::create_directory_symlink(elsewhere, temp.path() / "planted" / perUser);
         return temp.path() / "planted";
       }},
      {"a per-user folder owned by someone else",
       [&] {
         fs::create_directories(temp.path() / "foreign" / perUser);
         if (::chown((temp.path() / "foreign" / perUser).c_str(), 65534, 65534) != 0) {
           return fs::path();  // only root can hand a folder to another user
         }
         return temp.path() / "foreign";
       }},
  };
  const std::string program = "fallback" + std::to_string(::getpid());
  const fs::path fallback = fs::current_path() / (program + "Log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tmp = c.makeTemporaryDirectory();
    if (tmp.empty()) continue;
    ScopedEnvironment override("TMPDIR", tmp.string());
    const fs::path wanted = tmp / perUser / "Arvenic" / (program + "Log");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(logDirectory(program, ""), fallback) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Could not create directory '\"" + wanted.string() +
                  "\"'. Will try to log into the local directory.\n")
        << c.what;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove_all(fallback);
}

TEST_F(FileLogging, OwnPerUserFolderIsMadePrivate) {
  const fs::path perUser = temp.path() / ("Orvane-" + std::to_string(::geteuid()));
  fs::create_directories(perUser);
  fs::permissions(perUser, fs::perms::all);
  EXPECT_EQ(logDirectory("x", ""), defaultDirectory("x"));
  EXPECT_EQ(fs::status(perUser).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(FileLogging, ConsoleOnlyWhenNoFolderWorks) {
  // A requested folder below a regular file cannot be created, and neither can the fallback
  // folder in the working directory when its parent does not exist.
  std::ofstream(temp.path() / "file") << "";
  const std::string requested = (temp.path() / "file" / "logs").string();
  ::testing::internal::CaptureStderr();
  const fs::path dir = logDirectory("../no/such/dir/x", requested);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dir.empty());
  EXPECT_NE(err.find("Warning: Could not create directory '\"" + requested +
                     "\"'. Will try to log into the local directory.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Warning: Could not get create directory '"), std::string::npos) << err;
  EXPECT_NE(err.find("'. Will not be able to create the log file.\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvane::logging
