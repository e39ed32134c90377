// ClientSession::poll against the raw BinmsgConnection::poll on the same simserver stream, in
// the same run: one subscribed demodulator node, and 1000 subscribed demodulator nodes. Each
// iteration takes one event (a poll with recording time 0, so the session builds its tree
// and node for every event); events and samples per second are reported, and the ratio of
// the session's event rate to the raw one is printed after the runs. The stream's rate is set
// by the server, so the real-time rates show whether the session keeps up, and the CPU time
// per event shows what the session layer costs on top of the connection. The counter
// "event_buffer_allocations" counts allocations of an event buffer's size or more made while
// polling: the session reuses its one buffer, so it stays 0.
// Since both sides run at the server's pace, their rates say little about what the client
// costs: the counters "thread_cpu_ns_per_sample" (CPU time of the polling thread) and
// "process_cpu_ns_per_sample" (of every thread of the client) per delivered sample do, and
// the session's thread CPU per sample is printed against the raw connection's (goal: at most
// 2x).
// Polling at the server's pace, a side also pays for waiting: between two bursts of the
// server (one every 10 ms) the connection sleeps in steps of 1 ms, and what those wake-ups
// cost moves with the load of the machine. The Drain benchmarks take the waiting out: each
// iteration lets 20 ms of the stream pile up, then polls with timeout 0 until nothing is
// left, so both sides handle the same backlog of the same events without waiting in between,
// and their CPU per sample is what handling the events costs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <time.h>

#include "binmsg/binmsg_connection.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "large_allocations.hpp"

namespace {

using orvane::bench::cpuSeconds;

constexpr std::size_t kManyNodes = 1000;

std::string scenario(std::size_t nodes, double rate) {
  std::string text = R"({"devices": [{"id": "dev8001", "type": "KORAX8", "options": [], "nodes": {)";
  for (std::size_t i = 0; i < nodes; ++i) {
    if (i != 0) text += ",";
    text += "\"/demods/" + std::to_string(i) + "/sample\": {\"type\": \"demod\", \"rate\": " + std::to_string(rate) + "}";
  }
  return text + "}}]}";
}

// One server per stream shape, started on first use and kept for the whole run.
orvane::test::SimServerProcess& server(std::size_t nodes) {
  if (nodes == 1) {
    static orvane::test::SimServerProcess one(scenario(1, 200000));
    return one;
  }
  static orvane::test::SimServerProcess many(scenario(kManyNodes, 200));
  return many;
}

const char* subscription(std::size_t nodes) { return nodes == 1 ? "/dev8001/demods/0/sample" : "/dev8001/demods/*/sample"; }

// CPU time of the calling thread and of the whole process since construction.
class CpuClock {
 public:
  double threadSeconds() const { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread_; }
  double processSeconds() const { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_; }

 private:
  double thread_ = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  double process_ = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
};

void report(benchmark::State& state, std::uint64_t events, std::uint64_t samples, const CpuClock& cpu) {
  const double threadSeconds = cpu.threadSeconds();
  const double processSeconds = cpu.processSeconds();
  const double delivered = static_cast<double>(std::max<std::uint64_t>(samples, 1));
  state.counters["events_per_second"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["samples_per_second"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
  state.counters["thread_cpu_ns_per_sample"] = threadSeconds * 1e9 / delivered;
  state.counters["process_cpu_ns_per_sample"] = processSeconds * 1e9 / delivered;
}

// The raw side: a bare connection to the server of `nodes` nodes, subscribed to their samples.
void connectRaw(orvane::BinmsgConnection& connection, std::size_t nodes) {
  connection.connect("127.0.0.1", server(nodes).port(), orvane::VQ_API_LEVEL6);
  connection.subscribe(subscription(nodes));
}

void BM_RawPoll(benchmark::State& state) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  orvane::BinmsgConnection connection;
  connectRaw(connection, nodes);
  auto event = std::make_unique<orvane::VQEvent>();
  std::uint64_t events = 0, samples = 0;
  const CpuClock cpu;
  for (auto _ : state) {
    connection.poll(*event, std::chrono::milliseconds(1000));
    events += event->count != 0 ? 1 : 0;
    samples += event->count;
  }
  report(state, events, samples, cpu);
  connection.disconnect();
}
BENCHMARK(BM_RawPoll)->Arg(1)->Arg(kManyNodes)->UseRealTime();

void BM_SessionPoll(benchmark::State& state) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  orvane::ClientSession session("127.0.0.1", server(nodes).port(), orvane::VQ_API_LEVEL6);
  session.connect();
  session.subscribe(subscription(nodes));
  std::uint64_t events = 0, samples = 0;
  const std::uint64_t allocationsBefore = largeAllocations();
  const CpuClock cpu;
  for (auto _ : state) {
    const orvane::CoreNodeTree tree = session.poll(0, 1000, 0);
    for (const auto& [path, node] : tree) {
      ++events;
      for (const auto& chunk : dynamic_cast<const orvane::vqData<orvane::CoreDemodSample>&>(*node).chunks()) {
        samples += chunk->size();
      }
    }
  }
  report(state, events, samples, cpu);
  state.counters["event_buffer_allocations"] = static_cast<double>(largeAllocations() - allocationsBefore);
  session.disconnect();
}
BENCHMARK(BM_SessionPoll)->Arg(1)->Arg(kManyNodes)->UseRealTime();

// Lets the stream pile up for 20 ms before each drain: the polling thread sleeps, so its CPU
// time counts only the polls.
void letTheBacklogGrow() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Polls the raw connection with timeout 0 until nothing is left; adds the events and samples.
void drain(orvane::BinmsgConnection& connection, orvane::VQEvent& event, std::uint64_t& events,
           std::uint64_t& samples) {
  do {
    connection.poll(event, std::chrono::milliseconds(0));
    events += event.count != 0 ? 1 : 0;
    samples += event.count;
  } while (event.count != 0);
}

// Polls the session with recording time and timeout 0 until nothing is left; adds the nodes
// (one per event) and samples.
void drain(orvane::ClientSession& session, std::uint64_t& events, std::uint64_t& samples) {
  for (;;) {
    const orvane::CoreNodeTree tree = session.poll(0, 0, 0);
    if (tree.empty()) return;
    for (const auto& [path, node] : tree) {
      ++events;
      for (const auto& chunk : dynamic_cast<const orvane::vqData<orvane::CoreDemodSample>&>(*node).chunks()) {
        samples += chunk->size();
      }
    }
  }
}

// Drains a first backlog before measuring: the session's first events of each path make its
// per-path state and read the time base from the server, once per session. Then each
// iteration lets a backlog grow and drains it with `drainAll(events, samples)`.
template <class DrainAll>
void measureDrains(benchmark::State& state, DrainAll&& drainAll) {
  std::uint64_t events = 0, samples = 0;
  letTheBacklogGrow();
  drainAll(events, samples);
  events = samples = 0;
  const CpuClock cpu;
  for (auto _ : state) {
    letTheBacklogGrow();
    drainAll(events, samples);
  }
  report(state, events, samples, cpu);
}

void BM_RawDrain(benchmark::State& state) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  orvane::BinmsgConnection connection;
  connectRaw(connection, nodes);
  auto event = std::make_unique<orvane::VQEvent>();
  measureDrains(state, [&](std::uint64_t& events, std::uint64_t& samples) { drain(connection, *event, events, samples); });
  connection.disconnect();
}
BENCHMARK(BM_RawDrain)->Arg(1)->Arg(kManyNodes)->UseRealTime();

void BM_SessionDrain(benchmark::State& state) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  orvane::ClientSession session("127.0.0.1", server(nodes).port(), orvane::VQ_API_LEVEL6);
  session.connect();
  session.subscribe(subscription(nodes));
  measureDrains(state, [&](std::uint64_t& events, std::uint64_t& samples) { drain(session, events, samples); });
  session.disconnect();
}
BENCHMARK(BM_SessionDrain)->Arg(1)->Arg(kManyNodes)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("events_per_second", {"thread_cpu_ns_per_sample", "process_cpu_ns_per_sample"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string& arg : {std::string("1"), std::to_string(kManyNodes)}) {
    if (const auto value = reporter.ratio("BM_SessionPoll/" + arg + "/real_time", "BM_RawPoll/" + arg + "/real_time")) {
      std::cout << "events per second with " << arg << " subscribed node(s), session poll / raw poll: " << *value
                << "\n";
    }
    const std::string session = "BM_SessionPoll/" + arg + "/real_time";
    const std::string raw = "BM_RawPoll/" + arg + "/real_time";
    if (const auto value = reporter.ratio(session, raw, "thread_cpu_ns_per_sample")) {
      std::cout << "polling thread's CPU per sample with " << arg << " subscribed node(s), session / raw: " << *value
                << " (goal: at most 2)\n";
    }
    if (const auto value = reporter.ratio(session, raw, "process_cpu_ns_per_sample")) {
      std::cout << "process CPU per sample with " << arg << " subscribed node(s), session / raw: " << *value << "\n";
    }
    if (const auto value = reporter.ratio("BM_SessionDrain/" + arg + "/real_time", "BM_RawDrain/" + arg + "/real_time",
                                          "thread_cpu_ns_per_sample")) {
      std::cout << "polling thread's CPU per sample with " << arg
                << " subscribed node(s), draining the same backlog, session / raw: " << *value << " (goal: at most 2)\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
