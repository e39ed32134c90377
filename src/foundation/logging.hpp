#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

// Logging for the whole system. A statement is written as
//   ORVANE_LOG(warning) << "Lost " << n << " samples.";
//   ORVANE_LOG_RATE_LIMITED(warning, 5) << "Queue full for " << path;
// Until logging has been started (foundation/logging_setup.hpp) every statement is inert; once
// started, a statement below the threshold costs an atomic load and a per-thread counter
// increment, and its text is never composed.

namespace orvane::logging {

// Severity of a log record.
enum Severity : std::int32_t {
  trace = 0,
  debug = 1,
  info = 2,
  status = 3,
  warning = 4,
  error = 5,
  fatal = 6,
};

// Writes the severity's name ("trace" ... "fatal"); a value outside 0 to 6 writes nothing.
std::ostream& operator<<(std::ostream& out, Severity severity);

// Reads one token with readSeverity; a bad token puts the stream in its fail state (the token
// is consumed either way).
std::istream& operator>>(std::istream& in, Severity& severity);

// Reads one whitespace-delimited token: a single character is a number 0 to 6 ("7" throws
// std::out_of_range "Severity number is out of the valid range.", "x" throws
// std::invalid_argument); anything longer is a name, matched exactly ("Status" throws
// std::out_of_range "Unknown severity name.").
Severity readSeverity(std::istream& in);

// Sets the threshold: console and file outputs write records at or above it. Initially status.
void setLogLevel(Severity level);

// The current threshold.
Severity logLevel();

// Names the calling thread in its log records (and for the operating system), keeping the first
// 15 characters. Only the first name given to a thread counts; later calls change nothing.
void setThreadName(std::string_view name);

// Builds the logging library's shared state on the calling thread if nothing has logged yet.
// Call it before starting threads that log: the library builds that state lazily, on whichever
// thread comes first, and publishes it in a way the thread checker cannot follow.
void prepareLoggingForThreads();

namespace detail {

// The state every statement reads first. The low byte is the lowest severity that opens a
// record (7 when no output wants any); kCountStatements is set while logging runs, when every
// statement is counted per severity.
inline constexpr std::uint32_t kNoRecords = 7;
inline constexpr std::uint32_t kCountStatements = 0x100;
extern std::atomic<std::uint32_t> statementGate;

// The statement counters of one thread, written only by that thread.
struct ThreadCounters {
  std::array<std::atomic<std::uint64_t>, 7> counts{};
};

// The calling thread's counters; null until its first counted statement.
inline thread_local ThreadCounters* threadCounters = nullptr;

// Registers the calling thread's counters and counts one statement.
void countFirstStatement(Severity severity);

// Counts a statement of the calling thread (plain load and store: only this thread writes).
inline void countStatement(Severity severity) {
  const auto index = static_cast<std::uint32_t>(severity);
  if (index > 6) return;
  ThreadCounters* counters = threadCounters;
  if (counters == nullptr) return countFirstStatement(severity);
  auto& counter = counters->counts[index];
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The number of statements made per severity since logging was first started (the statistics
// output of the logging set-up).
std::array<std::uint64_t, 7> statementCounts();

}  // namespace detail
}  // namespace orvane::logging

namespace orvane {

using logging::setLogLevel;
using logging::setThreadName;

// One log statement: opens a record at a severity when some output wants it, collects the text
// streamed into it, and hands the record to the outputs when destroyed. Test `isOpen` (or use
// ORVANE_LOG, which does) before composing text. Never throws from its destructor.
class LogRecordStream {
 public:
  explicit LogRecordStream(logging::Severity severity) {
    const std::uint32_t gate = logging::detail::statementGate.load(std::memory_order_relaxed);
    if (static_cast<std::uint32_t>(severity) >= (gate & 0xFFu)) {
      open(severity);
    } else if ((gate & logging::detail::kCountStatements) != 0) {
      logging::detail::countStatement(severity);
    }
  }
  ~LogRecordStream() {
    if (record_) push();
  }

  LogRecordStream(const LogRecordStream&) = delete;
  LogRecordStream& operator=(const LogRecordStream&) = delete;

  // True when a record is open and text written to `stream` will be logged.
  bool isOpen() const noexcept { return record_ != nullptr; }
  explicit operator bool() const noexcept { return isOpen(); }

  // The text of the record. Only valid while isOpen().
  std::ostream& stream() noexcept;

  // Opens the record (the slow half of the constructor).
  void open(logging::Severity severity);

  // Hands the open record to the outputs now; afterwards no record is open. The destructor
  // does the same for a record still open.
  void push() noexcept;

 private:
  struct Record;
  struct RecordDeleter {
    void operator()(Record* record) const noexcept;
  };
  std::unique_ptr<Record, RecordDeleter> record_;
};

// One rate-limited log statement: collects the text and, when destroyed, logs it at its
// severity unless the same text was logged within the last `intervalSeconds`. The text is always
// composed (the repeat check hashes it), so use it only where a warning can repeat at high rate.
class RateLimitedLogStream {
 public:
  RateLimitedLogStream(logging::Severity severity, std::uint64_t intervalSeconds)
      : severity_(severity), intervalSeconds_(intervalSeconds) {}
  ~RateLimitedLogStream();

  RateLimitedLogStream(const RateLimitedLogStream&) = delete;
  RateLimitedLogStream& operator=(const RateLimitedLogStream&) = delete;

  std::ostream& stream() noexcept { return text_; }

 private:
  logging::Severity severity_;
  std::uint64_t intervalSeconds_;
  std::ostringstream text_;
};

}  // namespace orvane

// A log statement at a severity name (trace, debug, info, status, warning, error, fatal). The
// streamed expression is evaluated only when a record is open.
// A loop of at most one pass rather than an if, so an unbraced `if (c) ORVANE_LOG(...) << x;
// else ...` stays unambiguous.
#define ORVANE_LOG(severity)                                                                    \
  for (::orvane::LogRecordStream orvane_log_record_{::orvane::logging::Severity::severity};     \
       orvane_log_record_; orvane_log_record_.push())                                            \
  orvane_log_record_.stream()

// A log statement that is dropped when the same text was logged within `seconds`.
#define ORVANE_LOG_RATE_LIMITED(severity, seconds) \
  ::orvane::RateLimitedLogStream(::orvane::logging::Severity::severity, (seconds)).stream()
