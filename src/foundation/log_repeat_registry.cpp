#include "foundation/log_repeat_registry.hpp"

#include <limits>

namespace orvane::logging {
namespace {

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::int64_t intervalNanoseconds(std::uint64_t seconds) {
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (seconds > kMaxSeconds) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(seconds) * 1'000'000'000;
}

RepeatRegistry& repeatRegistry() {
  static RepeatRegistry registry;
  return registry;
}

}  // namespace

RepeatRegistry::RepeatRegistry(NanosecondClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = steadyNanoseconds;
}

bool RepeatRegistry::shouldLog(std::uint64_t intervalSeconds, std::string_view text) {
  const std::uint64_t hash = fnv1a(text);
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_();
  const auto found = entries_.find(hash);
  const bool log =
      found == entries_.end() || now - found->second.lastLogged > intervalNanoseconds(intervalSeconds);
  std::erase_if(entries_, [now](const auto& entry) {
    return now - entry.second.lastLogged > intervalNanoseconds(entry.second.intervalSeconds);
  });
  if (!log) return false;
  // An entry that survived pruning under its own (longer) interval restarts its window now.
  const auto [entry, inserted] = entries_.try_emplace(hash, Entry{intervalSeconds, now});
  if (!inserted) entry->second.lastLogged = now;
  return true;
}

void RepeatRegistry::reset(NanosecondClock clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock ? std::move(clock) : NanosecondClock(steadyNanoseconds);
  entries_.clear();
}

bool shouldLogRepeated(std::uint64_t intervalSeconds, std::string_view text) {
  return repeatRegistry().shouldLog(intervalSeconds, text);
}

void setRepeatClockForTesting(NanosecondClock clock) { repeatRegistry().reset(std::move(clock)); }

}  // namespace orvane::logging
