// Unrolling a loop of L and 10L passes (L = 13107) with a var assignment in every pass, and one
// loop of the full unroll limit. Goals: the 10L loop takes at most 12 times the L loop (linking
// passes and moving their entries stays linear); the wall time and peak resident memory of the
// full-limit loop are printed last.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <string>

#include "../ratio_reporter.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compile/compiler.hpp"

namespace {

using namespace orvane::sequencer;

constexpr std::int64_t kPasses = 13107;

std::string unrolledLoop(std::int64_t passes) {
  return "var x = 0;\ncvar k = 0;\nfor (k = 0; k < " + std::to_string(passes) + "; k++) {\n  x = k;\n}\n";
}

std::size_t compileOnce(const std::string& program) {
  AWGCompilerConfig config;
  config.deviceCode = 8;
  const DeviceConstants constants = getDeviceConstants(8);
  Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  return compiler.compile(program).size();
}

void BM_UnrolledLoop(benchmark::State& state) {
  const std::string program = unrolledLoop(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(compileOnce(program));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_UnrolledLoop)->Arg(kPasses)->Arg(10 * kPasses)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string small = "BM_UnrolledLoop/" + std::to_string(kPasses);
  const std::string large = "BM_UnrolledLoop/" + std::to_string(10 * kPasses);
  if (const auto rate = reporter.ratio(small, large)) {
    std::cout << "BM_UnrolledLoop time 10L / L: " << 10.0 * *rate << " (goal: at most 12)\n";
  }
  const auto start = std::chrono::steady_clock::now();
  const std::size_t records = compileOnce(unrolledLoop(static_cast<std::int64_t>(AWGCompilerConfig{}.unrollLimit)));
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::cout << "full-limit loop of " << AWGCompilerConfig{}.unrollLimit << " passes: " << records << " records in "
            << wall.count() << " s\n";
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "peak resident memory: " << usage.ru_maxrss / 1024 << " MB\n";
  benchmark::Shutdown();
  return 0;
}
