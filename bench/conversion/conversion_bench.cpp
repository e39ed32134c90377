// The conversion of a polled stream of demodulator-sample events and TRV demodulator vector
// events into nodes, against a plain memcpy of the same event bytes in the same run. The
// counter "memcpy_ratio" is conversion time divided by memcpy time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion/event_processors.hpp"
#include "conversion/node_converter.hpp"
#include "nodes/vq_node.hpp"
#include "samples/vq_event.hpp"

namespace {

using namespace orvane;

constexpr std::size_t kDemodEvents = 64;
constexpr std::size_t kSamplesPerEvent = 100;  // 6400 bytes per event
constexpr std::size_t kVectorEvents = 16;
constexpr std::size_t kPairsPerVector = 1024;  // 16 KiB of raw pairs per event
constexpr std::size_t kDemodStride = 64;
constexpr std::size_t kTrvHeaderBytes = 48;

class FixedSession final : public ConversionSession {
 public:
  double getTimeBase(const std::string&) override { return 1.0 / 60e6; }
  double getMaxDemodRate(const std::string&) override { return 15e6; }
  std::string getString(const NodePath&) override { return {}; }
};

template <class T>
void put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

struct Stream {
  std::vector<std::unique_ptr<VQEvent>> events;
  std::vector<std::size_t> sizes;  // bytes of each event's value area in use
  std::size_t totalBytes = 0;

  VQEvent& add(uint32_t type, std::string_view path, std::size_t bytes) {
    auto event = std::make_unique<VQEvent>();
    event->valueType = type;
    event->count = 0;
    event->value = event->data;
    setEventPath(*event, path);
    sizes.push_back(bytes);
    totalBytes += bytes;
    events.push_back(std::move(event));
    return *events.back();
  }
};

Stream makeStream() {
  Stream stream;
  uint64_t t = 1000;
  uint32_t sequence = 0;
  for (std::size_t e = 0; e < kDemodEvents + kVectorEvents; ++e) {
    if (e % 5 != 4) {
      VQEvent& event = stream.add(VQ_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/demods/0/sample", kSamplesPerEvent * kDemodStride);
      event.count = kSamplesPerEvent;
      for (std::size_t i = 0; i < kSamplesPerEvent; ++i) {
        uint8_t* s = event.data + i * kDemodStride;
        put<uint64_t>(s, t += 16);
        put<double>(s + 8, 0.5);
        put<double>(s + 16, -0.5);
      }
      continue;
    }
    const std::size_t dataBytes = kTrvHeaderBytes + kPairsPerVector * 16;
    VQEvent& event =
        stream.add(VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, "/dev1/demods/1/sample", kVectorBlockHeaderSize + dataBytes);
    event.count = 1;
    const uint64_t units = dataBytes / 8;
    uint8_t* b = event.data;
    put<uint64_t>(b, t);
    put<uint32_t>(b + 8, ++sequence);
    put<uint64_t>(b + 16, units);
    put<uint32_t>(b + 32, static_cast<uint32_t>(units));
    b[37] = 3;  // uint64 units
    put<uint16_t>(b + 40, kTrvHeaderBytes / 4);
    b[42] = 0x01;
    uint8_t* header = b + kVectorBlockHeaderSize;
    put<uint64_t>(header, t);
    put<uint32_t>(header + 8, 4);
    put<double>(header + 32, 1e-9);
    for (std::size_t i = 0; i < kPairsPerVector; ++i) {
      put<int64_t>(header + kTrvHeaderBytes + 16 * i, static_cast<int64_t>(i));
      put<int64_t>(header + kTrvHeaderBytes + 16 * i + 8, -static_cast<int64_t>(i));
    }
  }
  return stream;
}

// The poll's side of one path: its processor and its node.
struct PathState {
  std::unique_ptr<detail::VqEventProcessor> processor;
  std::shared_ptr<VqNode> node;
};

void convertStream(const Stream& stream, FixedSession& session, PathState (&paths)[2]) {
  const ContinuousTime record;
  for (const auto& event : stream.events) {
    PathState& path = paths[event->valueType == VQ_VALUE_TYPE_DEMOD_SAMPLE ? 0 : 1];
    std::unique_ptr<NodeData> data = path.processor->process(*event);
    if (!data) continue;
    detail::ConverterToVqNodeHelper converter(session, 0, VQ_API_LEVEL6, record);
    if (path.node) {
      converter.convertInto(*data, *path.node);
    } else {
      path.node = converter.convert(*data);
    }
  }
}

void BM_ConvertStreamAgainstMemcpy(benchmark::State& state) {
  const Stream stream = makeStream();
  FixedSession session;
  PathState paths[2] = {
      {makeEventProcessor("/dev1/demods/0/sample", VQ_VALUE_TYPE_DEMOD_SAMPLE, true, session), nullptr},
      {makeEventProcessor("/dev1/demods/1/sample", VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, true, session), nullptr},
  };
  std::vector<uint8_t> copy(stream.totalBytes);
  double conversionSeconds = 0;
  double memcpySeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    convertStream(stream, session, paths);
    const auto converted = std::chrono::steady_clock::now();
    std::size_t at = 0;
    for (std::size_t i = 0; i < stream.events.size(); ++i) {
      std::memcpy(copy.data() + at, stream.events[i]->data, stream.sizes[i]);
      at += stream.sizes[i];
    }
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto copied = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(converted - start).count();
    conversionSeconds += seconds;
    memcpySeconds += std::chrono::duration<double>(copied - converted).count();
    state.SetIterationTime(seconds);
    for (PathState& path : paths) {
      if (path.node) path.node->clearLastBuffer();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stream.events.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.totalBytes));
  state.counters["memcpy_ratio"] = memcpySeconds > 0 ? conversionSeconds / memcpySeconds : 0.0;
}
BENCHMARK(BM_ConvertStreamAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
