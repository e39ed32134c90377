#include "foundation/logging.hpp"

#include <pthread.h>

#include <iostream>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/log/attributes/constant.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/log_repeat_registry.hpp"
#include "foundation/logging_internal.hpp"

namespace orvane::logging {
namespace {

constexpr std::array<std::string_view, 7> kSeverityNames{"trace",   "debug", "info",  "status",
                                                         "warning", "error", "fatal"};

const std::unordered_map<std::string_view, Severity>& severityByName() {
  static const std::unordered_map<std::string_view, Severity> table = [] {
    std::unordered_map<std::string_view, Severity> t;
    for (std::size_t i = 0; i < kSeverityNames.size(); ++i) {
      t.emplace(kSeverityNames[i], static_cast<Severity>(i));
    }
    return t;
  }();
  return table;
}
[[maybe_unused]] const auto& loadTimeNames = severityByName();

Severity toSeverityFromNumeral(const std::string& token) {
  const int value = std::stoi(token);
  if (value < 0 || value > fatal) {
    ORVANE_THROW(std::out_of_range("Severity number is out of the valid range."));
  }
  return static_cast<Severity>(value);
}

Severity toSeverityFromName(const std::string& token) {
  const auto& table = severityByName();
  const auto it = table.find(token);
  if (it == table.end()) ORVANE_THROW(std::out_of_range("Unknown severity name."));
  return it->second;
}

// --- The gate every statement reads -------------------------------------------------------

std::atomic<std::int32_t> threshold{status};

struct GateState {
  std::mutex mutex;
  bool outputsRunning = false;
  int captures = 0;
};

GateState& gateState() {
  static GateState state;
  return state;
}

void recomputeGate(const GateState& state) {
  std::uint32_t lowest = detail::kNoRecords;
  if (state.captures > 0) {
    lowest = trace;
  } else if (state.outputsRunning) {
    lowest = static_cast<std::uint32_t>(threshold.load(std::memory_order_relaxed));
  }
  const std::uint32_t counting = state.outputsRunning ? detail::kCountStatements : 0;
  detail::statementGate.store(lowest | counting, std::memory_order_relaxed);
}

// --- Statement counters -------------------------------------------------------------------
// One block of counters per thread (detail::ThreadCounters), so counting stays cheap on hot
// paths of many threads; the registry sums them when asked.

using detail::ThreadCounters;

class CounterRegistry {
 public:
  ThreadCounters* add() {
    auto counters = std::make_unique<ThreadCounters>();
    std::lock_guard lock(mutex_);
    live_.push_back(std::move(counters));
    return live_.back().get();
  }

  void retire(ThreadCounters* counters) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < retired_.size(); ++i) {
      retired_[i] += counters->counts[i].load(std::memory_order_relaxed);
    }
    std::erase_if(live_, [&](const auto& c) { return c.get() == counters; });
  }

  std::array<std::uint64_t, 7> totals() {
    std::lock_guard lock(mutex_);
    std::array<std::uint64_t, 7> sum = retired_;
    for (const auto& c : live_) {
      for (std::size_t i = 0; i < sum.size(); ++i) {
        sum[i] += c->counts[i].load(std::memory_order_relaxed);
      }
    }
    return sum;
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<ThreadCounters>> live_;
  std::array<std::uint64_t, 7> retired_{};
};

// Never destroyed: threads may count and retire during static destruction.
CounterRegistry& counterRegistry() {
  static auto* registry = new CounterRegistry;
  return *registry;
}

// Hands a thread's counts to the registry when the thread ends.
struct ThreadCounterRetirer {
  ~ThreadCounterRetirer() {
    ThreadCounters* counters = std::exchange(detail::threadCounters, nullptr);
    if (counters != nullptr) counterRegistry().retire(counters);
  }
};
thread_local ThreadCounterRetirer threadCounterRetirer;

}  // namespace

namespace detail {

std::atomic<std::uint32_t> statementGate{kNoRecords};

void countFirstStatement(Severity severity) {
  [[maybe_unused]] ThreadCounterRetirer& retirer = threadCounterRetirer;  // arms its destructor
  threadCounters = counterRegistry().add();
  countStatement(severity);
}

std::array<std::uint64_t, 7> statementCounts() { return counterRegistry().totals(); }

Logger& vqLogger() {
  static Logger logger;
  return logger;
}

void setOutputsRunning(bool running) {
  GateState& state = gateState();
  std::lock_guard lock(state.mutex);
  state.outputsRunning = running;
  recomputeGate(state);
}

void addCaptureOutput() {
  GateState& state = gateState();
  std::lock_guard lock(state.mutex);
  ++state.captures;
  recomputeGate(state);
}

void removeCaptureOutput() {
  GateState& state = gateState();
  std::lock_guard lock(state.mutex);
  --state.captures;
  recomputeGate(state);
}

bool passesThreshold(Severity severity) {
  return severity >= threshold.load(std::memory_order_relaxed);
}

}  // namespace detail

std::ostream& operator<<(std::ostream& out, Severity severity) {
  const auto index = static_cast<std::uint32_t>(severity);
  if (index < kSeverityNames.size()) out << kSeverityNames[index];
  return out;
}

Severity readSeverity(std::istream& in) {
  std::string token;
  in >> token;
  if (token.size() == 1) return toSeverityFromNumeral(token);
  return toSeverityFromName(token);
}

std::istream& operator>>(std::istream& in, Severity& severity) {
  try {
    severity = readSeverity(in);
  } catch (...) {
    in.setstate(in.rdbuf() == nullptr ? std::ios::failbit | std::ios::badbit : std::ios::failbit);
  }
  return in;
}

void setLogLevel(Severity level) {
  GateState& state = gateState();
  std::lock_guard lock(state.mutex);
  threshold.store(level, std::memory_order_relaxed);
  recomputeGate(state);
}

Severity logLevel() { return static_cast<Severity>(threshold.load(std::memory_order_relaxed)); }

void prepareLoggingForThreads() { (void)boost::log::core::get(); }

void setThreadName(std::string_view name) {
  const std::string shortName(name.substr(0, 15));
  const auto added = boost::log::core::get()->add_thread_attribute(
      "ThreadName", boost::log::attributes::constant<std::string>(shortName));
  if (added.second) pthread_setname_np(pthread_self(), shortName.c_str());
}

}  // namespace orvane::logging

namespace orvane {

struct LogRecordStream::Record {
  explicit Record(boost::log::record&& r) : record(std::move(r)), stream(record) {}
  boost::log::record record;
  boost::log::record_ostream stream;
};

void LogRecordStream::RecordDeleter::operator()(Record* record) const noexcept { delete record; }

void LogRecordStream::open(logging::Severity severity) {
  try {
    const std::uint32_t gate = logging::detail::statementGate.load(std::memory_order_relaxed);
    if ((gate & logging::detail::kCountStatements) != 0) logging::detail::countStatement(severity);
    boost::log::record record =
        logging::detail::vqLogger().open_record(boost::log::keywords::severity = severity);
    if (record) record_.reset(new Record(std::move(record)));
  } catch (...) {
    // A statement never fails its caller; without memory the record is simply not written.
    record_.reset();
  }
}

std::ostream& LogRecordStream::stream() noexcept { return record_->stream.stream(); }

void LogRecordStream::push() noexcept {
  if (!record_) return;
  try {
    record_->stream.flush();
    logging::detail::vqLogger().push_record(std::move(record_->record));
  } catch (...) {
  }
  record_.reset();
}

RateLimitedLogStream::~RateLimitedLogStream() {
  try {
    const std::string text = text_.str();
    if (!logging::shouldLogRepeated(intervalSeconds_, text)) return;
    LogRecordStream record(severity_);
    if (record) record.stream() << text;
  } catch (...) {
  }
}

}  // namespace orvane
