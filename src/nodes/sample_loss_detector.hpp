#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "foundation/exceptions.hpp"
#include "nodes/continuous_time.hpp"

namespace orvane {

namespace detail {

// Thrown by `fillMissingTimestamps` when a gap is not a whole multiple of the expected
// spacing. Carries the fill timestamps gathered before the failing gap and the position, in
// the examined block, of the sample after that gap (0: the junction with the block before).
class InvalidTimeDeltaException : public VQException {
 public:
  InvalidTimeDeltaException(std::vector<uint64_t> timestamps, uint64_t index)
      : timestamps(std::move(timestamps)), index(index) {}

  std::vector<uint64_t> timestamps;
  uint64_t index = 0;
};

}  // namespace detail

// The timestamps of a block of records laid out at a fixed stride, each record starting with
// its 64-bit timestamp: a view onto event elements or sample vectors without copying them.
class TimestampView {
 public:
  TimestampView(const void* first, size_t stride, size_t count)
      : first_(static_cast<const unsigned char*>(first)), stride_(stride), count_(count) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  uint64_t operator[](size_t i) const {
    uint64_t t;
    std::memcpy(&t, first_ + i * stride_, sizeof t);
    return t;
  }

 private:
  const unsigned char* first_;
  size_t stride_;
  size_t count_;
};

// Learns the spacing of an equidistant stream block by block, flags lost samples and rate
// changes in the receiving chunk's `ContinuousTime`, and lists the timestamps of the samples
// that are missing. Its only state is the last timestamp of the previous block, which belongs
// to the stream (a node), not to a chunk.
class SampleLossDetector {
 public:
  // At most this many missing timestamps are produced for one gap.
  static constexpr uint64_t kMaxFillsPerGap = 9999;

  // The fill budget of one block of `n` samples: enough for one full gap, and never more
  // than a small multiple of the block itself, so a hostile block cannot allocate without
  // bound.
  static size_t fillBudget(size_t n) { return n * 4 > kMaxFillsPerGap ? n * 4 : kMaxFillsPerGap; }

  // Examines the block `timestamps` (arrival order) against `ct`, updates the flags and
  // `minDelta` of `ct`, and returns the ascending list of missing timestamps to fill (empty
  // unless `ct` asks for filling, loss was flagged, the spacing is known and did not change).
  // Steps at the junction with the previous block are normal below 16 ticks of deviation,
  // steps inside the block up to 16 ticks. An empty block changes nothing. Afterwards the
  // previous timestamp is the block's last one, except when a gap is not a whole multiple of
  // `minDelta`: then `detail::InvalidTimeDeltaException` leaves and the previous timestamp
  // is unchanged.
  std::vector<uint64_t> detectSampleLoss(const TimestampView& timestamps, ContinuousTime& ct);

  const std::optional<uint64_t>& previousTimestamp() const { return previousTimestamp_; }
  void setPreviousTimestamp(std::optional<uint64_t> t) { previousTimestamp_ = t; }

 private:
  std::optional<uint64_t> previousTimestamp_;
};

// Appends to `fills` the missing timestamps between `p` and `t` (exclusive), at most
// `SampleLossDetector::kMaxFillsPerGap` and at most `budget` of them (the budget is reduced
// by what is appended). A gap that runs backwards or does not fit the budget sets
// `invalidDelta` and fills nothing. A gap that is not a whole multiple of `minDelta` sets
// `invalidDelta` and throws `detail::InvalidTimeDeltaException` with `fills` and `index`.
// `ct.minDelta` must not be 0.
void fillMissingTimestamps(uint64_t t, uint64_t p, ContinuousTime& ct, std::vector<uint64_t>& fills,
                           uint64_t index, size_t& budget);

}  // namespace orvane
