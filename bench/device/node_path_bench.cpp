#include <benchmark/benchmark.h>

#include <string>

#include "device/node_path.hpp"

namespace {

// A path as the poll path sees it: already canonical.
void BM_NodePathCanonical(benchmark::State& state) {
  const std::string text = "/dev1234/demods/0/sample";
  for (auto _ : state) {
    orvane::NodePath path(text);
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_NodePathCanonical);

// A path that has to be lower-cased.
void BM_NodePathUpperCase(benchmark::State& state) {
  const std::string text = "/DEV1234/DEMODS/0/SAMPLE";
  for (auto _ : state) {
    orvane::NodePath path(text);
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_NodePathUpperCase);

}  // namespace
