// Unrolling a loop of L and 10L passes (L = 13107) with a var assignment in every pass, and one
// loop of the full unroll limit. Goals: the evaluation of the 10L loop takes at most 12 times
// that of the L loop (linking passes and moving their entries stays linear), and so does the
// whole compilation of the 10L loop against that of the L loop (the later pipeline stages, the
// prefetch planner above all, walk the long node chain the loop leaves once, not once per
// node); the wall time and peak resident memory of the full-limit loop are printed last.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <string>

#include "../ratio_reporter.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/front/resources.hpp"

namespace {

using namespace orvane::sequencer;

constexpr std::int64_t kPasses = 13107;

std::string unrolledLoop(std::int64_t passes) {
  return "var x = 0;\ncvar k = 0;\nfor (k = 0; k < " + std::to_string(passes) + "; k++) {\n  x = k;\n}\n";
}

// Parsing and evaluation only: the evaluator's share of a compilation.
std::size_t evaluateOnce(const std::string& program) {
  AWGCompilerConfig config;
  config.deviceCode = 8;
  const DeviceConstants constants = getDeviceConstants(8);
  Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  const auto root = compiler.parse(Compiler::prepare(program));
  const auto global = GlobalResources::create(StaticResources::create([](const std::string&) {}));
  return compiler.evaluate(root, global)->asmList.size();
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
  for (auto _ : state) benchmark::DoNotOptimize(evaluateOnce(program));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnrolledLoopCompile(benchmark::State& state) {
  const std::string program = unrolledLoop(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(compileOnce(program));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_UnrolledLoop)->Arg(kPasses)->Arg(10 * kPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnrolledLoopCompile)->Arg(kPasses)->Arg(10 * kPasses)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates are passes per second: the time ratio of 10L to L is ten times the rate ratio.
  for (const std::string base : {"BM_UnrolledLoop", "BM_UnrolledLoopCompile"}) {
    const std::string small = base + "/" + std::to_string(kPasses);
    const std::string large = base + "/" + std::to_string(10 * kPasses);
    if (const auto rate = reporter.ratio(small, large)) {
      std::cout << base << " time 10L / L: " << 10.0 * *rate << " (goal: at most 12)\n";
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const auto limit = static_cast<std::int64_t>(AWGCompilerConfig{}.maxUnrollIterations);
  const std::size_t entries = evaluateOnce(unrolledLoop(limit));
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::cout << "full-limit loop of " << limit << " passes evaluated: " << entries << " entries in " << wall.count()
            << " s\n";
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "peak resident memory: " << usage.ru_maxrss / 1024 << " MB\n";
  benchmark::Shutdown();
  return 0;
}
