// What a time-out check costs in a receive loop, next to an empty loop: `expired` only compares,
// `check` with refreshEvery 50 reads the clock on one call in 51.

#include <benchmark/benchmark.h>

#include "foundation/time_utils.hpp"

#include "../empty_loop.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

using orvane::bench::BM_EmptyLoop;
BENCHMARK(BM_EmptyLoop);

void BM_TimeoutExpired(benchmark::State& state) {
  TimeoutTimer timer(TimeTracker::make(), 10s);
  for (auto _ : state) benchmark::DoNotOptimize(timer.expired());
}
BENCHMARK(BM_TimeoutExpired);

void BM_TimeoutCheckEvery51st(benchmark::State& state) {
  TimeoutTimer timer(TimeTracker::make(), 500ms, 50);
  for (auto _ : state) benchmark::DoNotOptimize(timer.check());
}
BENCHMARK(BM_TimeoutCheckEvery51st);

void BM_TimeoutCheckEveryCall(benchmark::State& state) {
  TimeoutTimer timer(TimeTracker::make(), 10s, 0);
  for (auto _ : state) benchmark::DoNotOptimize(timer.check());
}
BENCHMARK(BM_TimeoutCheckEveryCall);

}  // namespace
