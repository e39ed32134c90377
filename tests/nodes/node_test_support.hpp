#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"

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

// An event on the heap (the record is 4 MiB), filled with the given element bytes.
class EventBuffer {
 public:
  EventBuffer() : event_(std::make_unique<VQEvent>()) {
    std::memset(event_.get(), 0, offsetof(VQEvent, data));
    event_->value = event_->data;
  }

  EventBuffer& type(uint32_t valueType) {
    event_->valueType = valueType;
    return *this;
  }
  EventBuffer& path(const std::string& text) {
    std::memset(event_->path, 0, sizeof event_->path);
    std::memcpy(event_->path, text.data(), std::min(text.size(), sizeof event_->path - 1));
    return *this;
  }
  EventBuffer& count(uint32_t n) {
    event_->count = n;
    return *this;
  }
  // Appends the bytes of `value` to the value area and counts one element.
  template <class V>
  EventBuffer& element(const V& value) {
    std::memcpy(event_->data + used_, &value, sizeof value);
    used_ += sizeof value;
    ++event_->count;
    return *this;
  }
  // Appends raw bytes without counting an element.
  EventBuffer& bytes(const void* data, size_t size) {
    std::memcpy(event_->data + used_, data, size);
    used_ += size;
    return *this;
  }

  const VQEvent& operator*() const { return *event_; }

 private:
  std::unique_ptr<VQEvent> event_;
  size_t used_ = 0;
};

// A demodulator event of `path` with samples at the given timestamps.
inline EventBuffer demodEvent(const std::string& path, std::initializer_list<uint64_t> timestamps) {
  EventBuffer event;
  event.type(VQ_VALUE_TYPE_DEMOD_SAMPLE).path(path);
  for (uint64_t t : timestamps) event.element(demod(t, static_cast<double>(t) / 10));
  return event;
}

}  // namespace orvane::testing
