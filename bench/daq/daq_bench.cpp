// Data acquisition ingestion and software triggers against plain baselines in the same run:
// filing 64-byte demodulator records into two recording buffers with an edge trigger on one
// of them against copying the same records, and each trigger class's evaluate against a bare
// loop over the same event.

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <vector>

#include "../ratio_reporter.hpp"
#include "modules/daq/vq_trigger.hpp"
#include "nodes/node_factory.hpp"
#include "nodes/vq_node.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"

namespace {

using namespace orvane;

constexpr std::size_t kSamples = 4096;  // records per event
constexpr double kTimeBase = 1.0 / 60e6;

// An event of demodulator records: x a square wave around 0, trigger and DIO bits toggling.
std::unique_ptr<VQEvent> demodEvent(const char* path) {
  auto event = std::make_unique<VQEvent>();
  std::memset(event.get(), 0, sizeof(VQEvent));
  event->valueType = VQ_VALUE_TYPE_DEMOD_SAMPLE;
  event->count = kSamples;
  setEventPath(*event, path);
  event->value = event->data;
  for (std::size_t k = 0; k < kSamples; ++k) {
    CoreDemodSample s;
    s.timestamp = 1000 + 600 * k;
    s.x = (k / 64) % 2 == 0 ? -1.0 : 1.0;
    s.y = 0.0;
    s.trigger = (k / 64) % 2 == 0 ? 0 : 4;
    s.bits = s.trigger;
    std::memcpy(event->data + k * sizeof s, &s, sizeof s);
  }
  return event;
}

void advanceTimestamps(VQEvent& event, std::uint64_t by) {
  for (std::size_t k = 0; k < kSamples; ++k) {
    std::uint64_t t;
    std::memcpy(&t, event.data + k * 64, sizeof t);
    t += by;
    std::memcpy(event.data + k * 64, &t, sizeof t);
  }
}

TriggerSettings benchSettings(std::int64_t type) {
  TriggerSettings s;
  s.type = type;
  s.delay = 0.0;
  s.holdoffTime = 0.0;
  s.source = 0;
  s.endless = true;
  s.gridMode = 2;
  s.eventCountMode = 0;
  return s;
}

// ---- Ingestion

void BM_Ingestion(benchmark::State& state) {
  auto first = demodEvent("/dev1/demods/0/sample");
  auto second = demodEvent("/dev1/demods/1/sample");
  std::shared_ptr<VqNode> buffers[2] = {makeNodeWithChunk(VQ_VALUE_TYPE_DEMOD_SAMPLE, VQ_API_LEVEL6),
                                        makeNodeWithChunk(VQ_VALUE_TYPE_DEMOD_SAMPLE, VQ_API_LEVEL6)};
  for (auto& buffer : buffers) {
    buffer->setChunkCount(2);
    buffer->setDetectSampleLoss(true);
  }
  TriggerSettings settings = benchSettings(1);
  const auto trigger = makeTrigger(VQ_VALUE_TYPE_DEMOD_SAMPLE, settings, kTimeBase);
  std::shared_ptr<VqNode> lowpass = makeNodeWithChunk(VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, VQ_API_LEVEL6);
  lowpass->setChunkCount(2);
  std::deque<TriggerEvent> events;
  std::size_t appended = 0;
  for (auto _ : state) {
    buffers[0]->appendData(*first);
    trigger->evaluate(*first, events, 0, 0);
    trigger->takeLowpassSamples(*lowpass);
    buffers[1]->appendData(*second);
    advanceTimestamps(*first, 600 * kSamples);
    advanceTimestamps(*second, 600 * kSamples);
    // A recording keeps a few buffer periods: shift as the module does once per period.
    if (++appended % 16 == 0) {
      for (auto& buffer : buffers) buffer->shiftBuffer();
      lowpass->shiftBuffer();
      events.clear();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kSamples * 64));
}
BENCHMARK(BM_Ingestion);

void BM_IngestionMemcpy(benchmark::State& state) {
  auto first = demodEvent("/dev1/demods/0/sample");
  auto second = demodEvent("/dev1/demods/1/sample");
  std::vector<std::uint8_t> storage[2];
  std::size_t appended = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      const VQEvent& event = i == 0 ? *first : *second;
      const std::size_t offset = storage[i].size();
      storage[i].resize(offset + kSamples * 64);
      std::memcpy(storage[i].data() + offset, event.data, kSamples * 64);
    }
    advanceTimestamps(*first, 600 * kSamples);
    advanceTimestamps(*second, 600 * kSamples);
    if (++appended % 16 == 0) {
      for (auto& s : storage) s.clear();
    }
    benchmark::DoNotOptimize(storage[0].data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kSamples * 64));
}
BENCHMARK(BM_IngestionMemcpy);

// ---- Trigger evaluation per class

struct TriggerCase {
  const char* name;
  std::uint32_t valueType;
  std::int64_t type;
};
constexpr TriggerCase kTriggerCases[] = {
    {"edge", VQ_VALUE_TYPE_DEMOD_SAMPLE, 1},     {"digital", VQ_VALUE_TYPE_DEMOD_SAMPLE, 2},
    {"pulse", VQ_VALUE_TYPE_DEMOD_SAMPLE, 3},    {"trackingedge", VQ_VALUE_TYPE_DEMOD_SAMPLE, 4},
    {"hardware", VQ_VALUE_TYPE_DEMOD_SAMPLE, 6}, {"trackingpulse", VQ_VALUE_TYPE_DEMOD_SAMPLE, 7},
};

void BM_Evaluate(benchmark::State& state) {
  const TriggerCase& c = kTriggerCases[state.range(0)];
  auto event = demodEvent("/dev1/demods/0/sample");
  TriggerSettings settings = benchSettings(c.type);
  settings.bandwidth = c.type == 4 || c.type == 7 ? 100.0 : 0.0;
  settings.bits = 4;
  settings.bitMask = 4;
  const auto trigger = makeTrigger(c.valueType, settings, kTimeBase);
  // The published low-pass output goes to a node, as the module moves it once per pass.
  std::shared_ptr<VqNode> lowpass = makeNodeWithChunk(VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, VQ_API_LEVEL6);
  std::deque<TriggerEvent> events;
  for (auto _ : state) {
    trigger->evaluate(*event, events, 0, 0);
    trigger->takeLowpassSamples(*lowpass);
    lowpass->clearLastBuffer();
    advanceTimestamps(*event, 600 * kSamples);
    events.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
  state.SetLabel(c.name);
}
BENCHMARK(BM_Evaluate)->DenseRange(0, std::size(kTriggerCases) - 1);

// The bare loop: read each record's time and x, and count rising crossings of 0.
void BM_BareLoop(benchmark::State& state) {
  auto event = demodEvent("/dev1/demods/0/sample");
  std::deque<TriggerEvent> events;
  for (auto _ : state) {
    double previous = 0.0;
    for (std::size_t k = 0; k < event->count; ++k) {
      std::uint64_t t;
      double x;
      std::memcpy(&t, event->data + k * 64, sizeof t);
      std::memcpy(&x, event->data + k * 64 + 8, sizeof x);
      if (previous <= 0.0 && x > 0.0) events.push_back({t, 0});
      previous = x;
    }
    advanceTimestamps(*event, 600 * kSamples);
    events.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_BareLoop);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("bytes_per_second", {"items_per_second"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_Ingestion", "BM_IngestionMemcpy")) {
    std::cout << "demodulator records filed with an edge trigger / memcpy: " << *ratio << " (goal >= 0.1)\n";
  }
  for (std::size_t i = 0; i < std::size(kTriggerCases); ++i) {
    const std::string run = "BM_Evaluate/" + std::to_string(i);
    if (const auto ratio = reporter.ratio(run, "BM_BareLoop", "items_per_second")) {
      std::cout << kTriggerCases[i].name << " trigger evaluate / bare loop: " << *ratio << " (goal >= 0.1)\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
