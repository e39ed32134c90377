// Decode rate of a stream of value messages cut into receive buffers at random positions, each
// message framed and its value decoded into an event record, against memcpy of the same bytes
// in the same run. Prints the ratio per size of the value.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binmsg/buffer_releasing.hpp"
#include "binmsg/reply_decoding.hpp"
#include "binmsg/state_engine.hpp"

#include "../ratio_reporter.hpp"

namespace {

constexpr std::size_t kStreamBytes = 16u << 20;

// A stream of value messages (type 15: value type, count, path, then blockSize bytes of
// doubles), cut at random positions into segments of 1 byte to 1 MiB.
struct Stream {
  std::vector<std::vector<std::uint8_t>> segments;
  std::size_t bytes = 0;
  std::size_t messages = 0;
};

Stream makeStream(std::size_t blockSize) {
  std::vector<std::uint8_t> bytes;
  Stream stream;
  const std::string path = "/dev1/demods/0/sample";
  while (bytes.size() < kStreamBytes) {
    const std::size_t payload = 8 + path.size() + blockSize;
    const std::uint32_t total = static_cast<std::uint32_t>(12 + payload);
    const std::uint8_t header[12] = {15, 0, 0, 0,
                                     static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8),
                                     static_cast<std::uint8_t>(total >> 16), static_cast<std::uint8_t>(total >> 24),
                                     0, 0, 0, 0};
    bytes.insert(bytes.end(), header, header + 12);
    const std::uint32_t count = static_cast<std::uint32_t>(blockSize / 8);
    const std::uint8_t fields[8] = {1, 0,
                                    static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                                    static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24),
                                    static_cast<std::uint8_t>(path.size()), 0};
    bytes.insert(bytes.end(), fields, fields + 8);
    bytes.insert(bytes.end(), path.begin(), path.end());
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
  for (std::size_t i = 0; i < buffers.size(); ++i) buffers[i].data.assign(stream.segments[i].begin(), stream.segments[i].end());
  orvane::MessageQueue queue;
  // The poll copies each value once into its event.
  const auto event = std::make_unique<orvane::VQEvent>();
  for (auto _ : state) {
    orvane::session_protocol::StateEngine engine;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      buffers[i].size = buffers[i].data.size();
      buffers[i].readPosition = 0;
      engine.process(buffers[i], static_cast<std::uint16_t>(i % 0x8000), queue);
      // The reader consumes what arrived, and the next round gives the buffers back.
      for (auto& message : queue) {
        if (message.isConsumed()) continue;
        orvane::setEventData(message, *event);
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"64", "4096", "65536"}) {
    const auto ratio =
        reporter.ratio(std::string("BM_Decode/") + size, std::string("BM_Memcpy/") + size);
    if (!ratio) continue;
    std::cout << "decode / memcpy, " << size << "-byte blocks: " << *ratio << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
