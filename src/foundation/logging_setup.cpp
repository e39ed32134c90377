#include "foundation/logging_setup.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/function.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <fmt/format.h>

#include "foundation/files.hpp"
#include "foundation/logging_internal.hpp"

namespace orvane::logging {
namespace {

namespace bl = boost::log;
namespace fs = std::filesystem;

using ConsoleSink = bl::sinks::synchronous_sink<bl::sinks::text_ostream_backend>;
using FileSink = bl::sinks::synchronous_sink<bl::sinks::text_file_backend>;

constexpr std::uintmax_t kRotationSize = 100 * 1024;
constexpr std::uintmax_t kCollectorMaxSize = 16 * 1024 * 1024;
constexpr std::uintmax_t kCollectorMinFreeSpace = 100 * 1024 * 1024;
constexpr std::size_t kMaxLogFiles = 512;

enum class TimeFormat { console, file };

// What the starts of this process have set up. Never destroyed: stopLogging runs at exit.
struct Outputs {
  std::mutex mutex;
  boost::shared_ptr<ConsoleSink> console;
  boost::shared_ptr<FileSink> file;
  std::string rememberedDirectory;
  bool stopRegistered = false;
};

Outputs& outputs() {
  static auto* state = new Outputs;
  return *state;
}

const fs::path initialWorkingDirectory = [] {
  std::error_code ec;
  return fs::current_path(ec);
}();

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(gettid()); }

// "%H:%M.%S.%f", with "%Y-%m-%d " in front for files.
void writeTime(bl::formatting_ostream& out, const boost::posix_time::ptime& time, TimeFormat format) {
  const auto date = time.date();
  const auto day = time.time_of_day();
  const auto micros = day.fractional_seconds() * 1'000'000 / day.ticks_per_second();
  if (format == TimeFormat::file) {
    out << fmt::format("{:04}-{:02}-{:02} ", static_cast<int>(date.year()),
                       static_cast<int>(date.month()), static_cast<int>(date.day()));
  }
  out << fmt::format("{:02}:{:02}.{:02}.{:06}", day.hours(), day.minutes(), day.seconds(), micros);
}

void formatRecord(const bl::record_view& record, bl::formatting_ostream& out, TimeFormat format) {
  if (auto time = record["TimeStamp"].extract<boost::posix_time::ptime>()) {
    writeTime(out, *time, format);
  }
  const auto threadId = record["ThreadID"].extract<std::uint32_t>();
  const auto threadName = record["ThreadName"].extract<std::string>();
  const auto lineId = record["LineID"].extract<std::uint32_t>();
  out << fmt::format(" [0x{:08x}/{:<15}] [{}] [", threadId ? *threadId : 0u,
                     threadName ? *threadName : std::string("unnamed_thread"),
                     lineId ? *lineId : 0u);
  if (auto severity = record["Severity"].extract<Severity>()) out.stream() << *severity;
  out << "] ";
  if (auto message = record[bl::expressions::smessage]) out << *message;
}

template <class Sink>
void setSinkFormatAndFilter(Sink& sink, TimeFormat format) {
  sink.set_formatter([format](const bl::record_view& record, bl::formatting_ostream& out) {
    formatRecord(record, out, format);
  });
  sink.set_filter([](const bl::attribute_value_set& values) {
    const auto severity = values["Severity"].extract<Severity>();
    return severity && detail::passesThreshold(*severity);
  });
}

void addCommonAttributes() {
  auto core = bl::core::get();
  core->add_global_attribute("TimeStamp", bl::attributes::local_clock());
  core->add_global_attribute("LineID", bl::attributes::counter<std::uint32_t>(0));
  core->add_global_attribute("ThreadID", bl::attributes::make_function(&currentThreadId));
}

void addConsoleSink(Outputs& state) {
  if (state.console) return;
  auto backend = boost::make_shared<bl::sinks::text_ostream_backend>();
  backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
  backend->set_auto_newline_mode(bl::sinks::auto_newline_mode::insert_if_missing);
  auto sink = boost::make_shared<ConsoleSink>(backend);
  setSinkFormatAndFilter(*sink, TimeFormat::console);
  bl::core::get()->add_sink(sink);
  state.console = sink;
}

// Creates `dir` (one level) for this user alone, or accepts it when it exists as a real folder
// (not a link) owned by this user. Throws fs::filesystem_error otherwise: in a shared folder
// such as the temporary directory another user may have planted the name.
void makePrivateDirectory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("cannot create directory", dir,
                               std::error_code(errno, std::generic_category()));
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    throw fs::filesystem_error("cannot inspect directory", dir,
                               std::error_code(errno, std::generic_category()));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    throw fs::filesystem_error("not a directory of this user", dir,
                               std::make_error_code(std::errc::permission_denied));
  }
  if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    throw fs::filesystem_error("cannot restrict directory", dir,
                               std::error_code(errno, std::generic_category()));
  }
}

// The temporary directory: TMPDIR when set, else the system's.
std::optional<fs::path> temporaryDirectory() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return fs::path(tmp);
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  return dir;
}

// The folder a start asks for: the requested one, or the per-user default.
struct LogFolderChoice {
  fs::path wanted;
  fs::path perUser;  // the per-user folder of a default choice; empty for a requested folder
};

std::optional<LogFolderChoice> chooseLogDirectory(const std::string& program,
                                                  const std::string& requested) {
  if (!requested.empty()) return LogFolderChoice{requested, {}};
  const auto temp = temporaryDirectory();
  if (!temp) {
    std::cerr << "Warning: Could not get system temp path. Will not be able to create the log "
                 "file.\n";
    return std::nullopt;
  }
  // The temporary directory is shared: each user gets a folder of its own below it.
  const fs::path perUser = *temp / fmt::format("Orvane-{}", ::geteuid());
  return LogFolderChoice{perUser / "Arvenic" / (program + "Log"), perUser};
}

// Creates the chosen folder (or the fallback in the initial working directory) and checks that
// log files can be created in it; an empty path, after a warning, when neither works.
fs::path prepareLogDirectory(const std::string& program, const LogFolderChoice& choice) {
  fs::path dir = choice.wanted;
  try {
    if (!choice.perUser.empty()) {
      makePrivateDirectory(choice.perUser);
      makePrivateDirectory(choice.perUser / "Arvenic");
    } else if (dir.has_parent_path()) {
      fs::create_directories(dir.parent_path());
    }
    makePrivateDirectory(dir);
  } catch (const fs::filesystem_error&) {
    std::cerr << "Warning: Could not create directory '" << quotedPath(dir)
              << "'. Will try to log into the local directory.\n";
    dir = initialWorkingDirectory / (program + "Log");
    try {
      makePrivateDirectory(dir);
    } catch (const fs::filesystem_error&) {
      std::cerr << "Warning: Could not get create directory '" << quotedPath(dir)
                << "'. Will not be able to create the log file.\n";
      return {};
    }
  }
  if (!canCreateFileIn(dir)) {
    std::cerr << "Warning: Could not access directory '" << quotedPath(dir)
              << "'. Will not be able to create the log file.\n";
    return {};
  }
  return dir;
}

// A text as a literal part of a file name pattern, where '%' starts a placeholder (only the
// name is a pattern; the folder is taken as it is).
std::string escapePercent(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

void pruneLogFiles(const std::string& program, const fs::path& dir) {
  struct LogFile {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<LogFile> files;
  const std::string prefix = program + "_";
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    files.push_back({entry.path(), entry.last_write_time()});
  }
  if (files.size() <= kMaxLogFiles) return;
  std::sort(files.begin(), files.end(),
            [](const LogFile& a, const LogFile& b) { return a.written > b.written; });
  for (std::size_t i = kMaxLogFiles; i < files.size(); ++i) fs::remove(files[i].path);
}

void addFileSink(Outputs& state, const std::string& program, const std::string& requested) {
  const auto choice = chooseLogDirectory(program, requested);
  if (!choice) return;
  // Remembered even when it turns out unusable, so a later start asks for the same folder.
  state.rememberedDirectory = choice->wanted.string();
  const fs::path dir = prepareLogDirectory(program, *choice);
  if (dir.empty()) return;
  auto backend = boost::make_shared<bl::sinks::text_file_backend>(
      bl::keywords::file_name = (dir / (escapePercent(program) + "_%Y%m%d_%5N.log")).string(),
      bl::keywords::rotation_size = kRotationSize, bl::keywords::open_mode = std::ios::out,
      bl::keywords::auto_flush = true,
      bl::keywords::auto_newline_mode = bl::sinks::auto_newline_mode::insert_if_missing);
  backend->set_file_collector(bl::sinks::file::make_collector(
      bl::keywords::target = dir.string(), bl::keywords::max_size = kCollectorMaxSize,
      bl::keywords::min_free_space = kCollectorMinFreeSpace,
      bl::keywords::max_files = kMaxLogFiles));
  pruneLogFiles(program, dir);
  backend->scan_for_files();
  auto sink = boost::make_shared<FileSink>(backend);
  setSinkFormatAndFilter(*sink, TimeFormat::file);
  bl::core::get()->add_sink(sink);
  state.file = sink;
  std::cout << "Will log to directory '" << dir.string() << "'" << std::endl;
}

void removeSink(boost::shared_ptr<bl::sinks::sink> sink) {
  if (!sink) return;
  sink->flush();
  bl::core::get()->remove_sink(sink);
}

}  // namespace

fs::path logDirectory(const std::string& program, const std::string& requested) {
  const auto choice = chooseLogDirectory(program, requested);
  return choice ? prepareLogDirectory(program, *choice) : fs::path();
}

bool startLogging(const std::string& programName, const std::string& requestedDirectory,
                  bool withFile) {
  Outputs& state = outputs();
  std::lock_guard lock(state.mutex);
  try {
    if (bl::core::get()->get_global_attributes().count("LineID") == 0) {
      addCommonAttributes();
      setThreadName("main");
    }
    addConsoleSink(state);
    detail::setOutputsRunning(true);
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' during console logging start."
              << std::endl;
    return false;
  }
  if (!withFile) return true;
  try {
    const bool sameDirectory =
        requestedDirectory.empty() || requestedDirectory == state.rememberedDirectory;
    if (state.file && !sameDirectory) {
      removeSink(state.file);
      state.file.reset();
    }
    if (!state.file) addFileSink(state, programName, requestedDirectory);
  } catch (const std::exception& e) {
    std::cerr << "Warning: Caught exception '" << e.what()
              << "' during file logging start. Will not log to file." << std::endl;
  }
  if (!state.stopRegistered) {
    state.stopRegistered = true;
    std::atexit([] { stopLogging(); });
  }
  return true;
}

bool initLogging(const std::string& programName) {
  std::string remembered;
  {
    std::lock_guard lock(outputs().mutex);
    remembered = outputs().rememberedDirectory;
  }
  return startLogging(programName, remembered, true);
}

void stopLogging() {
  Outputs& state = outputs();
  std::lock_guard lock(state.mutex);
  try {
    removeSink(state.console);
    removeSink(state.file);
  } catch (...) {
  }
  state.console.reset();
  state.file.reset();
  detail::setOutputsRunning(false);
}

}  // namespace orvane::logging
