// The module base's parameter set queue and requests: a million double sets queued by a caller
// and applied by the module's worker, against a plain mutex and condition-variable hand-over of
// the same doubles into a map (same run, ratio printed; the goal is at least 0.3); the latency
// from a set to its application on the worker and of an execute round trip (median and p99,
// microseconds); and the CPU share of a finished, idle module. Beside the rates, the CPU time
// per set of the calling thread and of the worker are reported for both sides, with their
// ratios (plain over ours, comparable to the rate ratio): figures that a busy machine, which
// makes threads wait for a processor, leaves nearly untouched.

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "../cpu_clock.hpp"
#include "../latency_percentiles.hpp"
#include "../ratio_reporter.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

using orvane::bench::cpuSeconds;
using orvane::bench::processCpuSeconds;

constexpr int kSets = 1000000;

using Clock = std::chrono::steady_clock;

// A module with one double parameter whose change records when it was applied.
class BenchModule final : public BasicCoreModule {
 public:
  BenchModule(threading::ExceptionCarrier& carrier, ClientSession& session)
      : BasicCoreModule("benchModule", carrier, session, "/tmp", "") {
    value = declare<double>(paramFactory(), "value", onChange(&BenchModule::onValue));
  }

  std::shared_ptr<ModuleParamDouble> value;
  std::atomic<std::int64_t> appliedAt{0};

 private:
  void run() override {
    handleRequests();
    waitForRequests(std::chrono::milliseconds(100));
  }
  double doProgress() override { return 0.0; }
  void onValue() { appliedAt = Clock::now().time_since_epoch().count(); }
};

// One module on a session that never connects (sets and gets do not reach the server).
struct Fixture {
  Fixture() {
    module->start();
  }
  ~Fixture() { module->stop(); }

  threading::ExceptionCarrier carrier{4};
  ClientSession session{"127.0.0.1", 8004, VQ_API_LEVEL6};
  std::shared_ptr<BenchModule> module = std::make_shared<BenchModule>(carrier, session);
};

// CPU time per set of the calling thread ("caller_cpu_ns_per_set") and of the rest of the
// process, the worker ("worker_cpu_ns_per_set"), since construction. On a busy machine the
// real time of a run also holds the time its threads waited for a processor; these do not.
class SetCpuClock {
 public:
  void report(benchmark::State& state) const {
    const double sets = static_cast<double>(state.iterations()) * kSets;
    const double caller = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - caller_;
    const double process = processCpuSeconds() - process_;
    state.counters["caller_cpu_ns_per_set"] = caller * 1e9 / sets;
    state.counters["worker_cpu_ns_per_set"] = (process - caller) * 1e9 / sets;
  }

 private:
  double caller_ = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  double process_ = processCpuSeconds();
};

void BM_QueuedSetsApplied(benchmark::State& state) {
  Fixture fixture;
  BenchModule& module = *fixture.module;
  const SetCpuClock cpu;
  for (auto _ : state) {
    for (int i = 0; i < kSets; ++i) module.set("value", static_cast<double>(i));
    // The get waits until the worker has applied every set.
    benchmark::DoNotOptimize(module.getDouble("value"));
  }
  state.SetItemsProcessed(state.iterations() * kSets);
  cpu.report(state);
}
BENCHMARK(BM_QueuedSetsApplied)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same doubles handed to a worker thread through a mutex and a condition variable, stored
// into a map by key, and waited for.
void BM_PlainHandOver(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake, drained;
  std::deque<double> queue;
  std::map<std::string, double> values;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      if (stop) return;
      while (!queue.empty()) {
        values["/value"] = queue.front();
        queue.pop_front();
      }
      drained.notify_all();
    }
  });
  const SetCpuClock cpu;
  for (auto _ : state) {
    for (int i = 0; i < kSets; ++i) {
      {
        std::lock_guard lock(mutex);
        queue.push_back(static_cast<double>(i));
      }
      wake.notify_one();
    }
    std::unique_lock lock(mutex);
    drained.wait(lock, [&] { return queue.empty(); });
    benchmark::DoNotOptimize(values["/value"]);
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_one();
  worker.join();
  state.SetItemsProcessed(state.iterations() * kSets);
  cpu.report(state);
}
BENCHMARK(BM_PlainHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

using bench::reportPercentiles;

void BM_SetToAppliedLatency(benchmark::State& state) {
  Fixture fixture;
  BenchModule& module = *fixture.module;
  std::vector<double> micros;
  double next = 1.0;
  for (auto _ : state) {
    module.appliedAt = 0;
    const auto start = Clock::now();
    module.set("value", next);
    next += 1.0;
    std::int64_t applied = 0;
    while ((applied = module.appliedAt.load()) == 0) std::this_thread::yield();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::duration(applied) - start.time_since_epoch())
                         .count());
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_SetToAppliedLatency)->Iterations(2000)->UseRealTime();

void BM_ExecuteRoundTrip(benchmark::State& state) {
  Fixture fixture;
  BenchModule& module = *fixture.module;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    module.execute();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    state.PauseTiming();
    module.finish();
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_ExecuteRoundTrip)->Iterations(2000)->UseRealTime();

// A finished module that nobody calls: the CPU share of the whole process while the caller
// sleeps, in percent of one core.
void BM_IdleFinishedModule(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    state.counters["cpu_percent"] = 100.0 * (processCpuSeconds() - cpuBefore) / wall;
  }
}
BENCHMARK(BM_IdleFinishedModule)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second", {"caller_cpu_ns_per_set", "worker_cpu_ns_per_set"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string queued = "BM_QueuedSetsApplied/real_time", plain = "BM_PlainHandOver/real_time";
  if (const auto ratio = reporter.ratio(queued, plain)) {
    std::cout << "double sets per second, module set queue / plain hand-over: " << *ratio << " (goal >= 0.3)\n";
  }
  for (const char* side : {"caller", "worker"}) {
    if (const auto ratio = reporter.ratio(plain, queued, std::string(side) + "_cpu_ns_per_set")) {
      std::cout << side << " CPU per set, plain hand-over / module set queue: " << *ratio << "\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
