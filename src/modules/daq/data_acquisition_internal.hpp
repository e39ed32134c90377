#pragma once

// What several parts of the data acquisition module share and nothing outside it needs.

#include <cstdint>
#include <string>

namespace orvane::daq_detail {

// Seconds of history the buffer keeps beyond a frame.
inline constexpr double kBufferMargin = 0.1;

// The path of the node `leaf` of demodulator `index` of `device`.
std::string demodNode(const std::string& device, std::uint64_t index, const char* leaf);

}  // namespace orvane::daq_detail
