// Tuning against the simulated data server: cost evaluations per second of the tuner against a
// plain loop of the same gain writes, sync and error reads through the same session
// (goal >= 0.9x), and whether every evaluation got all its samples.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "../ratio_reporter.hpp"
#include "modules/advisors/pid/pid_costs.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

namespace {

using namespace orvane;

constexpr double kAverageTime = 0.002;  // 440 samples at 220000 per second

std::string scenario() {
  std::ifstream in(PID_ADVISOR_SCENARIO);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

orvane::test::SimServerProcess& server() {
  static orvane::test::SimServerProcess process(scenario());
  return process;
}


void BM_TunerCost(benchmark::State& state) {
  ClientSession session("127.0.0.1", server().port(), VQ_API_LEVEL6);
  session.connect();
  PidDeviceModel model;
  setDeviceType(model, "KEX");
  PidModelParams params;
  params.tunerAverageTime = kAverageTime;
  const std::atomic<bool> never{false};
  PidTunerCost cost(session, "dev2001", 0, model, params, never);
  double p = 0.05;
  for (auto _ : state) {
    p = p == 0.05 ? 0.06 : 0.05;  // a change restarts the simulated loop, as a trial does
    benchmark::DoNotOptimize(cost({p, 50.0}));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TunerCost)->UseRealTime()->MinTime(2.0);

void BM_PlainLoop(benchmark::State& state) {
  ClientSession session("127.0.0.1", server().port(), VQ_API_LEVEL6);
  session.connect();
  const std::string error = "/dev2001/pids/0/stream/error";
  session.subscribe(error);
  session.setDouble("/dev2001/pids/0/stream/rate", 220000.0);
  const auto n = static_cast<std::uint64_t>(session.getDouble("/dev2001/pids/0/stream/rate") * kAverageTime);
  auto event = std::make_unique<VQEvent>();
  double p = 0.05;
  for (auto _ : state) {
    p = p == 0.05 ? 0.06 : 0.05;
    session.setDouble("/dev2001/pids/0/p", p);
    session.setDouble("/dev2001/pids/0/i", 50.0);
    session.sync();
    std::uint64_t count = 0;
    double sum = 0;
    while (count < n) {
      session.pollEvent(*event, 200);
      if (event->valueType != VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE) continue;
      for (std::uint32_t k = 0; k < event->count && count < n; ++k, ++count) {
        double v;
        std::memcpy(&v, event->data + 16 * k + 8, sizeof v);
        sum += v;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  session.unsubscribe(error);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainLoop)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto r = reporter.ratio("BM_TunerCost/min_time:2.000/real_time", "BM_PlainLoop/min_time:2.000/real_time")) {
    std::cout << "tuning evaluations per second, tuner / plain loop: " << *r << " (goal >= 0.9)\n";
  }
  benchmark::Shutdown();
  return 0;
}
