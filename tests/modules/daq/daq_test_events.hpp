#pragma once

// Events built from sample records for the data acquisition tests: the records of the
// sample types have the byte layout of the event elements.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"

namespace orvane::test {

// A zero-filled event record on the heap (it is 4 MiB large).
inline std::unique_ptr<VQEvent> makeEventBuffer() {
  auto event = std::make_unique<VQEvent>();
  std::memset(event.get(), 0, sizeof(VQEvent));
  return event;
}

// Fills `event` with the records as elements of `valueType`.
template <class Record>
void fillEvent(VQEvent& event, std::uint32_t valueType, const std::vector<Record>& records,
               const std::string& path = "/dev1/demods/0/sample") {
  event.valueType = valueType;
  event.count = static_cast<std::uint32_t>(records.size());
  setEventPath(event, path);
  event.value = event.data;
  if (!records.empty()) std::memcpy(event.data, records.data(), records.size() * sizeof(Record));
}

inline CoreDemodSample demodSample(std::uint64_t t, double x, std::uint32_t trigger = 0, std::uint32_t dio = 0) {
  CoreDemodSample s;
  s.timestamp = t;
  s.x = x;
  s.y = 0.0;
  s.trigger = trigger;
  s.bits = dio;
  return s;
}

// Demodulator samples with x = values[i] at times start + i * step.
inline std::vector<CoreDemodSample> demodRamp(const std::vector<double>& values, std::uint64_t start = 100,
                                              std::uint64_t step = 100) {
  std::vector<CoreDemodSample> samples;
  for (std::size_t i = 0; i < values.size(); ++i) samples.push_back(demodSample(start + i * step, values[i]));
  return samples;
}

}  // namespace orvane::test
