#include "modules/mds/mds_arithmetic.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/text_utils.hpp"

namespace orvane::mds {

namespace {

std::int32_t toDelay(std::int64_t value, std::size_t device) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    throw OutOfRange("The trigger delay " + std::to_string(value) + " of device " + std::to_string(device) +
                     " does not fit the trigger delay node.");
  }
  return static_cast<std::int32_t>(value);
}

std::optional<int> decimal(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::int32_t> koraxTriggerDelays(const std::vector<std::int32_t>& measured) {
  const auto n = static_cast<std::int64_t>(measured.size());
  std::int64_t sum = 0;
  for (const std::int32_t m : measured) sum += m;
  std::vector<std::int32_t> delays(measured.size(), 0);
  std::int64_t running = 0;
  for (std::int64_t i = 1; i < n; ++i) {
    running += measured[static_cast<std::size_t>(i)];
    delays[static_cast<std::size_t>(i)] = toDelay(sum + (n - i) * kHopDelay - running, static_cast<std::size_t>(i));
  }
  return delays;
}

std::vector<std::int32_t> kexCalibrationDelays(const std::vector<std::int32_t>& measured) {
  std::vector<std::int32_t> delays(measured.size(), 0);
  std::int64_t running = 0;
  for (std::size_t i = 1; i < measured.size(); ++i) {
    running += measured[i];
    delays[i] = toDelay(running, i);
  }
  return delays;
}

std::vector<std::int32_t> kexPrepareDelays(const std::vector<std::int32_t>& measured) {
  const std::size_t n = measured.size();
  std::vector<std::int32_t> delays(n, 0);
  std::int64_t running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = n - 1 - i;
    running += measured[(n - i) % n];
    delays[j] = j == 0 ? 0 : toDelay(running, j);
  }
  return delays;
}

std::int64_t timestampTarget(const std::vector<std::uint64_t>& times) {
  const std::uint64_t latest = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (latest > limit - kTimestampLead) {
    throw OutOfRange("The device time " + std::to_string(latest) + " leaves no room for a common timestamp.");
  }
  return static_cast<std::int64_t>(latest + kTimestampLead);
}

bool isValidTimebase(double timebase) { return std::isfinite(timebase) && timebase > 0.0; }

std::int64_t pulseTarget(std::int64_t pulseTimestamp, double timebase) {
  const double ticks = std::trunc(2.0 / timebase);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (!std::isfinite(ticks) || ticks >= 9223372036854775808.0 ||
      static_cast<std::int64_t>(ticks) > std::numeric_limits<std::int64_t>::max() - std::max<std::int64_t>(pulseTimestamp, 0)) {
    throw OutOfRange("The timestamp two seconds after the sync pulse does not fit the timestamp node.");
  }
  return pulseTimestamp + static_cast<std::int64_t>(ticks);
}

std::pair<int, int> boardRevision(const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return {-1, -1};
  const std::size_t second = text.find('.', dot + 1);
  const auto major = decimal(text.substr(0, dot));
  const auto minor = decimal(text.substr(dot + 1, second == std::string::npos ? std::string::npos : second - dot - 1));
  if (!major || !minor) return {-1, -1};
  return {*major, *minor};
}

std::optional<std::string> boardRevisionWarning(const std::vector<std::string>& revisions) {
  std::size_t old = 0;
  for (const std::string& text : revisions) {
    const auto [major, minor] = boardRevision(text);
    if (major < 1 || (major == 1 && minor < 4)) ++old;
  }
  const bool identical = std::adjacent_find(revisions.begin(), revisions.end(), std::not_equal_to<>()) == revisions.end();
  if (old == 0 || identical) return std::nullopt;
  return "\nWarning: found " + std::to_string(old) + " out of " + std::to_string(revisions.size()) +
         " devices with hardware revision < 1.4. Degraded precision is expected.";
}

bool isValidDeviceSerial(const std::string& name) {
  if (name.size() < 4 || toLowerAscii(name.substr(0, 3)) != "dev") return false;
  return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> splitDeviceList(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) names.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

bool isValidDeviceList(const std::string& text) {
  const std::vector<std::string> names = splitDeviceList(text);
  return std::all_of(names.begin(), names.end(), isValidDeviceSerial);
}

}  // namespace orvane::mds
