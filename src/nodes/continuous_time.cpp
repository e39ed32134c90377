#include "nodes/continuous_time.hpp"

#include <cinttypes>
#include <cstdio>

#include "foundation/logging.hpp"

namespace orvane {

void ContinuousTime::inherit(const ContinuousTime& source, ContinuousTime& destination) {
  destination.detectSampleLoss = source.detectSampleLoss;
  destination.fillHoles = source.fillHoles;
  destination.throwOnSampleLoss = source.throwOnSampleLoss;
  destination.lastTimestamp = source.lastTimestamp;
}

void ContinuousTime::updateLastTimestamp(uint64_t t) {
  if (t < lastTimestamp) logIllegalTimestamp(t, lastTimestamp);
  lastTimestamp = t;
}

void logIllegalTimestamp(uint64_t t, uint64_t last) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%016" PRIx64 " < 0x%016" PRIx64, t, last);
  ORVANE_LOG(warning) << "Illegal timestamp " << text << " (last) detected.";
}

}  // namespace orvane
