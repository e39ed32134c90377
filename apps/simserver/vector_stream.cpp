#include "simserver/vector_stream.hpp"

#include <cstring>

namespace orvane::sim {

std::vector<VectorStream::Due> VectorStream::advance(SimTime now) {
  std::vector<Due> due;
  if (now.count() < 0 || settings_.period.count() <= 0) return due;
  // Vectors 0 .. last are due by now.
  const auto reached = static_cast<std::uint64_t>(now.count() / settings_.period.count());
  while (next_ < reached && due.size() < settings_.maxBurst) {
    due.push_back({next_, settings_.period * static_cast<std::int64_t>(next_ + 1)});
    ++next_;
  }
  return due;
}

VectorValue VectorStream::vector(std::uint64_t index, std::uint32_t length, bool resultLogger) {
  VectorValue value;
  value.elementType = 8;  // complex double
  value.resultLogger = resultLogger;
  value.data.resize(std::size_t{length} * 16);
  const auto k = static_cast<double>(index);
  for (std::uint32_t i = 0; i < length; ++i) {
    const double offset = static_cast<double>(i) / 1024;
    const double parts[2] = {k + offset, offset - k};
    std::memcpy(value.data.data() + std::size_t{i} * 16, parts, 16);
  }
  return value;
}

}  // namespace orvane::sim
