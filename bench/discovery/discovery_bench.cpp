// A discovery run lasts its time-out and no longer, and idles while it waits: find and findAll
// with the real 2000 ms against a plain sleep_for of the same 2000 ms in the same process
// (their wall-time ratio is printed), with the CPU time of a run as a share of its wall time.
// A find of an address that names a host does no network traffic and no waiting.
//
// Discovery runs on loopback only, to ports held by sockets of this process that never
// answer, so nothing leaves the machine and every run waits its whole time-out.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "discovery/core_default_device_connectivity.hpp"
#include "foundation/network.hpp"

namespace {

using orvane::bench::processCpuSeconds;

using namespace std::chrono_literals;

constexpr auto kDiscoveryTimeout = 2000ms;

// Three UDP ports on 127.0.0.1 held open (and never read) for the whole run.
const std::vector<std::uint16_t>& silentPorts() {
  static const std::vector<std::uint16_t> ports = [] {
    std::vector<std::uint16_t> numbers;
    for (int i = 0; i < 3; ++i) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a UDP port on 127.0.0.1");
      }
      numbers.push_back(ntohs(address.sin_port));
    }
    return numbers;
  }();
  return ports;
}

// Runs `step` once per iteration and reports the CPU time of the process as a share of the
// wall time of the runs.
template <class Step>
void measureRuns(benchmark::State& state, Step step) {
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpuStart = processCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    step();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    cpu += processCpuSeconds() - cpuStart;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cpu_share_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
}

void BM_SleepFor(benchmark::State& state) {
  measureRuns(state, [] { std::this_thread::sleep_for(kDiscoveryTimeout); });
}

void BM_Find(benchmark::State& state) {
  orvane::CoreDefaultDeviceConnectivity connectivity(orvane::addressKindLoopback, silentPorts(), kDiscoveryTimeout);
  measureRuns(state, [&] { benchmark::DoNotOptimize(connectivity.find("dev8123")); });
}

void BM_FindAll(benchmark::State& state) {
  orvane::CoreDefaultDeviceConnectivity connectivity(orvane::addressKindLoopback, silentPorts(), kDiscoveryTimeout);
  measureRuns(state, [&] { benchmark::DoNotOptimize(connectivity.findAll()); });
}

void BM_FindOfAHost(benchmark::State& state) {
  orvane::CoreDefaultDeviceConnectivity connectivity(orvane::addressKindLoopback, silentPorts(), kDiscoveryTimeout);
  for (auto _ : state) benchmark::DoNotOptimize(connectivity.find("192.168.0.10:8004"));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SleepFor)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAll)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindOfAHost)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* run : {"BM_Find", "BM_FindAll"}) {
    const std::string name = std::string(run) + "/iterations:3/real_time";
    // Runs per second of the sleep over those of the run: the run's wall time over the sleep's.
    if (const auto ratio = reporter.ratio("BM_SleepFor/iterations:3/real_time", name)) {
      std::cout << run << " wall time / sleep_for(2000 ms): " << *ratio << " (goal: at most 1.06)\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
