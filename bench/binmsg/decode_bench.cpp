// Decode rate of a stream of value messages cut into receive buffers at random positions, each
// value copied once to where a consumer keeps it, against memcpy of the same bytes in the same
// run. Prints the ratio per message size.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "binmsg/buffer_releasing.hpp"
#include "binmsg/state_engine.hpp"

namespace {

constexpr std::size_t kStreamBytes = 16u << 20;

// A stream of value messages (type 15, no path in the framing) with blockSize-byte blocks,
// cut at random positions into segments of 1 byte to 1 MiB.
struct Stream {
  std::vector<std::vector<std::uint8_t>> segments;
  std::size_t bytes = 0;
  std::size_t messages = 0;
};

Stream makeStream(std::size_t blockSize) {
  std::vector<std::uint8_t> bytes;
  Stream stream;
  while (bytes.size() < kStreamBytes) {
    const std::uint32_t total = static_cast<std::uint32_t>(12 + blockSize);
    const std::uint8_t header[12] = {15, 0, 0, 0,
                                     static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8),
                                     static_cast<std::uint8_t>(total >> 16), static_cast<std::uint8_t>(total >> 24),
                                     0, 0, 0, 0};
    bytes.insert(bytes.end(), header, header + 12);
    bytes.resize(bytes.size() + blockSize, static_cast<std::uint8_t>(stream.messages));
    ++stream.messages;
  }
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::size_t> cut(1, 1u << 20);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = std::min(cut(random), bytes.size() - at);
    stream.segments.emplace_back(bytes.begin() + at, bytes.begin() + at + length);
    at += length;
  }
  stream.bytes = bytes.size();
  return stream;
}

const Stream& streamFor(std::size_t blockSize) {
  static std::map<std::size_t, Stream> streams;
  auto it = streams.find(blockSize);
  if (it == streams.end()) it = streams.emplace(blockSize, makeStream(blockSize)).first;
  return it->second;
}

void BM_Decode(benchmark::State& state) {
  const Stream& stream = streamFor(static_cast<std::size_t>(state.range(0)));
  std::vector<orvane::ReceiveBuffer> buffers(stream.segments.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) buffers[i].data = stream.segments[i];
  orvane::MessageQueue queue;
  // Where a consumer puts a value: the poll copies each value once into its event.
  std::vector<std::uint8_t> event(4u << 20);
  for (auto _ : state) {
    orvane::session_protocol::StateEngine engine;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      buffers[i].size = buffers[i].data.size();
      buffers[i].readPosition = 0;
      engine.process(buffers[i], static_cast<std::uint16_t>(i % 0x8000), queue);
      // The reader consumes what arrived, and the next round gives the buffers back.
      for (auto& message : queue) {
        if (message.isConsumed()) continue;
        std::memcpy(event.data(), message.payload, message.size);
        benchmark::ClobberMemory();
        message.markConsumed();
      }
      orvane::ScatterBufferReleasing::releaseBuffers(queue, [&](std::uint16_t id) {
        if (id >= 0x8000) engine.releaseTemporary(id);
      });
    }
    benchmark::DoNotOptimize(queue);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stream.messages));
}

void BM_Memcpy(benchmark::State& state) {
  const Stream& stream = streamFor(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> target(1u << 20);
  for (auto _ : state) {
    for (const auto& segment : stream.segments) {
      std::memcpy(target.data(), segment.data(), segment.size());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stream.messages));
}

BENCHMARK(BM_Decode)->Arg(64)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(64)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// Keeps the byte rates so that the ratio can be printed after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"64", "4096", "65536"}) {
    const auto decode = reporter.rates.find(std::string("BM_Decode/") + size);
    const auto copy = reporter.rates.find(std::string("BM_Memcpy/") + size);
    if (decode == reporter.rates.end() || copy == reporter.rates.end()) continue;
    std::cout << "decode / memcpy, " << size << "-byte blocks: " << decode->second / copy->second << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
