#pragma once

#include <string>

#include "event_builder.hpp"
#include "fake_connection.hpp"

namespace orvane::test {

using orvane::testing::bytesOf;
using orvane::testing::vectorEvent;

// A TRV demodulator vector (extra header 0.1: first timestamp `first`, a step of 4 samples at the
// maximum rate) of two raw (in-phase, quadrature) pairs.
inline FakeEvent trvDemodVector(const std::string& path, std::uint64_t first = 1000) {
  const std::string header = bytesOf<std::uint64_t>({first}) + bytesOf<std::uint32_t>({4, 0}) + std::string(16, '\0') +
                             bytesOf<double>({0.5}) + std::string(8, '\0');
  const std::string bytes = header + bytesOf<std::int64_t>({2, -4, 6, -8});
  const auto units = static_cast<std::uint32_t>(bytes.size() / 8);
  const auto built = vectorEvent({.total = units, .elements = units, .elementType = 3, .extraHeaderWords = 12,
                                  .version = 0x01, .bytes = bytes},
                                 VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, path);
  const VQEvent& event = built->event();
  return FakeEvent{event.valueType, path, std::string(reinterpret_cast<const char*>(event.data), built->size()),
                   event.count};
}

}  // namespace orvane::test
