// One get of a double node from the simulated data server on loopback, as a caller waits for
// it: ClientSession::getDouble against a raw request and reply written and read with blocking
// socket calls on a connection of its own to the same server, in the same run. Each side times
// 10^4 gets one by one and reports their median and 99th percentile in microseconds; after the
// runs the session's figures are printed over the raw ones. The raw side is the floor: what the
// server and the loopback cost, with a thread that sleeps in the kernel until the reply is
// there. A session that polls for its reply pays whatever its poll waits on top of that.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "../latency_percentiles.hpp"
#include "../ratio_reporter.hpp"
#include "binmsg/binmsg_connection_wire.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"
#include "wire_client.hpp"

namespace {

constexpr int kGets = 10000;
constexpr const char* kPath = "/dev8001/dbl";

using Clock = std::chrono::steady_clock;

orvane::test::SimServerProcess& server() {
  static orvane::test::SimServerProcess instance(R"({"devices": [{"id": "dev8001", "type": "KORAX8", "options": [],
    "nodes": {"/dbl": {"type": "double", "value": 1.5}}}]})");
  return instance;
}

double microsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_SessionGetDouble(benchmark::State& state) {
  orvane::ClientSession session("127.0.0.1", server().port(), orvane::VQ_API_LEVEL6);
  session.connect();
  std::vector<double> micros;
  micros.reserve(kGets);
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(session.getDouble(kPath));
    micros.push_back(microsSince(start));
  }
  orvane::bench::reportPercentiles(state, micros);
  session.disconnect();
}
BENCHMARK(BM_SessionGetDouble)->Iterations(kGets)->UseRealTime();

// The same request framed by hand; the status reply and the value come back on a socket read
// by blocking calls.
void BM_RawGetRequestReply(benchmark::State& state) {
  orvane::sim::test::WireClient client(server().port());
  client.hello();
  std::vector<double> micros;
  micros.reserve(kGets);
  std::uint16_t reference = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    reference = static_cast<std::uint16_t>(reference % 0xFFFF + 1);
    client.send(orvane::wire::getRequest, reference, std::string(kPath));
    const auto status = client.receive();
    const auto value = client.receive();
    micros.push_back(microsSince(start));
    if (status.type != orvane::wire::statusReply || value.type != orvane::wire::value) {
      state.SkipWithError("the server did not answer the get with a status and a value");
      return;
    }
  }
  orvane::bench::reportPercentiles(state, micros);
}
BENCHMARK(BM_RawGetRequestReply)->Iterations(kGets)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("median_us", {"p99_us"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string session = "BM_SessionGetDouble/iterations:" + std::to_string(kGets) + "/real_time";
  const std::string raw = "BM_RawGetRequestReply/iterations:" + std::to_string(kGets) + "/real_time";
  for (const char* counter : {"median_us", "p99_us"}) {
    const auto ours = reporter.value(session, counter);
    const auto plain = reporter.value(raw, counter);
    if (!ours || !plain) continue;
    std::cout << "get round trip " << counter << ", ClientSession::getDouble " << *ours << " / raw request-reply "
              << *plain << ": " << *ours / *plain << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
