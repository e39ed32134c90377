// Load on the monitor's websocket fan-out: 1000 websocket clients on loopback subscribed to one
// system of 20 instruments, while the simulated data server changes a value of every instrument
// each second. The monitor runs on processors of its own, its clients (in a child process) and
// the data server on others (cpu_placement.hpp), so that neither side's time is the other's.
// Reported, over a window of twenty seconds, each latency as p50, p99 and max in ms:
// - latency_*: from a device update reaching the monitor's event-loop thread to the last of the
//   clients receiving its push; it is the sum of the next two;
// - send_*: the monitor's part, from the update reaching the loop to the push written to the
//   last client's socket (on loopback the frame then lies in the client's receive queue);
//   send_cpu_*: the event-loop thread's CPU time in that span, its own work;
// - deliver_*: the clients' part, from that write to the last client having read the push;
// - loop_wait_*: of the send time, what the event-loop thread spent without a processor
//   (preempted or waiting for one), not running the monitor's code;
// - cpu_ms_per_update, cpu_us_per_message: CPU time of the event-loop thread per update (pushed
//   to every client) and per websocket message; cpu_kernel_share: the part of it spent in the
//   kernel (sending on loopback, where the kernel also hands each frame to its receiver);
// - loop_preemptions_per_update: involuntary context switches of the event-loop thread;
// - clients_cpu_ms_per_update: CPU time of the clients' process per update;
// - rss_mib, rss_growth_mib: resident memory of the monitor's process, and its growth since
//   before the monitor was built;
// - load_1min: the machine's load average at the end of the window, to judge the figures by.
// The processors each side ran on are in the run's label. A client does no more per message than
// the latency needs (it finds the device and the value in the text).

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "cpu_placement.hpp"
#include "descriptor_room.hpp"
#include "device.hpp"
#include "foundation/logging.hpp"
#include "load_clients.hpp"
#include "monitor.hpp"
#include "monitor_server.hpp"
#include "simserver_process.hpp"
#include "system.hpp"

#include "../cpu_clock.hpp"

namespace {

using namespace orvane;
using namespace orvane::bench;
using namespace orvane::bench::monitor_load;

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kInstruments = 20;
constexpr auto kWindow = std::chrono::seconds(20);
// After the first values have reached the clients, before the window opens.
constexpr auto kWarmUp = std::chrono::seconds(3);
// Bounds every wait of the benchmark: connecting the clients, the first values.
constexpr auto kStartLimit = std::chrono::seconds(60);

// Every instrument an idle KORAX8 whose waveform memory usage takes a random step each second.
std::string scenario() {
  Json devices = Json::array();
  for (int i = 0; i < kInstruments; ++i) {
    devices.push_back({{"id", deviceId(i)},
                       {"type", "KORAX8"},
                       {"nodes",
                        {{kChangingPath,
                          {{"type", "double"},
                           {"value", 0.5},
                           {"setting", false},
                           {"generator",
                            {{"kind", "randomwalk"}, {"period", 1}, {"step", 0.01}, {"min", 0}, {"max", 1}, {"seed", i + 1}}}}}}}});
  }
  return Json{{"devices", devices}}.dump();
}

std::string configuration(uint16_t dataServerPort) {
  Json rack = Json::array();
  for (int i = 0; i < kInstruments; ++i) {
    rack.push_back({{"height", 1}, {"width", 1}, {"devtype", "KORAX8"}, {"devid", deviceId(i)}});
  }
  return Json{{"host", "127.0.0.1"}, {"port", dataServerPort}, {"slug", kSlug}, {"racks", Json::array({rack})}}.dump();
}

// The number after `field` in a "name: value" file of /proc; 0 when it is not there.
double procField(const std::string& file, const std::string& field) {
  std::ifstream status(file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size()));
  }
  return 0;
}

double residentMiB() { return procField("/proc/self/status", "VmRSS:") / 1024.0; }

double loadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  double oneMinute = 0;
  loadavg >> oneMinute;
  return oneMinute;
}

// What the event-loop thread has used so far: CPU time (and its user and kernel parts, in clock
// ticks' resolution) and the times it was taken off its processor while it could have run.
struct LoopThreadUse {
  double cpuSeconds = 0;
  double userSeconds = 0;
  double kernelSeconds = 0;
  double involuntarySwitches = 0;

  // The use of the thread `tid` of this process, whose CPU clock is `clock`.
  static LoopThreadUse of(pid_t tid, clockid_t clock) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    LoopThreadUse use;
    use.cpuSeconds = orvane::bench::cpuSeconds(clock);
    use.involuntarySwitches = procField(task + "/status", "nonvoluntary_ctxt_switches:");
    std::ifstream stat(task + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the parenthesised name: the state is the third of the line, utime the 14th.
    std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 2)));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;
    fields >> use.userSeconds >> use.kernelSeconds;
    const auto tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    use.userSeconds /= tick;
    use.kernelSeconds /= tick;
    return use;
  }

  LoopThreadUse operator-(const LoopThreadUse& before) const {
    return {cpuSeconds - before.cpuSeconds, userSeconds - before.userSeconds, kernelSeconds - before.kernelSeconds,
            involuntarySwitches - before.involuntarySwitches};
  }
};

int64_t threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// One update as the monitor's event loop saw it: when it reached the loop and when its push had
// been written to every client's socket, each on the wall clock and on the loop thread's CPU clock.
struct ServerSideUpdate {
  UpdateKey key;
  int64_t arrivedNs = 0;
  int64_t arrivedCpuNs = 0;
  int64_t sentNs = 0;
  int64_t sentCpuNs = 0;
};

// The update of `device` that the current device signal is for, when the timed node changed.
std::optional<UpdateKey> timedUpdate(const brevixmon::Device& device) {
  const brevixmon::Property* property = device.state().findProperty("/" + device.id() + kChangingPath);
  if (property == nullptr || !property->isUpdated()) return std::nullopt;
  const auto* value = std::get_if<double>(&property->value());
  if (value == nullptr) return std::nullopt;
  return UpdateKey{std::stoi(device.id().substr(3)) - kFirstSerial, *value};
}

// Sets <name>_p50_ms, <name>_p99_ms and <name>_max_ms from `ms`.
void reportLatency(benchmark::State& state, const std::string& name, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto at = [&ms](double fraction) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(fraction * static_cast<double>(ms.size() - 1) + 0.5))];
  };
  state.counters[name + "_p50_ms"] = at(0.5);
  state.counters[name + "_p99_ms"] = at(0.99);
  state.counters[name + "_max_ms"] = ms.back();
}

// The latencies and their parts, over the updates of the window that reached every client.
void reportPhases(benchmark::State& state, const std::vector<ServerSideUpdate>& updates,
                  const std::vector<Arrival>& arrivals, int64_t windowStartNs) {
  std::map<UpdateKey, const ServerSideUpdate*> byKey;
  for (const auto& update : updates) byKey.emplace(update.key, &update);
  std::vector<double> latency, send, sendCpu, deliver, loopWait;
  const auto ms = [](int64_t ns) { return static_cast<double>(ns) * 1e-6; };
  for (const auto& arrival : arrivals) {
    const auto found = byKey.find(arrival.key);
    if (arrival.clients < kClients || found == byKey.end()) continue;
    const ServerSideUpdate& update = *found->second;
    if (update.arrivedNs < windowStartNs || update.sentNs == 0) continue;
    latency.push_back(ms(arrival.lastNs - update.arrivedNs));
    send.push_back(ms(update.sentNs - update.arrivedNs));
    sendCpu.push_back(ms(update.sentCpuNs - update.arrivedCpuNs));
    deliver.push_back(ms(arrival.lastNs - update.sentNs));
    loopWait.push_back(send.back() - sendCpu.back());
  }
  state.counters["updates"] = static_cast<double>(latency.size());
  reportLatency(state, "latency", latency);
  reportLatency(state, "send", send);
  reportLatency(state, "send_cpu", sendCpu);
  reportLatency(state, "deliver", deliver);
  reportLatency(state, "loop_wait", loopWait);
}

void BM_MonitorPushToThousandClients(benchmark::State& state) {
  if (!roomForClients(kClients)) {
    state.SkipWithError("too few file descriptors for the clients");
    return;
  }
  const auto placement = cpuPlacement();
  if (!placement) {
    state.SkipWithError("MONITOR_LOAD_MONITOR_CPUS and MONITOR_LOAD_CLIENT_CPUS take processor lists such as 4,5");
    return;
  }
  const CpuList allowed = allowedCpus();
  state.SetLabel("monitor on cpus " + formatCpuList(placement->monitor) + ", clients on " +
                 formatCpuList(placement->clients));

  for (auto _ : state) {
    // The clients' process is forked first, while this process has no other thread.
    int toClients[2];
    int fromClients[2];
    if (::pipe(toClients) != 0 || ::pipe(fromClients) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(toClients[1]);
      ::close(fromClients[0]);
      runClients(toClients[0], fromClients[1], placement->clients);
      ::_exit(0);
    }
    ::close(toClients[0]);
    ::close(fromClients[1]);
    const auto finishChild = [&] {
      ::close(toClients[1]);
      ::close(fromClients[0]);
      ::waitpid(child, nullptr, 0);
      bindTo(allowed);
    };

    const double rssBefore = residentMiB();
    // The data server is a load generator like the clients: it runs beside them.
    if (!bindTo(placement->clients)) {
      finishChild();
      state.SkipWithError("the clients' processors cannot be used");
      return;
    }
    test::SimServerProcess dataServer(scenario());
    // The monitor, its data-server worker and its event loop included, from here on.
    if (!bindTo(placement->monitor)) {
      finishChild();
      state.SkipWithError("the monitor's processors cannot be used");
      return;
    }
    const fs::path work = fs::temp_directory_path() / ("monitor-load-" + std::to_string(::getpid()));
    fs::create_directories(work / "wiring");
    std::ofstream(work / "load.json") << configuration(dataServer.port());
    const std::vector<brevixmon::Config> configs{brevixmon::loadConfig((work / "load.json").string())};

    // Written on the event-loop thread; read here only after it has been joined.
    std::vector<ServerSideUpdate> updates;
    std::atomic<size_t> updateCount{0};
    // Room for every client beside the server's default connection cap.
    brevixmon::ServerOptions options;
    options.limits.maxConnections = kClients + 16;
    auto server = std::make_unique<brevixmon::MonitorServer>("127.0.0.1", 0, work / "res", work / "wiring", configs,
                                                             options);
    brevixmon::System& system = *server->monitor()->findSystem(kSlug);
    // Connected before any client can subscribe, so it runs first among the system's slots:
    // the moment the update reaches the event loop, before any push is written.
    system.connectDevice([&updates, &updateCount](const brevixmon::Device& device) {
      const int64_t now = nanoseconds(Clock::now());
      if (const auto key = timedUpdate(device)) {
        updates.push_back({*key, now, threadCpuNs()});
        updateCount.fetch_add(1, std::memory_order_relaxed);
      }
    });
    if (!server->listen()) {
      finishChild();
      state.SkipWithError("the monitor could not listen");
      return;
    }
    const uint16_t port = server->port();
    std::atomic<pid_t> loopTid{0};
    std::thread loop([&server, &loopTid] {
      setThreadName("monitor_loop");
      loopTid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
      server->run();
    });
    clockid_t loopClock{};
    pthread_getcpuclockid(loop.native_handle(), &loopClock);

    char ready = 0;
    writeAll(toClients[1], &port, sizeof port);
    bool started = awaitReadable(fromClients[0], kStartLimit) && readAll(fromClients[0], &ready, 1);
    // Connected once every client has subscribed, so it runs after their slots: the moment the
    // push has been written to the last client's socket. (The signal's slot list takes its own
    // lock, so it may be joined from this thread while the loop runs.)
    boost::signals2::scoped_connection lastSlot = system.connectDevice([&updates](const brevixmon::Device& device) {
      if (updates.empty() || updates.back().sentNs != 0) return;
      if (const auto key = timedUpdate(device); !key || key->device != updates.back().key.device) return;
      updates.back().sentNs = nanoseconds(Clock::now());
      updates.back().sentCpuNs = threadCpuNs();
    });
    // The data server's first values take a while: the monitor subscribes every node first.
    const auto firstValuesBy = Clock::now() + kStartLimit;
    while (started && updateCount.load() == 0) {
      started = Clock::now() < firstValuesBy;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (started) {
      std::this_thread::sleep_for(kWarmUp);
      writeAll(toClients[1], "W", 1);
    }
    const int64_t windowStartNs = nanoseconds(Clock::now());
    const size_t updatesBefore = updateCount.load();
    const LoopThreadUse useBefore = LoopThreadUse::of(loopTid.load(), loopClock);
    if (started) std::this_thread::sleep_for(kWindow);
    const LoopThreadUse use = LoopThreadUse::of(loopTid.load(), loopClock) - useBefore;
    const size_t updatesAfter = updateCount.load();
    const double rssAfter = residentMiB();
    const double load = loadAverage();
    writeAll(toClients[1], "S", 1);

    ClientsReport clients;
    if (started) started = readClientsReport(fromClients[0], kStartLimit, clients);
    server->requestStop();
    loop.join();
    lastSlot.disconnect();
    server.reset();
    finishChild();
    fs::remove_all(work);
    if (!started) {
      state.SkipWithError("the clients did not all subscribe, or no value arrived, in time");
      return;
    }

    reportPhases(state, updates, clients.arrivals, windowStartNs);
    const auto windowUpdates = static_cast<double>(std::max<size_t>(updatesAfter - updatesBefore, 1));
    state.counters["cpu_ms_per_update"] = use.cpuSeconds * 1e3 / windowUpdates;
    state.counters["cpu_us_per_message"] = use.cpuSeconds * 1e6 / (windowUpdates * kClients);
    state.counters["cpu_kernel_share"] = use.kernelSeconds / std::max(use.userSeconds + use.kernelSeconds, 1e-9);
    state.counters["loop_preemptions_per_update"] = use.involuntarySwitches / windowUpdates;
    state.counters["clients_cpu_ms_per_update"] = clients.windowCpuSeconds * 1e3 / windowUpdates;
    state.counters["rss_mib"] = rssAfter;
    state.counters["rss_growth_mib"] = rssAfter - rssBefore;
    state.counters["load_1min"] = load;
  }
}

}  // namespace

BENCHMARK(BM_MonitorPushToThousandClients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
