// The save engine: chunks per second streamed into MAT and HDF5 items (each chunk one node of
// 10^4 demodulator samples, whole chunks continuing one item), and the CPU share of an engine
// with nothing queued.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/save_engine/save_engine.hpp"
#include "nodes/vq_data.hpp"
#include "session/client_session.hpp"

using orvane::testing::TempDirectory;

namespace orvane {
namespace {

using orvane::bench::processCpuSeconds;

namespace fs = std::filesystem;
constexpr int kChunks = 200;
constexpr std::size_t kSamples = 10000;
const std::string kPath = "/dev8001/demods/0/sample";

CoreNodeTree demodChunk(std::uint64_t first) {
  auto node = std::make_shared<vqData<CoreDemodSample>>(true);
  node->growBy(1);
  auto& data = node->chunks().back()->data;
  data.resize(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    data[i].timestamp = first + i;
    data[i].x = static_cast<double>(i);
    data[i].y = 0.5;
  }
  CoreNodeTree tree;
  tree[kPath] = node;
  return tree;
}

// An engine on a session that never connects: the engine does not talk to the server.
struct Engine {
  Engine() : session("127.0.0.1", 1, VQ_API_LEVEL6) {
    module = createModule(MODULE_TYPE_SAVE_ENGINE, carrier, session, directory.path().string(), "");
    engine = std::dynamic_pointer_cast<SaveEngine>(module);
  }
  ~Engine() { module->stop(); }

  TempDirectory directory;
  threading::ExceptionCarrier carrier{8};
  ClientSession session;
  std::shared_ptr<CoreModule> module;
  std::shared_ptr<SaveEngine> engine;
};

void BM_StreamChunks(benchmark::State& state) {
  const auto format = static_cast<std::int32_t>(state.range(0));
  Engine e;
  SegmentMarker whole;
  whole.mark.opensSegment = true;
  whole.mark.withholdsUntimed = true;
  whole.settings.fileFormat = format;
  whole.settings.directory = e.directory.path().string();
  for (auto _ : state) {
    for (int c = 0; c < kChunks; ++c) e.engine->queueChunk(demodChunk(c * kSamples), {whole}, {kPath});
    // Written once every chunk was taken (the last one stays counted until the idle clear)
    // and the bytes saved have settled: 30 ms of settling time are part of the run.
    std::int64_t bytes = -1;
    for (int still = 0; still < 3;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::int64_t now = e.module->getInt("savedbytes");
      still = (e.module->getInt("queuedchunks") <= 1 && now == bytes) ? still + 1 : 0;
      bytes = now;
    }
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_StreamChunks)->Arg(SAVE_FILE_FORMAT_MAT)->Arg(SAVE_FILE_FORMAT_HDF5)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleEngine(benchmark::State& state) {
  Engine e;
  for (auto _ : state) {
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    state.counters["cpu_percent"] = 100.0 * (processCpuSeconds() - cpuBefore) / wall;
  }
}
BENCHMARK(BM_IdleEngine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
