#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "simserver/generators.hpp"
#include "simserver/sim_value.hpp"

namespace orvane::sim {

// Complex-double result vectors at a fixed period, as a quantum analyzer publishes them:
// vector k (from 0) is due at (k + 1) × period after the stream's start and holds `length`
// elements, element i being (k + i / 1024, i / 1024 − k). A test can therefore tell every
// vector and every element apart, and compute what any correction of them must give.
//
// What a caller must know: advance is called with non-decreasing times; one advance hands out
// at most `maxBurst` vectors, the rest come with the next calls, each still with its own due
// time.
class VectorStream {
 public:
  struct Settings {
    SimTime period{std::chrono::milliseconds(100)};
    std::uint32_t length = 64;
    // Sent as result-logger vectors (value type 70) instead of plain vectors (67).
    bool resultLogger = false;
    std::size_t maxBurst = 1000;
  };

  // One vector that fell due: its number and when, in simulation time since the start.
  struct Due {
    std::uint64_t index = 0;
    SimTime at{0};
  };

  explicit VectorStream(const Settings& settings) : settings_(settings) {}

  const Settings& settings() const noexcept { return settings_; }

  // The vectors due up to `now` that were not handed out yet, oldest first.
  std::vector<Due> advance(SimTime now);

  // Vectors handed out so far.
  std::uint64_t produced() const noexcept { return next_; }

  // Vector `index` of a stream of `length` elements (complex double, element type 8).
  static VectorValue vector(std::uint64_t index, std::uint32_t length, bool resultLogger);

 private:
  Settings settings_;
  std::uint64_t next_ = 0;
};

// The largest number of elements of a stream's vectors: what one vector value can carry.
inline constexpr std::uint32_t maxVectorStreamLength = maxVectorBytes / 16;

}  // namespace orvane::sim
