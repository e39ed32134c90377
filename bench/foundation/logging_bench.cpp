// What a log statement below the threshold costs, next to an empty loop: hot paths log at
// debug and trace, so such a statement must cost a few nanoseconds at most.

#include <benchmark/benchmark.h>

#include "foundation/logging.hpp"
#include "foundation/logging_setup.hpp"

#include "../empty_loop.hpp"

namespace {

using namespace orvane;

// Logging running at the default threshold (status), console output only.
class RunningLogging : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State& state) override {
    if (state.thread_index() == 0) logging::startLogging("bench", "", false);
  }
  void TearDown(const benchmark::State& state) override {
    if (state.thread_index() == 0) logging::stopLogging();
  }
};

using orvane::bench::BM_EmptyLoop;
BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_EmptyLoop)->Threads(4);

BENCHMARK_DEFINE_F(RunningLogging, FilteredStatement)(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    ORVANE_LOG(debug) << "sample " << value;
    ++value;
  }
}
BENCHMARK_REGISTER_F(RunningLogging, FilteredStatement);
BENCHMARK_REGISTER_F(RunningLogging, FilteredStatement)->Threads(4);

void BM_StatementBeforeLoggingStarts(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    ORVANE_LOG(fatal) << "sample " << value;
    ++value;
  }
}
BENCHMARK(BM_StatementBeforeLoggingStarts);

}  // namespace
