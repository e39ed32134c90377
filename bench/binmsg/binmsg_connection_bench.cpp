// The blocking binary-message connection against plain TCP between two sockets of the same
// process, in the same run:
// - round trip of a get (request and its two replies) against a plain echo of the same byte
//   sizes;
// - rate of subscribed demodulator samples delivered one event per poll against a plain TCP
//   stream of the same messages.
// Prints both ratios after the runs.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binmsg/binmsg_connection.hpp"
#include "binmsg/protocol_constants.hpp"
#include "samples/vq_event.hpp"

#include "../ratio_reporter.hpp"

namespace {

using boost::asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPath = "/dev8001/demods/0/sample";
constexpr std::uint32_t kSamplesPerMessage = 64;  // 64-byte demodulator samples
constexpr std::size_t kMessagesPerWrite = 16;

void put(Bytes& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}
template <class T>
void put(Bytes& out, T value) {
  put(out, &value, sizeof value);
}

Bytes message(std::uint16_t type, std::uint16_t reference, const Bytes& block) {
  Bytes out;
  put(out, type);
  put(out, std::uint16_t{0});
  put(out, static_cast<std::uint32_t>(12 + block.size()));
  put(out, reference);
  put(out, std::uint16_t{0});
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

Bytes valuePayload(std::uint16_t valueType, std::uint32_t count, const Bytes& data) {
  Bytes out;
  put(out, valueType);
  put(out, count);
  put(out, static_cast<std::uint16_t>(std::strlen(kPath)));
  put(out, kPath, std::strlen(kPath));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes getRequestBytes() {
  Bytes body;
  put(body, static_cast<std::uint16_t>(std::strlen(kPath)));
  put(body, kPath, std::strlen(kPath));
  return message(4, 1, body);
}

Bytes getReplyBytes(std::uint16_t reference) {
  Bytes status;
  put(status, std::uint32_t{1});
  Bytes reply = message(6, reference, status);
  double value = 1.25;
  Bytes data;
  put(data, value);
  const Bytes valueMessage = message(15, reference, valuePayload(1, 1, data));
  reply.insert(reply.end(), valueMessage.begin(), valueMessage.end());
  return reply;
}

Bytes demodStreamBytes() {
  const Bytes one = message(15, 0, valuePayload(3, kSamplesPerMessage, Bytes(64 * kSamplesPerMessage, 7)));
  Bytes out;
  for (std::size_t i = 0; i < kMessagesPerWrite; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

// A peer on 127.0.0.1 that accepts one connection and runs its script on a thread of its own.
class Peer {
 public:
  explicit Peer(std::function<void(tcp::socket&)> script)
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, script = std::move(script)] {
      tcp::socket socket(io_);
      acceptor_.accept(socket);
      socket.set_option(tcp::no_delay(true));
      try {
        script(socket);
      } catch (const std::exception&) {
        // The client went away.
      }
    });
  }
  ~Peer() { thread_.join(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// The server side of the greeting; afterwards the script reads requests.
void greet(tcp::socket& socket) {
  const std::string& banner = orvane::dataServerBanner();
  boost::asio::write(socket, boost::asio::buffer(banner));
  boost::asio::streambuf line;
  boost::asio::read_until(socket, line, '\n');
  const std::uint16_t revision[3] = {23, 2, 41338};
  Bytes block;
  put(block, revision, sizeof revision);
  boost::asio::write(socket, boost::asio::buffer(message(1, 0, block)));
}

// Reads one request: its type and reference.
std::pair<std::uint16_t, std::uint16_t> readRequest(tcp::socket& socket, Bytes& body) {
  std::uint8_t header[12];
  boost::asio::read(socket, boost::asio::buffer(header));
  std::uint16_t type, reference;
  std::uint32_t total;
  std::memcpy(&type, header, 2);
  std::memcpy(&total, header + 4, 4);
  std::memcpy(&reference, header + 8, 2);
  body.resize(total - 12);
  boost::asio::read(socket, boost::asio::buffer(body));
  return {type, reference};
}

tcp::socket connectPlain(boost::asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(tcp::no_delay(true));
  return socket;
}

void BM_GetRoundTrip(benchmark::State& state) {
  Peer peer([](tcp::socket& socket) {
    greet(socket);
    Bytes body;
    for (;;) {
      const auto [type, reference] = readRequest(socket, body);
      if (type == 4) boost::asio::write(socket, boost::asio::buffer(getReplyBytes(reference)));
    }
  });
  orvane::BinmsgConnection connection;
  connection.connect("127.0.0.1", peer.port(), orvane::VQ_API_LEVEL6);
  for (auto _ : state) benchmark::DoNotOptimize(connection.getDoubleData(kPath));
  state.SetItemsProcessed(state.iterations());
  connection.disconnect();
}
BENCHMARK(BM_GetRoundTrip)->UseRealTime();

void BM_PlainEchoRoundTrip(benchmark::State& state) {
  const Bytes request = getRequestBytes();
  const Bytes reply = getReplyBytes(1);
  Peer peer([&](tcp::socket& socket) {
    Bytes in(request.size());
    for (;;) {
      boost::asio::read(socket, boost::asio::buffer(in));
      boost::asio::write(socket, boost::asio::buffer(reply));
    }
  });
  boost::asio::io_context io;
  {
    tcp::socket socket = connectPlain(io, peer.port());
    Bytes in(reply.size());
    for (auto _ : state) {
      boost::asio::write(socket, boost::asio::buffer(request));
      boost::asio::read(socket, boost::asio::buffer(in));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainEchoRoundTrip)->UseRealTime();

void BM_PollDemodStream(benchmark::State& state) {
  const Bytes stream = demodStreamBytes();
  Peer peer([&](tcp::socket& socket) {
    greet(socket);
    Bytes body;
    const auto [type, reference] = readRequest(socket, body);
    if (type != 11) return;
    boost::asio::write(socket, boost::asio::buffer(message(12, reference, {})));
    for (;;) boost::asio::write(socket, boost::asio::buffer(stream));
  });
  orvane::BinmsgConnection connection;
  connection.connect("127.0.0.1", peer.port(), orvane::VQ_API_LEVEL6);
  connection.subscribe(kPath);
  auto event = std::make_unique<orvane::VQEvent>();
  std::uint64_t samples = 0;
  for (auto _ : state) {
    connection.poll(*event, std::chrono::milliseconds(1000));
    samples += event->count;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  connection.disconnect();
}
BENCHMARK(BM_PollDemodStream)->UseRealTime();

void BM_PlainStream(benchmark::State& state) {
  const Bytes stream = demodStreamBytes();
  const std::size_t messageBytes = stream.size() / kMessagesPerWrite;
  Peer peer([&](tcp::socket& socket) {
    for (;;) boost::asio::write(socket, boost::asio::buffer(stream));
  });
  boost::asio::io_context io;
  std::uint64_t samples = 0;
  {
    tcp::socket socket = connectPlain(io, peer.port());
    Bytes in(messageBytes);
    for (auto _ : state) {
      boost::asio::read(socket, boost::asio::buffer(in));
      samples += kSamplesPerMessage;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
}
BENCHMARK(BM_PlainStream)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* name, const std::string& ours, const std::string& plain) {
    if (const auto value = reporter.ratio(ours, plain)) std::cout << name << ": " << *value << "\n";
  };
  ratio("get round trips per second, connection / plain echo", "BM_GetRoundTrip/real_time",
        "BM_PlainEchoRoundTrip/real_time");
  ratio("demodulator samples per second, poll / plain stream", "BM_PollDemodStream/real_time",
        "BM_PlainStream/real_time");
  benchmark::Shutdown();
  return 0;
}
