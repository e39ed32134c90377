// Latency figures of a benchmark that times each of its iterations itself: the median and the
// 99th percentile of the samples, as counters of the run.

#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace orvane::bench {

// Sets the counters "median_us" and "p99_us" from `micros` (sorted in place); nothing when
// there are no samples.
inline void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

}  // namespace orvane::bench
