// The monitor's websocket fan-out alone, without a data server: websocket clients on loopback
// subscribed to one system of 20 KORAX8, and each iteration hands the monitor one poll result
// that changes a value of every instrument, then waits until every client has received all 20
// pushes. Reported:
// - cpu_us_per_message: CPU time of the event-loop thread per websocket message;
// - cpu_ms_per_update: the same per update (one device's push to every client);
// - the time of an iteration: from the poll result to the last push at the last client.
// The clients only count frames, on a thread of their own ("fanout_clients"), so the figures are
// the monitor's; its event loop runs on "monitor_loop", so a profile tells the two apart.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "config.hpp"
#include "descriptor_room.hpp"
#include "foundation/logging.hpp"
#include "foundation/testing/thread_cpu_time.hpp"
#include "monitor.hpp"
#include "monitor_server.hpp"
#include "node_tree.hpp"
#include "nodes/vq_data.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace orvane;

constexpr int kInstruments = 20;
constexpr const char* kSlug = "fanout";
constexpr const char* kChangingPath = "/awgs/0/waveform/memoryusage";
// Bounds every wait of the benchmark.
constexpr auto kLimit = std::chrono::seconds(60);

std::string deviceId(int index) { return "dev" + std::to_string(8101 + index); }

// Reads every client's socket on one thread and counts the websocket frames that arrive. The
// server's frames are unmasked: a two-byte head, then 0, 2 or 8 bytes of length, then payload.
class FrameCounter {
 public:
  explicit FrameCounter(const std::vector<int>& sockets) : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    streams_.resize(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      streams_[i].fd = sockets[i];
      ::fcntl(sockets[i], F_SETFL, ::fcntl(sockets[i], F_GETFL) | O_NONBLOCK);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, sockets[i], &event);
    }
    thread_ = std::thread([this] { run(); });
  }

  ~FrameCounter() {
    stop_.store(true);
    thread_.join();
    ::close(epoll_);
  }

  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;

  std::uint64_t frames() const { return frames_.load(std::memory_order_acquire); }

 private:
  struct Stream {
    int fd = -1;
    // Bytes of the current frame's head seen so far, and payload bytes still to skip.
    std::array<unsigned char, 10> head{};
    std::size_t headBytes = 0;
    std::uint64_t payloadLeft = 0;
  };

  void run() {
    pthread_setname_np(pthread_self(), "fanout_clients");
    std::array<epoll_event, 256> events{};
    std::vector<unsigned char> buffer(1 << 16);
    while (!stop_.load()) {
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
      for (int e = 0; e < ready; ++e) {
        Stream& stream = streams_[events[e].data.u64];
        for (;;) {
          const ssize_t got = ::read(stream.fd, buffer.data(), buffer.size());
          if (got <= 0) break;
          frames_.fetch_add(count(stream, buffer.data(), static_cast<std::size_t>(got)), std::memory_order_release);
        }
      }
    }
  }

  static std::uint64_t count(Stream& stream, const unsigned char* data, std::size_t size) {
    std::uint64_t complete = 0;
    while (size > 0) {
      if (stream.payloadLeft > 0) {
        const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(stream.payloadLeft, size));
        stream.payloadLeft -= skip;
        data += skip;
        size -= skip;
        if (stream.payloadLeft == 0) ++complete;
        continue;
      }
      stream.head[stream.headBytes++] = *data++;
      --size;
      if (stream.headBytes < 2) continue;
      const unsigned lengthCode = stream.head[1] & 0x7FU;
      const std::size_t headSize = lengthCode == 126 ? 4 : lengthCode == 127 ? 10 : 2;
      if (stream.headBytes < headSize) continue;
      std::uint64_t length = lengthCode;
      if (headSize > 2) {
        length = 0;
        for (std::size_t b = 2; b < headSize; ++b) length = (length << 8) | stream.head[b];
      }
      stream.headBytes = 0;
      stream.payloadLeft = length;
      if (length == 0) ++complete;
    }
    return complete;
  }

  int epoll_;
  std::vector<Stream> streams_;
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A poll result that sets every instrument's changing value to `value`.
brevixmon::NodeTree pollResult(double value) {
  brevixmon::NodeTree tree;
  for (int i = 0; i < kInstruments; ++i) {
    std::string path = "/";
    path.append(deviceId(i)).append(kChangingPath);
    auto node = std::make_shared<vqData<CoreDouble>>(true, CoreDouble(1, value));
    node->setName(path);
    tree.emplace(path, std::move(node));
  }
  return tree;
}

void BM_DevicePushFanOut(benchmark::State& state) {
  const auto clients = static_cast<std::size_t>(state.range(0));
  if (!orvane::bench::roomForClients(clients)) {
    state.SkipWithError("too few file descriptors for the clients");
    return;
  }

  const fs::path work = fs::temp_directory_path() / ("monitor-fanout-" + std::to_string(::getpid()));
  fs::create_directories(work / "wiring");
  // Nothing listens at the data server's address: the values come from the benchmark alone.
  brevixmon::Config config{"127.0.0.1", 1, kSlug, {}};
  config.racks.emplace_back();
  for (int i = 0; i < kInstruments; ++i) config.racks[0].push_back({1, 1, DeviceTypeCode::KORAX8, deviceId(i)});
  const std::vector<brevixmon::Config> configs{config};
  brevixmon::ServerOptions options;
  options.limits.maxConnections = clients + 16;
  auto server = std::make_unique<brevixmon::MonitorServer>("127.0.0.1", 0, work / "res", work / "wiring", configs,
                                                           options);
  brevixmon::Monitor* monitor = server->monitor();
  if (!server->listen()) {
    state.SkipWithError("the monitor could not listen");
    return;
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server->port());
  std::thread loop([&server] {
    setThreadName("monitor_loop");
    server->run();
  });

  // Each client completes its subscription, snapshot included, before the next one starts.
  asio::io_context io;
  std::vector<std::unique_ptr<beast::websocket::stream<tcp::socket>>> sockets;
  std::vector<int> descriptors;
  bool subscribed = true;
  try {
    const std::string request = R"({"type":"subscribe","payload":{"channels":["system/fanout"]}})";
    for (std::size_t i = 0; i < clients; ++i) {
      auto& ws = *sockets.emplace_back(std::make_unique<beast::websocket::stream<tcp::socket>>(io));
      ws.next_layer().connect(endpoint);
      ws.handshake("127.0.0.1", "/ws");
      ws.write(asio::buffer(request));
      beast::flat_buffer snapshot;
      ws.read(snapshot);
      descriptors.push_back(ws.next_layer().native_handle());
    }
  } catch (const std::exception&) {
    subscribed = false;
  }

  if (subscribed) {
    FrameCounter counter(descriptors);
    const std::uint64_t perIteration = clients * kInstruments;
    std::uint64_t expected = 0;
    double value = 0;
    std::chrono::nanoseconds cpu{};
    bool complete = true;
    for (auto _ : state) {
      const brevixmon::NodeTree tree = pollResult(value += 1);
      const auto cpuBefore = orvane::testing::cpuTimeOf(loop);
      monitor->onData(tree);
      expected += perIteration;
      const auto limit = std::chrono::steady_clock::now() + kLimit;
      while (counter.frames() < expected && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
      cpu += orvane::testing::cpuTimeOf(loop) - cpuBefore;
      if (counter.frames() < expected) {
        complete = false;
        break;
      }
    }
    if (!complete) state.SkipWithError("not every client received every push in time");
    const auto updates = static_cast<double>(state.iterations()) * kInstruments;
    const double cpuSeconds = std::chrono::duration<double>(cpu).count();
    state.counters["cpu_ms_per_update"] = cpuSeconds * 1e3 / updates;
    state.counters["cpu_us_per_message"] = cpuSeconds * 1e6 / (updates * static_cast<double>(clients));
  } else {
    state.SkipWithError("a client could not subscribe");
  }

  // The clients go first: the server's closing handshake would wait for their answer.
  sockets.clear();
  server->requestStop();
  loop.join();
  server.reset();
  fs::remove_all(work);
}

}  // namespace

BENCHMARK(BM_DevicePushFanOut)->Arg(1000)->MinTime(5)->Unit(benchmark::kMillisecond)->UseRealTime();
