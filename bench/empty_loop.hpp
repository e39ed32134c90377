// The baseline a benchmark of a near-free operation is read against: a loop that only keeps
// one counter alive. Register it beside the measured benchmarks with BENCHMARK(BM_EmptyLoop).

#pragma once

#include <benchmark/benchmark.h>

namespace orvane::bench {

inline void BM_EmptyLoop(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    ++value;
  }
}

}  // namespace orvane::bench
