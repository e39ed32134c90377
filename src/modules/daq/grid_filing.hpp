#pragma once

// What the filing of frames into result grids keeps beside the grids: the demodulator filter
// responses that spectra with the "filter" selector show, one per length, order and time
// constant.

#include <cstdint>
#include <limits>
#include <map>

#include "modules/fft/demod_filter_response.hpp"

namespace orvane {

// Key of a cached response: ordered by time constant, then order, then length.
struct DemodFilterKey {
  std::uint64_t length = 0;
  std::uint64_t order = 0;
  double timeConstant = 0.0;

  bool operator<(const DemodFilterKey& other) const noexcept {
    if (timeConstant != other.timeConstant) return timeConstant < other.timeConstant;
    if (order != other.order) return order < other.order;
    return length < other.length;
  }
};

// The responses of one module, valid for one bin width: a new bin width empties the map.
struct DemodFilterResponseCache {
  double binWidth = std::numeric_limits<double>::quiet_NaN();
  std::map<DemodFilterKey, DemodFilterResponse> responses;
  DemodFilterResponse defaultResponse;  // for signals without a demodulator time constant
};

}  // namespace orvane
