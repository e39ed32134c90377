#include "load_clients.hpp"

#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "../cpu_clock.hpp"

namespace orvane::bench::monitor_load {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

// The clients' process reads with this many threads, so that its own backlog adds little.
constexpr int kClientThreads = 4;
// Bounds the child's life: connecting, the first values and the window, with room to spare.
constexpr auto kLifeLimit = std::chrono::minutes(5);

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
        ws_.async_write(asio::buffer(request_), [this](beast::error_code error, std::size_t) {
          if (!error) read();
        });
      });
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [this](beast::error_code error, std::size_t) {
      if (error) return;
      const std::int64_t now = nanoseconds(Clock::now());
      record(std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()), now);
      buffer_.consume(buffer_.size());
      read();
    });
  }

  // The snapshot (the only message with racks) or a device push, whose one device and changing
  // value are read straight from the text.
  void record(std::string_view text, std::int64_t now) {
    if (text.find(R"("racks":)") != std::string_view::npos) {
      ++subscribed_;
      return;
    }
    static const std::string valueMarker = "\"" + std::string(kChangingPath) + "\":";
    int device = 0;
    double value = 0;
    if (!numberAfter(text, R"("devices":{"dev)", device) || !numberAfter(text, valueMarker, value)) return;
    const UpdateKey key{device - kFirstSerial, value};
    Arrival& arrival = arrivals_[key];
    arrival.key = key;
    ++arrival.clients;
    arrival.lastNs = std::max(arrival.lastNs, now);
  }

  // The number that follows the first `marker` in `text`.
  template <class Number>
  static bool numberAfter(std::string_view text, std::string_view marker, Number& number) {
    const std::size_t at = text.find(marker);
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

// One reading thread's share of the clients, on an io_context of its own.
struct Reader {
  asio::io_context io;
  std::map<UpdateKey, Arrival> arrivals;
  int subscribed = 0;
  std::vector<std::unique_ptr<LoadClient>> clients;
};

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool readAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool awaitReadable(int fd, Clock::duration limit) {
  pollfd entry{fd, POLLIN, 0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return ::poll(&entry, 1, static_cast<int>(ms)) == 1;
}

void runClients(int control, int results, const CpuList& cpus) {
  bindTo(cpus);
  // Named apart from the monitor's threads, so that a profile of both processes tells them apart.
  pthread_setname_np(pthread_self(), "load_clients");
  std::uint16_t port = 0;
  if (!readAll(control, &port, sizeof port)) return;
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
  const auto deadline = Clock::now() + kLifeLimit;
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
  const auto count = static_cast<std::uint32_t>(merged.size());
  writeAll(results, &windowCpuSeconds, sizeof windowCpuSeconds);
  writeAll(results, &count, sizeof count);
  for (const auto& [key, arrival] : merged) writeAll(results, &arrival, sizeof arrival);
}

bool readClientsReport(int results, Clock::duration limit, ClientsReport& report) {
  std::uint32_t count = 0;
  if (!awaitReadable(results, limit) || !readAll(results, &report.windowCpuSeconds, sizeof report.windowCpuSeconds) ||
      !readAll(results, &count, sizeof count)) {
    return false;
  }
  report.arrivals.resize(count);
  return readAll(results, report.arrivals.data(), count * sizeof(Arrival));
}

}  // namespace orvane::bench::monitor_load
