// PID advice: the wall time of one fit against its number of cost evaluations times the time
// of one evaluation, at the default loop and with demodulator order 8. The difference is the
// simplex's own work (goal: below 10 % of the whole).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>

#include "control/simplex.hpp"
#include "modules/advisors/pid/pid_costs.hpp"

namespace {

using namespace orvane;

PidDeviceModel kexModel() {
  PidDeviceModel model;
  setDeviceType(model, "KEX");
  return model;
}

PidModelParams paramsOfOrder(std::int64_t order) {
  PidModelParams params;
  params.demodOrder = order;
  params.dutSource = 1;
  params.targetBandwidth = 1000;
  return params;
}

std::map<std::int64_t, double> overheads;

void BM_Advice(benchmark::State& state) {
  const std::int64_t order = state.range(0);
  const std::atomic<bool> never{false};
  const PidDeviceModel device = kexModel();
  double overhead = 0;
  for (auto _ : state) {
    PidFitCost cost(device, paramsOfOrder(order), never, true);
    cost.guessGains();
    const control::Point x0 = cost.startPoint();
    std::uint64_t evaluations = 0;
    std::chrono::nanoseconds inCost{0};
    const auto start = std::chrono::steady_clock::now();
    control::simplexMinimize(
        [&](const control::Point& x) {
          ++evaluations;
          const auto t0 = std::chrono::steady_clock::now();
          const double value = cost(x);
          inCost += std::chrono::steady_clock::now() - t0;
          return value;
        },
        x0, 2.220446049250313e-8, 100000, {});
    const std::chrono::nanoseconds wall = std::chrono::steady_clock::now() - start;
    overhead = 1.0 - static_cast<double>(inCost.count()) / static_cast<double>(wall.count());
    state.counters["evaluations"] = static_cast<double>(evaluations);
  }
  overheads[order] = overhead;
  state.counters["overhead"] = overhead;
}
BENCHMARK(BM_Advice)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [order, overhead] : overheads) {
    std::cout << "advice at demodulator order " << order << ": simplex overhead " << 100.0 * overhead
              << " % of the wall time (goal below 10 %)\n";
  }
  benchmark::Shutdown();
  return 0;
}
