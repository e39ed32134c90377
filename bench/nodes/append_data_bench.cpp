// Appending demodulator events to a node, the hottest loop of the library, against a plain
// memcpy of the same bytes in the same run. Compare the items_per_second of
// BM_AppendDemod/<block>/<detect> with BM_MemcpyDemod/<block>.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nodes/vq_data.hpp"
#include "samples/vq_event.hpp"

namespace {

using orvane::CoreDemodSample;
using orvane::VQEvent;

constexpr uint64_t kSpacing = 8;
// Samples kept in the chunk before it is emptied again: the destination stays the same size
// for the node and the memcpy.
constexpr size_t kChunkSamples = 1 << 16;

std::unique_ptr<VQEvent> demodEvent(size_t n) {
  auto event = std::make_unique<VQEvent>();
  event->valueType = orvane::VQ_VALUE_TYPE_DEMOD_SAMPLE;
  event->count = static_cast<uint32_t>(n);
  orvane::setEventPath(*event, "/dev1234/demods/0/sample");
  event->value = event->data;
  for (size_t i = 0; i < n; ++i) {
    CoreDemodSample s;
    s.timestamp = i * kSpacing;
    s.x = s.y = s.frequency = s.phase = s.auxin0 = s.auxin1 = static_cast<double>(i);
    std::memcpy(event->data + i * sizeof s, &s, sizeof s);
  }
  return event;
}

// Moves the event's timestamps on by one block, so that the stream stays continuous.
void advance(VQEvent& event, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint64_t t;
    std::memcpy(&t, event.data + i * sizeof(CoreDemodSample), sizeof t);
    t += n * kSpacing;
    std::memcpy(event.data + i * sizeof(CoreDemodSample), &t, sizeof t);
  }
}

void BM_AppendDemod(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const bool detect = state.range(1) != 0;
  auto event = demodEvent(n);
  orvane::vqData<CoreDemodSample> node(true);
  node.setChunkCount(1);
  node.setDetectSampleLoss(detect);
  auto& data = node.chunks().back()->data;
  data.reserve(kChunkSamples + n);
  for (auto _ : state) {
    advance(*event, n);
    node.appendData(*event);
    if (data.size() + n > kChunkSamples) data.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(CoreDemodSample)));
}

void BM_MemcpyDemod(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  auto event = demodEvent(n);
  std::vector<unsigned char> destination((kChunkSamples + n) * sizeof(CoreDemodSample));
  size_t used = 0;
  for (auto _ : state) {
    advance(*event, n);
    std::memcpy(destination.data() + used * sizeof(CoreDemodSample), event->data, n * sizeof(CoreDemodSample));
    benchmark::ClobberMemory();
    used += n;
    if (used + n > kChunkSamples) used = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(CoreDemodSample)));
}

BENCHMARK(BM_AppendDemod)->ArgsProduct({{1, 64, 4096}, {0, 1}})->ArgNames({"block", "detect"});
BENCHMARK(BM_MemcpyDemod)->Arg(1)->Arg(64)->Arg(4096)->ArgName("block");

}  // namespace
