// Event records filled from queued session values. A large vector value is written into
// events block by block against a plain memcpy of the same bytes into the same record, in the
// same run; the printed ratio (bytes per second, events over memcpy) is expected to be at
// least 0.7. A run of scalar doubles of one path is measured as values per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include <capnp/message.h>

#include "capnp/api_deserialization.hpp"

#include "../ratio_reporter.hpp"

namespace {

using namespace orvane;

constexpr std::size_t kVectorBytes = 64 * 1024 * 1024;
constexpr std::size_t kScalars = 262144;  // one full event of timestamped doubles

// A queued value, as a fair queue keeps it.
std::unique_ptr<OwnedStreamValue> queued(std::uint64_t timestamp, const std::function<void(orvane_capnp::Value::Builder)>& set) {
  capnp::MallocMessageBuilder message;
  auto value = message.initRoot<orvane_capnp::AnnotatedValue>();
  auto metadata = value.initMetadata();
  metadata.setTimestamp(timestamp);
  metadata.setPath("/dev1/demods/0/sample");
  set(value.initValue());
  return std::make_unique<OwnedStreamValue>(value.asReader());
}

void BM_VectorIntoEvents(benchmark::State& state) {
  std::vector<std::uint8_t> data(kVectorBytes, 0x5a);
  auto value = queued(1, [&](orvane_capnp::Value::Builder v) {
    auto vector = v.initVectorData();
    vector.setValueType(67);
    vector.setVectorElementType(5);
    vector.setData(capnp::Data::Reader(data.data(), data.size()));
  });
  auto event = std::make_unique<VQEvent>();
  for (auto _ : state) {
    // A fresh view of the same copy per iteration: the consumed count starts at 0.
    StreamValueView view(value->reader());
    std::vector<StreamValue*> run{&view};
    while (!view.isFullyConsumed()) fillEventFromQueue("/dev1/x", run.begin(), run.end(), *event);
    benchmark::DoNotOptimize(event->data[kVectorBlockHeaderSize]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVectorBytes));
}

void BM_MemcpyIntoEvents(benchmark::State& state) {
  std::vector<std::uint8_t> data(kVectorBytes, 0x5a);
  auto event = std::make_unique<VQEvent>();
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kMaxEventVectorBlockBytes) {
      const std::size_t bytes = std::min(kMaxEventVectorBlockBytes, data.size() - at);
      std::memcpy(event->data + kVectorBlockHeaderSize, data.data() + at, bytes);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(event->data[kVectorBlockHeaderSize]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVectorBytes));
}

void BM_ScalarDoublesIntoEvents(benchmark::State& state) {
  std::deque<std::unique_ptr<OwnedStreamValue>> values;
  for (std::size_t i = 0; i < kScalars; ++i) {
    values.push_back(queued(i, [i](orvane_capnp::Value::Builder v) { v.setDouble(static_cast<double>(i)); }));
  }
  std::vector<StreamValueView> views;
  auto event = std::make_unique<VQEvent>();
  for (auto _ : state) {
    state.PauseTiming();
    views.clear();
    for (const auto& v : values) views.emplace_back(v->reader());
    state.ResumeTiming();
    benchmark::DoNotOptimize(fillEventFromQueue("/dev1/x", views.begin(), views.end(), *event));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kScalars));
}

BENCHMARK(BM_VectorIntoEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyIntoEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarDoublesIntoEvents)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_VectorIntoEvents", "BM_MemcpyIntoEvents")) {
    std::cout << "large vector into events / memcpy (at least 0.7 expected): " << *ratio << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
