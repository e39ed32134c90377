#include "nodes/sample_loss_detector.hpp"

#include <algorithm>

namespace orvane {

namespace {

uint64_t deviation(uint64_t step, uint64_t minDelta) {
  const auto difference = static_cast<int64_t>(step - minDelta);
  return difference < 0 ? 0 - static_cast<uint64_t>(difference) : static_cast<uint64_t>(difference);
}

// Classifies one step against the learned spacing. `tolerance` is the largest deviation that
// still counts as a normal step.
void classifyStep(uint64_t step, uint64_t tolerance, ContinuousTime& ct) {
  if (ct.minDelta == 0) {
    ct.minDelta = step;
    return;
  }
  if (deviation(step, ct.minDelta) <= tolerance) {
    if (ct.deltaChangePending) {
      // One odd step followed by a regular one: samples were lost.
      ct.deltaChangePending = false;
      ct.dataLoss = true;
      ct.blockLoss = true;
    }
    return;
  }
  if (ct.deltaChangePending) {
    // Two odd steps in a row: the stream has a new rate.
    ct.deltaChangePending = false;
    ct.rateChange = true;
    ct.minDelta = step;
    return;
  }
  ct.deltaChangePending = true;
}

constexpr uint64_t kJunctionTolerance = 15;
constexpr uint64_t kBlockTolerance = 16;

}  // namespace

std::vector<uint64_t> SampleLossDetector::detectSampleLoss(const TimestampView& timestamps,
                                                           ContinuousTime& ct) {
  std::vector<uint64_t> fills;
  const size_t n = timestamps.size();
  if (n == 0) return fills;

  if (ct.detectSampleLoss || ct.fillHoles) {
    const uint64_t first = timestamps[0];
    if (previousTimestamp_) {
      if (*previousTimestamp_ > first) {
        logIllegalTimestamp(first, *previousTimestamp_);
      } else {
        classifyStep(first - *previousTimestamp_, kJunctionTolerance, ct);
      }
    }
    if (n >= 2) {
      if (ct.minDelta == 0) ct.minDelta = timestamps[1] - first;
      const bool uniform = (n - 1) * ct.minDelta == timestamps[n - 1] - first;
      if (uniform) {
        classifyStep(ct.minDelta, kBlockTolerance, ct);
      } else {
        for (size_t i = 1; i < n; ++i) classifyStep(timestamps[i] - timestamps[i - 1], kBlockTolerance, ct);
      }
    }
    if (ct.fillHoles && ct.dataLoss && ct.minDelta != 0) {
      if (ct.rateChange) {
        ct.invalidDelta = true;
      } else {
        size_t budget = fillBudget(n);
        if (previousTimestamp_) fillMissingTimestamps(first, *previousTimestamp_, ct, fills, 0, budget);
        for (size_t i = 1; i < n; ++i) fillMissingTimestamps(timestamps[i], timestamps[i - 1], ct, fills, i, budget);
      }
    }
  }
  previousTimestamp_ = timestamps[n - 1];
  return fills;
}

void fillMissingTimestamps(uint64_t t, uint64_t p, ContinuousTime& ct, std::vector<uint64_t>& fills,
                           uint64_t index, size_t& budget) {
  if (t < p) {
    // A gap that runs backwards has no missing samples to place.
    ct.invalidDelta = true;
    return;
  }
  const uint64_t gap = t - p;
  if (gap % ct.minDelta != 0) {
    ct.invalidDelta = true;
    ORVANE_THROW(detail::InvalidTimeDeltaException(fills, index));
  }
  const uint64_t k = std::min<uint64_t>(gap / ct.minDelta, SampleLossDetector::kMaxFillsPerGap + 1);
  if (k <= 1) return;
  const uint64_t missing = k - 1;
  if (missing > budget) {
    ct.invalidDelta = true;
    return;
  }
  budget -= missing;
  for (uint64_t j = 1; j < k; ++j) fills.push_back(p + j * ct.minDelta);
}

}  // namespace orvane
