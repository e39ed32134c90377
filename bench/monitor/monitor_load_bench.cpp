// Load on the monitor's websocket fan-out: 1000 websocket clients on loopback subscribed to one
// system of 20 instruments, while the simulated data server changes a value of every instrument
// each second. Reported, over a window of twenty seconds:
// - latency_p50_ms, latency_p99_ms: from a device update reaching the monitor's event-loop
//   thread to the last of the clients receiving its push;
// - cpu_ms_per_update, cpu_us_per_message: CPU time of the event-loop thread per update (pushed
//   to every client) and per websocket message;
// - clients_cpu_ms_per_update: CPU time of the clients' process per update, which shares the
//   machine with the monitor;
// - rss_mib, rss_growth_mib: resident memory of the monitor's process, and its growth since
//   before the monitor was built.
// The clients run in a child process of their own, so the figures are the monitor's alone. A
// client does no more per message than the latency needs (it finds the device and the value in
// the text): on a machine of few cores the clients' work takes turns with the monitor's, and a
// full parse of every push cost them more than the monitor spends sending it.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "descriptor_room.hpp"
#include "device.hpp"
#include "foundation/logging.hpp"
#include "monitor.hpp"
#include "monitor_server.hpp"
#include "simserver_process.hpp"
#include "system.hpp"

#include "../cpu_clock.hpp"

namespace {

using orvane::bench::cpuSeconds;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace orvane;

constexpr int kClients = 1000;
constexpr int kInstruments = 20;
constexpr auto kWindow = std::chrono::seconds(20);
// After the first values have reached the clients, before the window opens.
constexpr auto kWarmUp = std::chrono::seconds(3);
// The clients' process reads with this many threads, so that its own backlog adds little.
constexpr int kClientThreads = 4;
// Bounds every wait of the benchmark: connecting the clients, the first values.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr const char* kSlug = "load";
constexpr const char* kChangingPath = "/awgs/0/waveform/memoryusage";

std::string deviceId(int index) { return "dev" + std::to_string(8101 + index); }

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

int64_t nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// An update as both sides see it: the device and the value its push carries.
struct UpdateKey {
  int device = 0;
  double value = 0;
  bool operator<(const UpdateKey& other) const {
    return std::pair(device, value) < std::pair(other.device, other.value);
  }
};

// What the clients saw of one update: how many received it, and when the last one did.
struct Arrival {
  UpdateKey key;
  int32_t clients = 0;
  int64_t lastNs = 0;
};

bool writeAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool readAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// True when fd is readable within `limit`.
bool awaitReadable(int fd, Clock::duration limit) {
  pollfd entry{fd, POLLIN, 0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return ::poll(&entry, 1, static_cast<int>(ms)) == 1;
}

// ---- the clients' process ----------------------------------------------------------------------

class LoadClient {
 public:
  LoadClient(asio::io_context& io, std::map<UpdateKey, Arrival>& arrivals, int& subscribed)
      : ws_(io), arrivals_(arrivals), subscribed_(subscribed) {}

  void start(const tcp::endpoint& endpoint) {
    ws_.next_layer().async_connect(endpoint, [this](beast::error_code error) {
      if (error) return;
      ws_.async_handshake("127.0.0.1", "/ws", [this](beast::error_code error) {
        if (error) return;
        request_ = R"({"type":"subscribe","meta":{"tag":"load"},"payload":{"channels":["system/)" +
                   std::string(kSlug) + R"("]}})";
        ws_.text(true);
        ws_.async_write(asio::buffer(request_), [this](beast::error_code error, size_t) {
          if (!error) read();
        });
      });
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [this](beast::error_code error, size_t) {
      if (error) return;
      const int64_t now = nanoseconds(Clock::now());
      record(std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()), now);
      buffer_.consume(buffer_.size());
      read();
    });
  }

  // The snapshot (the only message with racks) or a device push, whose one device and changing
  // value are read straight from the text.
  void record(std::string_view text, int64_t now) {
    if (text.find(R"("racks":)") != std::string_view::npos) {
      ++subscribed_;
      return;
    }
    static const std::string valueMarker = "\"" + std::string(kChangingPath) + "\":";
    int device = 0;
    double value = 0;
    if (!numberAfter(text, R"("devices":{"dev)", device) || !numberAfter(text, valueMarker, value)) return;
    const UpdateKey key{device - 8101, value};
    Arrival& arrival = arrivals_[key];
    arrival.key = key;
    ++arrival.clients;
    arrival.lastNs = std::max(arrival.lastNs, now);
  }

  // The number that follows the first `marker` in `text`.
  template <class Number>
  static bool numberAfter(std::string_view text, std::string_view marker, Number& number) {
    const size_t at = text.find(marker);
    if (at == std::string_view::npos) return false;
    const char* begin = text.data() + at + marker.size();
    return std::from_chars(begin, text.data() + text.size(), number).ec == std::errc();
  }

  beast::websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::string request_;
  std::map<UpdateKey, Arrival>& arrivals_;
  int& subscribed_;
};

// Reads the port from `control`, connects every client, writes 'R' once all have their
// snapshot, runs until `control` says 'S' (or closes), then writes the process's CPU time since
// `control` said 'W' and what the clients saw.
void runClients(int control, int results) {
  // Named apart from the monitor's threads, so that a profile of both processes tells them apart.
  pthread_setname_np(pthread_self(), "load_clients");
  uint16_t port = 0;
  if (!readAll(control, &port, sizeof port)) return;
  struct Reader {
    asio::io_context io;
    std::map<UpdateKey, Arrival> arrivals;
    int subscribed = 0;
    std::vector<std::unique_ptr<LoadClient>> clients;
  };
  std::vector<std::unique_ptr<Reader>> readers;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  for (int t = 0; t < kClientThreads; ++t) {
    auto& reader = *readers.emplace_back(std::make_unique<Reader>());
    for (int i = t; i < kClients; i += kClientThreads) {
      reader.clients.push_back(std::make_unique<LoadClient>(reader.io, reader.arrivals, reader.subscribed));
      reader.clients.back()->start(endpoint);
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<int> subscribedReaders{0};
  std::vector<std::thread> threads;
  for (auto& reader : readers) {
    threads.emplace_back([&reader, &stop, &subscribedReaders, name = "load_client_" + std::to_string(threads.size())] {
      pthread_setname_np(pthread_self(), name.c_str());
      bool subscribed = false;
      while (!stop.load()) {
        reader->io.run_for(std::chrono::milliseconds(20));
        if (!subscribed && reader->subscribed >= static_cast<int>(reader->clients.size())) {
          subscribed = true;
          reader->arrivals.clear();
          subscribedReaders.fetch_add(1);
        }
      }
    });
  }
  bool ready = false;
  double windowCpuSeconds = 0;
  const auto deadline = Clock::now() + 3 * kStartLimit + kWindow;
  while (Clock::now() < deadline) {
    if (awaitReadable(control, std::chrono::milliseconds(20))) {
      char command = 0;
      if (!readAll(control, &command, 1) || command != 'W') break;
      windowCpuSeconds = -cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    }
    if (!ready && subscribedReaders.load() == kClientThreads) {
      ready = true;
      if (!writeAll(results, "R", 1)) break;
    }
  }
  windowCpuSeconds += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  stop.store(true);
  for (auto& thread : threads) thread.join();
  std::map<UpdateKey, Arrival> merged;
  for (const auto& reader : readers) {
    for (const auto& [key, arrival] : reader->arrivals) {
      Arrival& total = merged[key];
      total.key = key;
      total.clients += arrival.clients;
      total.lastNs = std::max(total.lastNs, arrival.lastNs);
    }
  }
  const auto count = static_cast<uint32_t>(merged.size());
  writeAll(results, &windowCpuSeconds, sizeof windowCpuSeconds);
  writeAll(results, &count, sizeof count);
  for (const auto& [key, arrival] : merged) writeAll(results, &arrival, sizeof arrival);
}

// ---- the monitor's side -------------------------------------------------------------------------

struct ServerSideUpdate {
  UpdateKey key;
  int64_t arrivedNs = 0;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_MonitorPushToThousandClients(benchmark::State& state) {
  if (!orvane::bench::roomForClients(kClients)) {
    state.SkipWithError("too few file descriptors for the clients");
    return;
  }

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
      runClients(toClients[0], fromClients[1]);
      ::_exit(0);
    }
    ::close(toClients[0]);
    ::close(fromClients[1]);
    const auto finishChild = [&] {
      ::close(toClients[1]);
      ::close(fromClients[0]);
      ::waitpid(child, nullptr, 0);
    };

    const double rssBefore = residentMiB();
    test::SimServerProcess dataServer(scenario());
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
    // Connected before any client can subscribe, so it runs first among the system's slots:
    // the moment the update reaches the event loop, before any push is written.
    server->monitor()->findSystem(kSlug)->connectDevice([&updates, &updateCount](const brevixmon::Device& device) {
      const int64_t now = nanoseconds(Clock::now());
      for (const auto& property : device.visibleProperties()) {
        if (property.relPath() != kChangingPath || !property.isUpdated()) continue;
        if (const auto* value = std::get_if<double>(&property.value())) {
          updates.push_back({{std::stoi(device.id().substr(3)) - 8101, *value}, now});
          updateCount.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
    if (!server->listen()) {
      finishChild();
      state.SkipWithError("the monitor could not listen");
      return;
    }
    const uint16_t port = server->port();
    std::thread loop([&server] {
      setThreadName("monitor_loop");
      server->run();
    });
    clockid_t loopClock{};
    pthread_getcpuclockid(loop.native_handle(), &loopClock);

    char ready = 0;
    writeAll(toClients[1], &port, sizeof port);
    bool started = awaitReadable(fromClients[0], kStartLimit) && readAll(fromClients[0], &ready, 1);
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
    const double cpuBefore = cpuSeconds(loopClock);
    if (started) std::this_thread::sleep_for(kWindow);
    const double cpuAfter = cpuSeconds(loopClock);
    const size_t updatesAfter = updateCount.load();
    const double rssAfter = residentMiB();
    writeAll(toClients[1], "S", 1);

    std::vector<Arrival> arrivals;
    double clientsCpuSeconds = 0;
    uint32_t count = 0;
    if (started && awaitReadable(fromClients[0], kStartLimit) &&
        readAll(fromClients[0], &clientsCpuSeconds, sizeof clientsCpuSeconds) &&
        readAll(fromClients[0], &count, sizeof count)) {
      arrivals.resize(count);
      readAll(fromClients[0], arrivals.data(), count * sizeof(Arrival));
    }
    server->requestStop();
    loop.join();
    server.reset();
    finishChild();
    fs::remove_all(work);
    if (!started) {
      state.SkipWithError("the clients did not all subscribe, or no value arrived, in time");
      return;
    }

    std::map<UpdateKey, int64_t> arrivedAt;
    for (const auto& update : updates) arrivedAt.emplace(update.key, update.arrivedNs);
    std::vector<double> latencies;
    for (const auto& arrival : arrivals) {
      const auto found = arrivedAt.find(arrival.key);
      if (arrival.clients < kClients || found == arrivedAt.end() || found->second < windowStartNs) continue;
      latencies.push_back(static_cast<double>(arrival.lastNs - found->second) * 1e-6);
    }
    const auto windowUpdates = static_cast<double>(std::max<size_t>(updatesAfter - updatesBefore, 1));
    state.counters["updates"] = static_cast<double>(latencies.size());
    state.counters["latency_p50_ms"] = percentile(latencies, 0.5);
    state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
    state.counters["cpu_ms_per_update"] = (cpuAfter - cpuBefore) * 1e3 / windowUpdates;
    state.counters["cpu_us_per_message"] = (cpuAfter - cpuBefore) * 1e6 / (windowUpdates * kClients);
    state.counters["clients_cpu_ms_per_update"] = clientsCpuSeconds * 1e3 / windowUpdates;
    state.counters["rss_mib"] = rssAfter;
    state.counters["rss_growth_mib"] = rssAfter - rssBefore;
  }
}

}  // namespace

BENCHMARK(BM_MonitorPushToThousandClients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
