// The data acquisition module's intake against raw ClientSession::pollEvent on the same
// simulated data server streams, in the same run: two demodulators stream at a fixed rate,
// the module records both (x of each, an edge trigger on the first) and the raw loop polls
// both. The server sets the pace, so the samples per second of each side show whether it
// keeps up: a side that falls behind takes fewer than the streams send (the server queues
// what it cannot take, and drops the connection beyond its queue limit, so a stream is never
// thinned). The ratio of the module's samples per second to the raw loop's is printed after
// the runs (goal >= 0.9), with "stream_fraction" (samples taken / samples sent) per side and
// "errors" (exceptions the module's worker reported; the module finishing early counts too).
// The module records endlessly: one that stopped after its first grid would take nothing more
// and its figure would say nothing of its intake, so a run with any error fails.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "foundation/threading/exception_carrier.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

#include "../ratio_reporter.hpp"

namespace {

using namespace orvane;

constexpr double kRate = 100000;  // samples per second of each demodulator
constexpr int kStreams = 2;

const char* kScenario = R"({"devices": [{"id": "dev8005", "type": "KORAX8", "options": [], "profile": false,
  "nodes": {
    "/system/properties/maxdemodrate": 14000000.0,
    "/demods/0/sample": {"type": "demod", "rate": 100000, "shape": "square", "signalfrequency": 100, "amplitude": 1},
    "/demods/1/sample": {"type": "demod", "rate": 100000, "amplitude": 1},
    "/demods/0/rate": 100000.0, "/demods/0/timeconstant": 1e-6, "/demods/0/order": 1,
    "/demods/1/rate": 100000.0, "/demods/1/timeconstant": 1e-6, "/demods/1/order": 1
  }}]})";

test::SimServerProcess& server() {
  static test::SimServerProcess process(kScenario);
  return process;
}

void report(benchmark::State& state, std::uint64_t samples, double seconds) {
  state.counters["samples_per_second"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
  state.counters["stream_fraction"] = static_cast<double>(samples) / (seconds * kRate * kStreams);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RawPollEvent(benchmark::State& state) {
  ClientSession session("127.0.0.1", server().port(), VQ_API_LEVEL6);
  session.connect();
  session.subscribe("/dev8005/demods/0/sample");
  session.subscribe("/dev8005/demods/1/sample");
  auto event = std::make_unique<VQEvent>();
  // Drain what queued before the run, so both sides start on live data.
  for (int i = 0; i < 100; ++i) session.pollEvent(*event, 10);
  std::uint64_t samples = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    session.pollEvent(*event, 100);
    samples += event->count;
  }
  report(state, samples, secondsSince(start));
}
BENCHMARK(BM_RawPollEvent)->UseRealTime()->MinTime(2.0);

void BM_ModuleIntake(benchmark::State& state) {
  ClientSession session("127.0.0.1", server().port(), VQ_API_LEVEL6);
  session.connect();
  threading::ExceptionCarrier carrier(8);
  std::shared_ptr<CoreModule> module;
  try {
    module = createModule(MODULE_TYPE_DATA_ACQUISITION_MODULE, carrier, session,
                          std::filesystem::temp_directory_path().string(), "");
    const auto daq = std::dynamic_pointer_cast<DataAcquisitionModule>(module);
    module->set("device", std::string("dev8005"));
    module->set("triggernode", std::string("/dev8005/demods/0/sample.x"));
    module->set("endless", std::int64_t{1});
    module->subscribe("/dev8005/demods/0/sample.x");
    module->subscribe("/dev8005/demods/1/sample.x");
    module->execute();
    // Let the worker reach live data before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t before = daq->recordedSamples();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::uint64_t samples = daq->recordedSamples() - before;
    report(state, samples, secondsSince(start));
    std::size_t errors = module->finished() ? 1 : 0;
    while (carrier.pop()) ++errors;
    state.counters["errors"] = static_cast<double>(errors);
    module->stop();
    if (errors != 0) state.SkipWithError("the module reported errors or finished early");
  } catch (const std::exception& e) {
    // A side that falls too far behind loses its connection: the server drops a client that
    // does not read.
    state.SkipWithError(e.what());
    if (module) module->stop();
  }
}
BENCHMARK(BM_ModuleIntake)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("samples_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_ModuleIntake/min_time:2.000/real_time", "BM_RawPollEvent/min_time:2.000/real_time")) {
    std::cout << "samples per second of two streamed demodulators, module intake / raw pollEvent: " << *ratio
              << " (goal >= 0.9)\n";
  }
  benchmark::Shutdown();
  return 0;
}
