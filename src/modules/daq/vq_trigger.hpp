#pragma once

// The software trigger family: the base every trigger class derives from, with the holdoff,
// the pre-trigger wait and the level finder they share, and the choice of the class for a
// node's value type and trigger type.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "modules/daq/trigger_settings.hpp"
#include "samples/sample_records.hpp"

namespace orvane {

class VqNode;
struct VQEvent;

// A software trigger: decides, sample by sample, when the signal of its trigger node meets
// the trigger condition of the module's `TriggerSettings`, and appends a `TriggerEvent` for
// every accepted trigger. The base itself never fires: modules give it to the recorded nodes
// that are not the trigger node, and to value or trigger types without a trigger class.
//
// A caller must know: the settings are read, not owned, and must outlive the trigger; all
// calls come from the owning module's worker thread. Times are device ticks; a duration in
// seconds becomes ticks by truncation of seconds / time base.
class vqTrigger {
 public:
  vqTrigger(double timeBase, const TriggerSettings& settings) : settings_(&settings), timeBase_(timeBase) {}
  virtual ~vqTrigger() = default;

  // Examines every element of `block` (an event of the trigger node) and appends the accepted
  // triggers to `events`. `limit` is the number of events the module needs: unless endless,
  // a trigger stops adding once the queue reaches it (each class states its exact rule).
  // `blockTimestamp` stands in for the time of elements that carry none. The base does
  // nothing. Throws VQAPIException for a source index the sample type does not have.
  virtual void evaluate(const VQEvent& block, std::deque<TriggerEvent>& events, std::uint64_t limit,
                        std::uint64_t blockTimestamp);

  // Appends the published low-pass samples, in order, to the last chunk of `target` (a
  // `vqData<CoreDouble>` node) and forgets them.
  void takeLowpassSamples(VqNode& target);
  const std::vector<CoreDouble>& lowpassSamples() const { return lowpassSamples_; }

  // True (and the finder restarts) when level finding is requested and a result is ready.
  bool levelFinderDone();
  double foundLevel() const { return finderLevel_; }
  double foundHysteresis() const { return finderHysteresis_; }

  // The value of a sample that the settings' source selects. Throws VQAPIException "Illegal
  // source for demodulator trigger." (impedance, auxin) for an index the sample lacks.
  double getDemodSampleValue(const CoreDemodSample& sample) const;
  double getImpedanceSampleValue(const CoreImpedanceSample& sample) const;
  double getAuxInSampleValue(const CoreAuxInSample& sample) const;

 protected:
  // trunc(seconds / time base), saturated to 64 bits.
  std::int64_t ticks(double seconds) const;
  // The holdoff: whether a candidate at `t` may become a trigger.
  bool accept(std::uint64_t t) const;
  // True while the pre-trigger part of the first frame has not been seen yet.
  bool waitingForPretrigger(std::uint64_t t);
  // One sample of the level finder, which runs instead of the trigger condition.
  void stepLevelFinder(std::uint64_t t, double value);
  // Records an accepted trigger at `t` (no interpolation).
  void markTriggered(std::uint64_t t) {
    triggeredOnce_ = true;
    skippedCount_ = 0;
    lastTriggerTime_ = t;
  }
  // Whether an accepted trigger may still be queued ("at most limit" events held).
  bool mayQueue(const std::deque<TriggerEvent>& events, std::uint64_t limit) const {
    return settings_->endless || events.size() <= limit;
  }
  // Whether a trigger must stop examining its block (limit reached, not endless).
  bool limitReached(const std::deque<TriggerEvent>& events, std::uint64_t limit) const {
    return !settings_->endless && events.size() >= limit;
  }

  const TriggerSettings* settings_;
  double timeBase_;
  bool triggeredOnce_ = false;
  std::uint64_t skippedCount_ = 0;
  std::uint64_t lastTriggerTime_ = 0;
  bool levelFound_ = false;
  double finderMin_ = 0, finderMax_ = 0, finderLevel_ = 0, finderHysteresis_ = 0;
  std::uint64_t finderStart_ = 0, finderWindow_ = 0, finderCount_ = 0;
  bool preTriggerPending_ = true;
  bool firstSample_ = true;
  std::uint64_t preTriggerEnd_ = 0;
  std::vector<CoreDouble> lowpassSamples_;
};

// The trigger for a block of `valueType` under the settings' type, bound to `settings`: the
// class of the selection table, a plain `vqTrigger` where the table has none. Throws
// VQException "Unknown event type." for a value type outside the table.
std::shared_ptr<vqTrigger> makeTrigger(std::uint32_t valueType, const TriggerSettings& settings, double timeBase);

}  // namespace orvane
