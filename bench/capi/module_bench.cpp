// Module results and upload checksums of the C interface, each against a plain baseline in the
// same run:
//
// - checksum: elfChecksum against a byte-at-a-time table loop of the same CRC (recorded, no
//   goal);
// - module events: getModuleChunk over every chunk of a node of 10^4 and of 10^5 chunks, one
//   event reused; goal: the larger walk takes at most 12 times the smaller.
//
// The ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

#include "capi/api_session.hpp"
#include "capi/api_session_state.hpp"
#include "nodes/vq_data.hpp"
#include "orvane/vqapi.h"
#include "samples/sample_records.hpp"
#include "sequencer/facade/elf_checksum.hpp"
#include "simserver_process.hpp"
#include "test_module.hpp"
#include "../ratio_reporter.hpp"

namespace {

const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> result(1 << 22);
    std::mt19937 random(3);
    for (auto& byte : result) byte = static_cast<std::uint8_t>(random());
    return result;
  }();
  return bytes;
}

// The same CRC, one table look-up per byte.
std::uint16_t tableCrc(const std::vector<std::uint8_t>& bytes) {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      t[i] = crc;
    }
    return t;
  }();
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ byte) & 0xFF]);
  return crc;
}

void BM_ElfChecksum(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvane::elfChecksum(image()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image().size()));
}
BENCHMARK(BM_ElfChecksum);

void BM_PlainTableCrc(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tableCrc(image()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image().size()));
}
BENCHMARK(BM_PlainTableCrc);

orvane::test::SimServerProcess& server() {
  static orvane::test::SimServerProcess process(R"({"devices": [{"id": "dev8001", "type": "KORAX8",
      "profile": false, "nodes": {"/oscs/0/freq": 1e6}}]})");
  return process;
}

// Every chunk of a node of `range(0)` chunks of 4 demodulator samples, read into one event.
void BM_GetEveryChunk(benchmark::State& state) {
  const auto chunks = static_cast<std::size_t>(state.range(0));
  orvane::ApiSession session;
  session.connect("127.0.0.1", server().port(), orvane::VQ_API_LEVEL6);
  orvane::ModuleRegistry& registry = session.modules();
  auto moduleSession = registry.makeModuleSession();
  auto carrier = std::make_unique<orvane::threading::ExceptionCarrier>(16);
  auto module = std::make_shared<orvane::test::TestModule>(*carrier, *moduleSession,
                                                           std::filesystem::temp_directory_path().string());
  auto node = std::make_shared<orvane::vqData<orvane::CoreDemodSample>>(true);
  for (std::size_t i = 0; i < chunks; ++i) {
    auto chunk = orvane::vqData<orvane::CoreDemodSample>::makeChunk();
    chunk->data.resize(4);
    node->chunks().push_back(chunk);
  }
  module->results["/dev8001/demods/0/sample"] = node;
  module->start();
  const std::uint64_t handle = registry.adoptModule(module, std::move(moduleSession), std::move(carrier));
  // Changed parameters come with the results: step to the node.
  session.readModule(handle, "");
  std::string path;
  std::uint32_t type = 0;
  std::uint64_t count = 0;
  while (path != "/dev8001/demods/0/sample") session.nextModuleNode(handle, path, type, count);

  VQModuleEvent* event = nullptr;
  for (auto _ : state) {
    for (std::uint64_t index = 0; index < count; ++index) session.getModuleChunk(handle, index, event);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  if (event != nullptr) session.deallocateModuleEvent(handle, event);
  module.reset();
  session.disconnect();
}
BENCHMARK(BM_GetEveryChunk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("bytes_per_second", {"items_per_second"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto value = reporter.ratio("BM_ElfChecksum", "BM_PlainTableCrc")) {
    std::cout << "checksum bytes per second, elfChecksum / table loop: " << *value << " (recorded)\n";
  }
  if (const auto value =
          reporter.ratio("BM_GetEveryChunk/10000", "BM_GetEveryChunk/100000", "items_per_second")) {
    // Ten times the chunks at the smaller walk's rate per chunk would take ten times as long.
    std::cout << "time of the 10^5-chunk walk / the 10^4-chunk walk: " << 10.0 * *value << " (goal <= 12)\n";
  }
  benchmark::Shutdown();
  return 0;
}
