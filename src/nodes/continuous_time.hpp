#pragma once

#include <cstdint>

namespace orvane {

// The status record at the head of every chunk: the sample-loss settings of the chunk, what
// the detector learned and flagged while samples were appended, the chunk's reference
// timestamp and the timestamp of its newest sample. A default record is all false and zero.
// New chunks take over only the three settings and `lastTimestamp` (`inherit`); the loss
// flags are never cleared by appending, only by a fresh or reset record.
struct ContinuousTime {
  // Check appended timestamps against the expected spacing.
  bool detectSampleLoss = false;
  // Insert placeholder samples for missing timestamps.
  bool fillHoles = false;
  // Appending throws `ApiSampleLossException` once `dataLoss` is set.
  bool throwOnSampleLoss = false;
  // Expected spacing in ticks; 0 until learned from the data.
  uint64_t minDelta = 0;
  // One deviating step was seen and waits for the next step to classify it.
  bool deltaChangePending = false;
  // Samples were lost.
  bool dataLoss = false;
  // A block of samples was lost.
  bool blockLoss = false;
  // The spacing changed and `minDelta` was replaced.
  bool rateChange = false;
  // A gap could not be filled: not a whole multiple of `minDelta`, running backwards, or
  // beyond the fill budget of one block.
  bool invalidDelta = false;
  // Reference timestamp of the chunk (the trigger time given to the chunk makers).
  uint64_t timestamp = 0;
  // Timestamp of the newest sample appended to the chunk.
  uint64_t lastTimestamp = 0;

  // Copies the three settings and `lastTimestamp` from `source` into `destination`; every
  // other field of `destination` stays.
  static void inherit(const ContinuousTime& source, ContinuousTime& destination);

  // Stores `t` as `lastTimestamp`. A `t` older than the stored value is logged as an illegal
  // timestamp and stored all the same. Never throws.
  void updateLastTimestamp(uint64_t t);
};

// Logs at warning severity "Illegal timestamp 0x<t> < 0x<last> (last) detected." with both
// values as 16 lower-case hexadecimal digits.
void logIllegalTimestamp(uint64_t t, uint64_t last);

}  // namespace orvane
