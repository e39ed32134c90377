// Forgetting paths from the table of a session's polled paths (the session forgets the paths
// it unsubscribes), against std::unordered_map erasing the same paths, in the same run: 10,000
// and 30,000 paths of demodulator samples, each iteration filling a table off the clock and
// erasing every path in the order they were added. Paths forgotten per second are printed for
// the table over the map; the table's rate at 30,000 over its rate at 10,000 shows whether the
// cost per path stays the same as the table grows (1 for linear, 1/3 for quadratic).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../ratio_reporter.hpp"
#include "session/path_table.hpp"

namespace {

// What the session keeps per path, in size: an owned processor and a little more.
struct PathState {
  std::unique_ptr<int> processor;
  std::uint64_t lossRecord[2] = {};
};

std::vector<std::string> demodPaths(std::size_t count) {
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    paths.push_back("/dev" + std::to_string(8000 + i / 8) + "/demods/" + std::to_string(i % 8) + "/sample");
  }
  return paths;
}

void BM_PathTableForget(benchmark::State& state) {
  const std::vector<std::string> paths = demodPaths(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    orvane::detail::PathTable<PathState> table;
    for (const std::string& path : paths) table.findOrAdd(path);
    state.ResumeTiming();
    for (const std::string& path : paths) table.erase(path);
    benchmark::DoNotOptimize(table.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PathTableForget)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapForget(benchmark::State& state) {
  const std::vector<std::string> paths = demodPaths(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_map<std::string, PathState> map;
    for (const std::string& path : paths) map[path];
    state.ResumeTiming();
    for (const std::string& path : paths) map.erase(path);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnorderedMapForget)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* paths : {"10000", "30000"}) {
    if (const auto ratio = reporter.ratio(std::string("BM_PathTableForget/") + paths,
                                          std::string("BM_UnorderedMapForget/") + paths)) {
      std::cout << "paths forgotten per second, " << paths << " paths, path table / std::unordered_map: " << *ratio
                << "\n";
    }
  }
  if (const auto ratio = reporter.ratio("BM_PathTableForget/30000", "BM_PathTableForget/10000")) {
    std::cout << "path table, paths forgotten per second at 30000 / at 10000: " << *ratio
              << " (1 when the cost per path stays the same)\n";
  }
  benchmark::Shutdown();
  return 0;
}
