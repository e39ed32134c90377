// A benchmark program on Google Benchmark's own main with one run that reports an error, for the
// benchmark runner's test: whatever output format its options choose, the runner must see it.
#include <benchmark/benchmark.h>

static void BM_Measures(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Measures)->Iterations(10);

static void BM_CannotMeasure(benchmark::State& state) {
  state.SkipWithError("the stand-in could not measure");
  for (auto _ : state) {
  }
}
BENCHMARK(BM_CannotMeasure);
