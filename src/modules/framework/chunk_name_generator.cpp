#include "modules/framework/chunk_name_generator.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace orvane {

namespace {

// The local time of day as "%H:%M:%S" and four fractional digits.
std::string localTimeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%04d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>((micros < 0 ? micros + 1000000 : micros) / 100));
  return text;
}

}  // namespace

std::string ChunkNameGenerator::nextName(std::uint64_t key) {
  if (lastKey_ == key) return lastName_;
  char number[8];
  std::snprintf(number, sizeof number, "%03d", count_);
  lastName_ = std::string(number) + " " + localTimeOfDay();
  lastKey_ = key;
  count_ = count_ == 999 ? 0 : count_ + 1;
  return lastName_;
}

}  // namespace orvane
