// The quantum-analyzer module's per-vector work, the I/Q correction of a complex-double vector
// into a new buffer appended to a history entry, for 10^4 vectors of 4096 points against a
// bare loop applying the same correction to the same values (same run, ratio printed; the goal
// is at least 0.5); and the CPU share of an executing module that receives nothing, running
// against the simulated data server.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <iostream>
#include <numbers>
#include <thread>
#include <vector>

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "modules/quantum_analyzer/iq_correction.hpp"
#include "nodes/vq_data.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

namespace orvane {
namespace {

using orvane::bench::processCpuSeconds;

constexpr int kVectors = 10000;
constexpr std::size_t kPoints = 4096;
const IqCorrection kCorrection{0.1, -0.2, 33.0, 1.5, 0.75};

std::vector<std::complex<double>> pattern(int k) {
  std::vector<std::complex<double>> values(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) values[i] = {k + i / 1024.0, i / 1024.0 - k};
  return values;
}

// The module's work per accepted vector: the corrected copy appended to the path's entry.
void BM_ModuleCorrection(benchmark::State& state) {
  CoreVectorData received;
  received.timestamp = 1;
  received.assignComplexDoubles(pattern(3));
  for (auto _ : state) {
    vqData<CoreVectorData> history(true);
    for (int v = 0; v < kVectors; ++v) {
      history.growBy(1);
      history.chunks().back()->data.push_back(correctedCopy(received, kCorrection));
      if (history.chunkCount() > 10) history.setChunkCount(10);
    }
    benchmark::DoNotOptimize(history.chunkCount());
  }
  state.SetItemsProcessed(state.iterations() * kVectors);
}
BENCHMARK(BM_ModuleCorrection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same correction written as a bare loop into a fresh output vector.
void BM_BareLoop(benchmark::State& state) {
  const std::vector<std::complex<double>> values = pattern(3);
  const double theta = kCorrection.rotationDegrees * std::numbers::pi / 180.0;
  const double c = std::cos(theta), s = std::sin(theta);
  for (auto _ : state) {
    for (int v = 0; v < kVectors; ++v) {
      std::vector<std::complex<double>> out(kPoints);
      for (std::size_t i = 0; i < kPoints; ++i) {
        const double x = values[i].real() + kCorrection.shiftI, y = values[i].imag() + kCorrection.shiftQ;
        out[i] = {kCorrection.scalingI * (x * c - y * s), kCorrection.scalingQ * (x * s + y * c)};
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kVectors);
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// An executing module without subscriptions: every step polls and then waits 20 ms. The CPU
// share of the whole process while the caller sleeps, in percent of one core.
void BM_IdleExecutingModule(benchmark::State& state) {
  test::SimServerProcess server;
  ClientSession session("127.0.0.1", server.port(), VQ_API_LEVEL6);
  session.connect();
  threading::ExceptionCarrier carrier(8);
  const auto module = createModule(MODULE_TYPE_QUANTUM_ANALYZER_MODULE, carrier, session, "/tmp", "");
  module->execute();
  for (auto _ : state) {
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    state.counters["cpu_percent"] = 100.0 * (processCpuSeconds() - cpuBefore) / wall;
  }
  module->stop();
}
BENCHMARK(BM_IdleExecutingModule)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_ModuleCorrection/real_time", "BM_BareLoop/real_time")) {
    std::cout << "corrected vectors per second, module / bare loop: " << *ratio << " (goal >= 0.5)\n";
  }
  benchmark::Shutdown();
  return 0;
}
