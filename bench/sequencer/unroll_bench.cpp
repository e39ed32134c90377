// Unrolling a loop of L and 10L passes (L = 13107) with a var assignment in every pass, and one
// loop of the full unroll limit. Beside them a plain copy of the program list the evaluation
// of each loop leaves, a structure of the same size built in the same way. Goals: the
// evaluation's growth from L to 10L at most 1.2 times the copy's (linking passes and moving
// their entries stays linear), and so the whole compilation's (the later pipeline stages, the
// prefetch planner above all, walk the long node chain the loop leaves once, not once per
// node); the bare time ratios, once held to 12, are printed beside them. The wall time and peak
// resident memory of the full-limit loop are printed last.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <malloc.h>
#include <string>
#include <utility>
#include <vector>

#include "../ratio_reporter.hpp"
#include "../scaling_report.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/front/resources.hpp"

namespace {

using namespace orvane::sequencer;

constexpr std::int64_t kPasses = 13107;

std::string unrolledLoop(std::int64_t passes) {
  return "var x = 0;\ncvar k = 0;\nfor (k = 0; k < " + std::to_string(passes) + "; k++) {\n  x = k;\n}\n";
}

// Parsing and evaluation only: the evaluator's share of a compilation. Returns the program list.
std::vector<AsmEntry> evaluate(const std::string& program) {
  AWGCompilerConfig config;
  config.deviceCode = 8;
  const DeviceConstants constants = getDeviceConstants(8);
  Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  const auto root = compiler.parse(Compiler::prepare(program));
  const auto global = GlobalResources::create(StaticResources::create([](const std::string&) {}));
  return std::move(compiler.evaluate(root, global)->asmList);
}

std::size_t evaluateOnce(const std::string& program) { return evaluate(program).size(); }

std::size_t compileOnce(const std::string& program) {
  AWGCompilerConfig config;
  config.deviceCode = 8;
  const DeviceConstants constants = getDeviceConstants(8);
  Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  return compiler.compile(program).size();
}

// Every run here first does its work once untimed: the first time a process builds a list of
// hundreds of megabytes it pays for fresh pages, which on a virtual machine can cost more than
// the work, and a slow run's single timed iteration would be only that.
void BM_UnrolledLoop(benchmark::State& state) {
  const std::string program = unrolledLoop(state.range(0));
  benchmark::DoNotOptimize(evaluateOnce(program));
  for (auto _ : state) benchmark::DoNotOptimize(evaluateOnce(program));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnrolledLoopCompile(benchmark::State& state) {
  const std::string program = unrolledLoop(state.range(0));
  benchmark::DoNotOptimize(compileOnce(program));
  for (auto _ : state) benchmark::DoNotOptimize(compileOnce(program));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The baseline: a copy of the program list the loop's evaluation leaves (entries, their nodes
// shared), as large as what the evaluator builds and made the same way, entry by entry.
void BM_CopyUnrolledList(benchmark::State& state) {
  const std::vector<AsmEntry> list = evaluate(unrolledLoop(state.range(0)));
  benchmark::DoNotOptimize(std::vector<AsmEntry>(list).data());
  for (auto _ : state) {
    std::vector<AsmEntry> copy = list;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Long enough for several batches of iterations on the large loop, whose single timed iteration
// would otherwise be all that is reported. Only the last batch counts.
constexpr double kMinTime = 3.0;
constexpr const char* kMinTimeSuffix = "/min_time:3.000";

BENCHMARK(BM_UnrolledLoop)->Arg(kPasses)->Arg(10 * kPasses)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnrolledLoopCompile)->Arg(kPasses)->Arg(10 * kPasses)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyUnrolledList)->Arg(kPasses)->Arg(10 * kPasses)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The allocator hands blocks above its mapping threshold back to the kernel when they are
  // freed, so every iteration on the large loop would pay for fresh pages while the small one
  // reuses its memory; keep freed memory for reuse at every size alike.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates are passes per second: the time ratio of 10L to L is ten times the rate ratio.
  for (const std::string base : {"BM_UnrolledLoop", "BM_UnrolledLoopCompile"}) {
    const std::string small = base + "/" + std::to_string(kPasses) + kMinTimeSuffix;
    const std::string large = base + "/" + std::to_string(10 * kPasses) + kMinTimeSuffix;
    if (const auto rate = reporter.ratio(small, large)) {
      std::cout << base << " time 10L / L: " << 10.0 * *rate << " (former goal: at most 12)\n";
    }
  }
  const std::string small = "/" + std::to_string(kPasses) + kMinTimeSuffix;
  const std::string large = "/" + std::to_string(10 * kPasses) + kMinTimeSuffix;
  for (const auto& [stage, base] : {std::pair{"evaluator", "BM_UnrolledLoop"}, std::pair{"whole compilation", "BM_UnrolledLoopCompile"}}) {
    orvane::bench::printScaling(reporter, {std::string(stage) + " of the unrolled loop", base + small, base + large,
                                           "BM_CopyUnrolledList" + small, "BM_CopyUnrolledList" + large});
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
