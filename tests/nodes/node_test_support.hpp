#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"
#include "../samples/event_builder.hpp"

namespace orvane::testing {

// A demodulator sample with `x` set to a value that tells samples apart.
inline CoreDemodSample demod(uint64_t timestamp, double x = 1.0) {
  CoreDemodSample s;
  s.timestamp = timestamp;
  s.x = x;
  s.y = -x;
  return s;
}

// A chunk of demodulator samples at the given timestamps (x = timestamp / 10).
inline std::shared_ptr<vqDataChunk<CoreDemodSample>> demodChunk(std::initializer_list<uint64_t> timestamps) {
  auto chunk = std::make_shared<vqDataChunk<CoreDemodSample>>();
  for (uint64_t t : timestamps) chunk->data.push_back(demod(t, static_cast<double>(t) / 10));
  return chunk;
}

// A timestamped demodulator node whose chunks hold samples at the given timestamps.
inline std::shared_ptr<vqData<CoreDemodSample>> demodNode(
    std::initializer_list<std::initializer_list<uint64_t>> chunks) {
  auto node = std::make_shared<vqData<CoreDemodSample>>(true);
  for (auto timestamps : chunks) node->chunks().push_back(demodChunk(timestamps));
  return node;
}

inline std::vector<uint64_t> timestampsOf(const vqDataChunk<CoreDemodSample>& chunk) {
  std::vector<uint64_t> result;
  for (const auto& s : chunk.data) result.push_back(s.timestamp);
  return result;
}

// A demodulator event of `path` with samples at the given timestamps (x = timestamp / 10),
// packed field by field.
inline std::unique_ptr<EventBuilder> demodEvent(std::string_view path, const std::vector<uint64_t>& timestamps) {
  auto event = std::make_unique<EventBuilder>(VQ_VALUE_TYPE_DEMOD_SAMPLE, path);
  for (uint64_t t : timestamps) {
    const double x = static_cast<double>(t) / 10;
    event->u64(t).f64(x).f64(-x).f64(1e3).f64(0.5).u32(3).u32(4).f64(0.25).f64(0.75).endElement();
  }
  return event;
}

}  // namespace orvane::testing
