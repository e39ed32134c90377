// Lookup of a four-level path in a path index of 100 paths and in one of 100000 paths of the
// same shape, in the same run. Each level is found by binary search, so the cost grows with
// the levels and only logarithmically with the paths: the printed ratio (lookups per second
// in the small index over those in the large one) is expected to stay at most 2. Inserting a
// path that exists is measured too; it allocates nothing (a unit test counts that).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "path_index/path_index.hpp"

#include "../ratio_reporter.hpp"

namespace {

using orvane::PathIndex;

// /devD/demods/K/sample for `devices` devices with `channels` channels each.
std::vector<std::string> paths(std::size_t devices, std::size_t channels) {
  std::vector<std::string> result;
  result.reserve(devices * channels);
  for (std::size_t d = 0; d < devices; ++d) {
    for (std::size_t k = 0; k < channels; ++k) {
      result.push_back("/dev" + std::to_string(1000 + d) + "/demods/" + std::to_string(k) + "/sample");
    }
  }
  return result;
}

// Looks up one path, a middle one, again and again: the same find in both indexes.
void lookups(benchmark::State& state, std::size_t devices, std::size_t channels) {
  const std::vector<std::string> all = paths(devices, channels);
  PathIndex<int> index;
  for (const std::string& p : all) index.insert(p);
  const std::string& path = all[all.size() / 2];
  for (auto _ : state) benchmark::DoNotOptimize(index.find(path));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Looks up every path of the index in turn: the large index then no longer fits the caches.
void rotatingLookups(benchmark::State& state, std::size_t devices, std::size_t channels) {
  const std::vector<std::string> all = paths(devices, channels);
  PathIndex<int> index;
  for (const std::string& p : all) index.insert(p);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.find(all[next]));
    if (++next == all.size()) next = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_FindIn100(benchmark::State& state) { lookups(state, 10, 10); }
void BM_FindIn100000(benchmark::State& state) { lookups(state, 1000, 100); }
void BM_FindEachIn100(benchmark::State& state) { rotatingLookups(state, 10, 10); }
void BM_FindEachIn100000(benchmark::State& state) { rotatingLookups(state, 1000, 100); }

void BM_InsertExisting(benchmark::State& state) {
  const std::vector<std::string> all = paths(1000, 100);
  PathIndex<int> index;
  for (const std::string& p : all) index.insert(p);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.insert(all[next]).made);
    if (++next == all.size()) next = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_FindIn100);
BENCHMARK(BM_FindIn100000);
BENCHMARK(BM_FindEachIn100);
BENCHMARK(BM_FindEachIn100000);
BENCHMARK(BM_InsertExisting);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_FindIn100", "BM_FindIn100000")) {
    std::cout << "find, 100 paths / 100000 paths (at most 2 expected): " << *ratio << "\n";
  }
  if (const auto ratio = reporter.ratio("BM_FindEachIn100", "BM_FindEachIn100000")) {
    std::cout << "find of every path in turn, 100 paths / 100000 paths: " << *ratio << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
