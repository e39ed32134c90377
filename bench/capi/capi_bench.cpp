// The C interface against the C++ layers under it, on the same simserver in the same run:
//
// - round trips: vqAPIGetValueD against ClientSession::getDouble of one double node (goal: the
//   C call keeps at least 0.9 of the session's rate);
// - polling: vqAPIPollDataEx into a caller's event against BinmsgConnection::poll of the same
//   demodulator stream (goal: at least 0.8 of the connection's event rate). An event copies
//   only its elements, never the whole 4 MiB area.
//
// The ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <string>

#include <orvane/vqapi.h>

#include "binmsg/binmsg_connection.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"
#include "../ratio_reporter.hpp"

namespace {

orvane::test::SimServerProcess& server() {
  static orvane::test::SimServerProcess process(R"({"devices": [{"id": "dev8001", "type": "KORAX8",
      "profile": false, "nodes": {"/oscs/0/freq": 1e6,
      "/demods/0/sample": {"type": "demod", "rate": 200000}}}]})");
  return process;
}

const char* const kDoubleNode = "/dev8001/oscs/0/freq";
const char* const kStream = "/dev8001/demods/0/sample";

void BM_SessionGetDouble(benchmark::State& state) {
  orvane::ClientSession session("127.0.0.1", server().port(), orvane::VQ_API_LEVEL6);
  session.connect();
  double sum = 0;
  for (auto _ : state) sum += session.getDouble(kDoubleNode);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  session.disconnect();
}
BENCHMARK(BM_SessionGetDouble)->UseRealTime();

void BM_ApiGetValueD(benchmark::State& state) {
  VQConnectionProxy* handle = nullptr;
  vqAPIInit(&handle);
  if (vqAPIConnectEx(handle, "127.0.0.1", server().port(), VQ_API_LEVEL6, nullptr) != VQ_SUCCESS) {
    state.SkipWithError("connect failed");
    vqAPIDestroy(handle);
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    double value = 0;
    vqAPIGetValueD(handle, kDoubleNode, &value);
    sum += value;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  vqAPIDisconnect(handle);
  vqAPIDestroy(handle);
}
BENCHMARK(BM_ApiGetValueD)->UseRealTime();

void reportEvents(benchmark::State& state, std::uint64_t events) {
  state.counters["events_per_second"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_ConnectionPoll(benchmark::State& state) {
  orvane::BinmsgConnection connection;
  connection.connect("127.0.0.1", server().port(), orvane::VQ_API_LEVEL6);
  connection.subscribe(kStream);
  auto event = std::make_unique<orvane::VQEvent>();
  std::uint64_t events = 0;
  for (auto _ : state) {
    connection.poll(*event, std::chrono::milliseconds(1000));
    events += event->count != 0 ? 1 : 0;
  }
  reportEvents(state, events);
  connection.disconnect();
}
BENCHMARK(BM_ConnectionPoll)->UseRealTime();

void BM_ApiPollDataEx(benchmark::State& state) {
  VQConnectionProxy* handle = nullptr;
  vqAPIInit(&handle);
  VQEvent* event = vqAPIAllocateEventEx();
  if (vqAPIConnectEx(handle, "127.0.0.1", server().port(), VQ_API_LEVEL6, nullptr) != VQ_SUCCESS ||
      vqAPISubscribe(handle, kStream) != VQ_SUCCESS) {
    state.SkipWithError("connect or subscribe failed");
  } else {
    std::uint64_t events = 0;
    for (auto _ : state) {
      vqAPIPollDataEx(handle, event, 1000);
      events += event->count != 0 ? 1 : 0;
    }
    reportEvents(state, events);
    vqAPIDisconnect(handle);
  }
  vqAPIDeallocateEventEx(event);
  vqAPIDestroy(handle);
}
BENCHMARK(BM_ApiPollDataEx)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second", {"events_per_second"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto value = reporter.ratio("BM_ApiGetValueD/real_time", "BM_SessionGetDouble/real_time")) {
    std::cout << "round trips per second, vqAPIGetValueD / ClientSession::getDouble: " << *value
              << " (goal >= 0.9)\n";
  }
  if (const auto value =
          reporter.ratio("BM_ApiPollDataEx/real_time", "BM_ConnectionPoll/real_time", "events_per_second")) {
    std::cout << "events per second, vqAPIPollDataEx / BinmsgConnection::poll: " << *value << " (goal >= 0.8)\n";
  }
  benchmark::Shutdown();
  return 0;
}
