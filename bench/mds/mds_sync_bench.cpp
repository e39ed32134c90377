// Multi-device synchronisation against the simulated data server: the total time of a KORAX
// synchronisation of 2, 4 and 8 devices beside the floor its procedure sleeps and waits for
// (ratio printed at the end; the goal is at most 1.2), the periods of the group keep-alive and
// of an observer's reads, and the latency of a parameter read while the module writes its
// status under its mutex.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/threading/exception_carrier.hpp"
#include "modules/mds/multi_device_sync_module.hpp"
#include "../ratio_reporter.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvane::ClientSession;
using orvane::MultiDeviceSyncModule;

constexpr int kReadyDelay = 1;  // reads of a ready word before it shows the reached bit

std::string ring(int count) {
  nlohmann::json devices = nlohmann::json::array();
  for (int i = 1; i <= count; ++i) {
    devices.push_back({{"id", "dev" + std::to_string(i)}, {"type", "KORAX8"}, {"profile", false},
                       {"mds", {{"next", "dev" + std::to_string(i == count ? 1 : i + 1)}, {"readydelay", kReadyDelay}}}});
  }
  return nlohmann::json{{"devices", devices}}.dump();
}

std::string deviceList(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i == 1 ? "dev" : ",dev") + std::to_string(i);
  return text;
}

// The sleeps and waits of one KORAX synchronisation of n devices whose ready words need
// `kReadyDelay` extra reads: 100 ms per pass (the lock pass, steps 0, 1 and 2, the nine other
// steps, five waits of kReadyDelay + 1 checks, the first monitoring pass), 100 ms in step 0,
// 500 ms per chain cycle and closing check plus 100 ms in step 2, and 1 s in step 10.
std::chrono::milliseconds floorOf(int n) {
  const int passes = 1 + 3 + 9 + 5 * (kReadyDelay + 1) + 1;
  return std::chrono::milliseconds(passes * 100 + 100 + (n - 1) * 500 + 500 + 100 + 1000);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

struct Bench {
  explicit Bench(int devices) : server(ring(devices)) {
    session = std::make_unique<ClientSession>("127.0.0.1", server.port(), orvane::VQ_API_LEVEL6);
    session->connect();
  }
  std::shared_ptr<MultiDeviceSyncModule> module(ClientSession& on) {
    auto m = std::make_shared<MultiDeviceSyncModule>(carrier, on, std::filesystem::temp_directory_path().string(), "");
    m->start();
    return m;
  }
  orvane::threading::ExceptionCarrier carrier{8};
  orvane::test::SimServerProcess server;
  std::unique_ptr<ClientSession> session;
};

void BM_Synchronize(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Bench bench(n);
  auto module = bench.module(*bench.session);
  module->set("group", std::int64_t{1});
  module->set("devices", deviceList(n));
  module->execute();
  for (auto _ : state) {
    module->set("start", std::int64_t{1});
    if (!waitFor([&] { return module->getInt("status") == 2; }, 60s)) {
      state.SkipWithError(("no synchronisation: " + module->getString("message")).c_str());
      break;
    }
    state.PauseTiming();
    module->set("start", std::int64_t{0});
    waitFor([&] { return module->getInt("status") == 0; }, 10s);
    state.ResumeTiming();
  }
  module->stop();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Synchronize)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor the procedure cannot beat: its own sleeps and waits, slept here.
void BM_SyncFloor(benchmark::State& state) {
  const auto floor = floorOf(static_cast<int>(state.range(0)));
  for (auto _ : state) std::this_thread::sleep_for(floor);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncFloor)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Times (ms) at which the count of `kind` requests on `path` rose, seen by polling the server.
std::vector<double> riseTimes(ClientSession& control, const std::string& path, const std::string& kind,
                              std::chrono::seconds window) {
  std::vector<double> rises;
  int last = -1;
  const auto start = Clock::now();
  while (Clock::now() - start < window) {
    const auto counts = nlohmann::json::parse(control.getString("/sim/requests/counts"));
    const int now = counts.contains(path) && counts.at(path).contains(kind) ? counts.at(path).at(kind).get<int>() : 0;
    if (last >= 0 && now > last) rises.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    last = now;
    std::this_thread::sleep_for(5ms);
  }
  return rises;
}

void reportPeriods(benchmark::State& state, const std::vector<double>& rises) {
  std::vector<double> periods;
  for (std::size_t i = 1; i < rises.size(); ++i) periods.push_back(rises[i] - rises[i - 1]);
  double mean = 0;
  for (const double p : periods) mean += p;
  mean = periods.empty() ? 0 : mean / static_cast<double>(periods.size());
  double spread = 0;
  for (const double p : periods) spread += (p - mean) * (p - mean);
  spread = periods.size() < 2 ? 0 : std::sqrt(spread / static_cast<double>(periods.size() - 1));
  state.counters["period_mean_ms"] = mean;
  state.counters["period_stddev_ms"] = spread;
  state.counters["periods"] = static_cast<double>(periods.size());
}

// The keep-alive of a monitoring holder and the group reads of an observer.
void BM_GroupPeriods(benchmark::State& state) {
  Bench bench(2);
  auto holder = bench.module(*bench.session);
  ClientSession other("127.0.0.1", bench.server.port(), orvane::VQ_API_LEVEL6);
  other.connect();
  ClientSession control("127.0.0.1", bench.server.port(), orvane::VQ_API_LEVEL6);
  control.connect();
  holder->set("group", std::int64_t{2});
  holder->set("devices", deviceList(2));
  holder->set("start", std::int64_t{1});
  holder->execute();
  if (!waitFor([&] { return holder->getInt("status") == 2; }, 60s)) state.SkipWithError("no synchronisation");
  auto observer = bench.module(other);
  observer->set("group", std::int64_t{2});
  observer->execute();
  const bool keepAlive = state.range(0) == 0;
  for (auto _ : state) {
    const auto rises = keepAlive ? riseTimes(control, "/vq/mds/groups/2/keepalive", "set", 8s)
                                 : riseTimes(control, "/vq/mds/groups/2/locked", "get", 10s);
    state.PauseTiming();
    reportPeriods(state, rises);
    state.ResumeTiming();
  }
  observer->stop();
  holder->stop();
}
BENCHMARK(BM_GroupPeriods)->ArgName("observer")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reads of a parameter while the module synchronises over a server whose replies take 20 ms,
// so that each status write holds the module mutex at least that long.
void BM_ReadDuringStatusWrite(benchmark::State& state) {
  Bench bench(2);
  auto module = bench.module(*bench.session);
  ClientSession control("127.0.0.1", bench.server.port(), orvane::VQ_API_LEVEL6);
  control.connect();
  module->set("group", std::int64_t{3});
  module->set("devices", deviceList(2));
  module->execute();
  std::vector<double> latencies;
  for (auto _ : state) {
    control.setInt("/sim/fault/delay", 20);
    module->set("start", std::int64_t{1});
    (void)module->getInt("start");  // the set is applied: reads from here on wait for nothing queued
    const auto end = Clock::now() + 8s;
    while (Clock::now() < end && module->getInt("status") != 2) {
      const auto before = Clock::now();
      (void)module->getInt("status");
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
      std::this_thread::sleep_for(1ms);
    }
    control.setInt("/sim/fault/delay", 0);
  }
  double mean = 0, worst = 0;
  for (const double l : latencies) {
    mean += l;
    worst = std::max(worst, l);
  }
  state.counters["read_mean_ms"] = latencies.empty() ? 0 : mean / static_cast<double>(latencies.size());
  state.counters["read_max_ms"] = worst;
  state.counters["reads"] = static_cast<double>(latencies.size());
  module->stop();
}
BENCHMARK(BM_ReadDuringStatusWrite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* n : {"2", "4", "8"}) {
    const std::string suffix = std::string("/") + n + "/iterations:2/real_time";
    // floor rate / our rate = our time / floor time
    if (const auto value = reporter.ratio("BM_SyncFloor" + suffix, "BM_Synchronize" + suffix)) {
      std::cout << "KORAX synchronisation of " << n << " devices, time / floor of its sleeps and waits: " << *value
                << " (goal: at most 1.2)\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
