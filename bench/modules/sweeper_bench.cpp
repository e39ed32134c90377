// The sweeper against a bare loop doing the same work on the same session: per point a
// confirmed set of the oscillator, then the wait for the first sample taken after it. The
// sweeper must keep at least 0.8 of the bare loop's points per second.
//
// Also the idle cost of the modules that do not measure: three of them subscribed to a
// demodulator stream, the process's CPU time over one second of wall time.
//
// The ratio is printed after the runs.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

namespace {

using orvane::bench::processCpuSeconds;

using namespace std::chrono_literals;

constexpr int kPoints = 200;
const std::string kOscillator = "/dev8001/oscs/0/freq";
const std::string kSample = "/dev8001/demods/0/sample";

orvane::test::SimServerProcess& server() {
  static orvane::test::SimServerProcess process(R"({"devices": [{"id": "dev8001", "type": "KORAX8",
    "options": [], "profile": false, "nodes": {
      "/oscs/0/freq": 1000.0, "/demods/0/timeconstant": 0.0001, "/demods/0/order": 1,
      "/demods/0/sample": {"type": "demod", "rate": 5000, "oscillator": "/dev8001/oscs/0/freq",
                           "dut": {"r": 1000, "c": 1e-7}}}}]})");
  return process;
}

orvane::ClientSession& session() {
  static orvane::ClientSession s("127.0.0.1", server().port(), orvane::VQ_API_LEVEL6);
  static const bool connected = (s.connect(), true);
  (void)connected;
  return s;
}

double frequencyOf(int point) { return 1000.0 + 10.0 * point; }

void BM_BareSetAndPoll(benchmark::State& state) {
  orvane::ClientSession& s = session();
  s.subscribe(kSample);
  auto event = std::make_unique_for_overwrite<orvane::VQEvent>();
  std::uint64_t newest = 0;
  const auto take = [&](bool& after) {
    for (std::size_t i = 0; i < event->count; ++i) {
      const orvane::CoreDemodSample sample(*event, i);
      after = after || sample.timestamp > newest;
    }
  };
  for (auto _ : state) {
    for (int point = 0; point < kPoints; ++point) {
      s.syncSetDouble(kOscillator, frequencyOf(point));
      // What arrived before the confirmation belongs to the old value.
      std::uint64_t last = newest;
      for (;;) {
        s.pollEvent(*event, 0);
        if (event->valueType != orvane::VQ_VALUE_TYPE_DEMOD_SAMPLE) break;
        for (std::size_t i = 0; i < event->count; ++i) last = std::max(last, orvane::CoreDemodSample(*event, i).timestamp);
      }
      newest = last;
      bool after = false;
      while (!after) {
        s.pollEvent(*event, 5);
        if (event->valueType == orvane::VQ_VALUE_TYPE_DEMOD_SAMPLE) take(after);
      }
      for (std::size_t i = 0; i < event->count; ++i) newest = std::max(newest, orvane::CoreDemodSample(*event, i).timestamp);
    }
  }
  s.unsubscribe(kSample);
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_BareSetAndPoll)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SweeperSweep(benchmark::State& state) {
  orvane::threading::ExceptionCarrier carrier(8);
  const auto sweeper = orvane::createModule(orvane::MODULE_TYPE_SWEEP, carrier, session(), "", "");
  sweeper->set("sweep/device", std::string("dev8001"));
  sweeper->set("sweep/start", frequencyOf(0));
  sweeper->set("sweep/stop", frequencyOf(kPoints - 1));
  sweeper->set("sweep/samplecount", std::int64_t{kPoints});
  sweeper->set("sweep/settling/time", 0.0);
  sweeper->set("sweep/settling/inaccuracy", 1.0);
  sweeper->set("sweep/averaging/sample", std::int64_t{1});
  sweeper->subscribe(kSample);
  for (auto _ : state) {
    sweeper->execute();
    while (!sweeper->finished()) std::this_thread::sleep_for(1ms);
  }
  sweeper->stop();
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_SweeperSweep)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Process CPU over one second of wall time, in percent.
double cpuPercentOverOneSecond() {
  const double cpu = processCpuSeconds();
  const auto wall = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  return 100.0 * (processCpuSeconds() - cpu) / elapsed;
}

void BM_IdleNonMeasuringModules(benchmark::State& state) {
  orvane::threading::ExceptionCarrier carrier(8);
  // One session per module: a session serves one thread.
  std::vector<std::unique_ptr<orvane::ClientSession>> sessions;
  std::vector<std::shared_ptr<orvane::CoreModule>> modules;
  for (const auto type : {orvane::MODULE_TYPE_SCOPE_MODULE, orvane::MODULE_TYPE_RECORDER, orvane::MODULE_TYPE_ZOOM_FFT}) {
    sessions.push_back(std::make_unique<orvane::ClientSession>("127.0.0.1", server().port(), orvane::VQ_API_LEVEL6));
    sessions.back()->connect();
    modules.push_back(orvane::createModule(type, carrier, *sessions.back(), "", ""));
  }
  double idle = 0;
  double draining = 0;
  for (auto _ : state) {
    // Nothing subscribed: the workers sleep until a request comes.
    idle = cpuPercentOverOneSecond();
    // Subscribed to a stream of 5000 samples per second, which each module reads away; the
    // sessions' own receiving and decoding is included.
    for (const auto& module : modules) module->subscribe(kSample);
    draining = cpuPercentOverOneSecond();
  }
  for (const auto& module : modules) module->stop();
  state.counters["idle_cpu_percent"] = idle;
  state.counters["draining_cpu_percent"] = draining;
}
BENCHMARK(BM_IdleNonMeasuringModules)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_SweeperSweep/iterations:3/real_time",
                                        "BM_BareSetAndPoll/iterations:3/real_time")) {
    std::printf("sweeper points per second / bare set-and-poll loop: %.2f (goal: at least 0.8)\n", *ratio);
  }
  benchmark::Shutdown();
  return 0;
}
