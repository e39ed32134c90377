#include "modules/daq/vq_trigger.hpp"

#include <cmath>

#include "foundation/exceptions.hpp"
#include "foundation/saturating_cast.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {

void vqTrigger::evaluate(const VQEvent&, std::deque<TriggerEvent>&, std::uint64_t, std::uint64_t) {}

void vqTrigger::takeLowpassSamples(VqNode& target) {
  if (lowpassSamples_.empty()) return;
  auto* node = dynamic_cast<vqData<CoreDouble>*>(&target);
  if (node == nullptr) {
    ORVANE_THROW(VQException("The trigger low-pass output needs a node of timestamped doubles."));
  }
  if (node->hasNoChunks()) node->growBy(1);
  auto& samples = node->chunks().back()->data;
  samples.insert(samples.end(), lowpassSamples_.begin(), lowpassSamples_.end());
  node->setLastTimestamp(lowpassSamples_.back().timestamp);
  lowpassSamples_.clear();
}

bool vqTrigger::levelFinderDone() {
  if (!settings_->findLevel || !levelFound_) return false;
  levelFound_ = false;
  finderCount_ = 0;
  return true;
}

double vqTrigger::getDemodSampleValue(const CoreDemodSample& s) const {
  switch (settings_->source) {
    case 0: return s.x;
    case 1: return s.y;
    case 2: return std::sqrt(s.x * s.x + s.y * s.y);
    case 3: return std::atan2(s.y, s.x);
    case 4: return s.frequency;
    case 5: return s.phase;
    case 6: return s.auxin0;
    case 7: return s.auxin1;
    case 8: return static_cast<double>(s.bits);
    default: ORVANE_THROW(VQAPIException("Illegal source for demodulator trigger."));
  }
}

double vqTrigger::getImpedanceSampleValue(const CoreImpedanceSample& s) const {
  switch (settings_->source) {
    case 0: return s.realz;
    case 1: return s.imagz;
    case 2: return std::sqrt(s.realz * s.realz + s.imagz * s.imagz);
    case 3: return std::atan2(s.imagz, s.realz);
    case 4: return s.frequency;
    case 5: return s.phase;
    case 6: return s.param0;
    case 7: return s.param1;
    default: ORVANE_THROW(VQAPIException("Illegal source for impedance trigger."));
  }
}

double vqTrigger::getAuxInSampleValue(const CoreAuxInSample& s) const {
  switch (settings_->source) {
    case 6: return s.ch0;
    case 7: return s.ch1;
    default: ORVANE_THROW(VQAPIException("Illegal source for auxin trigger."));
  }
}

std::int64_t vqTrigger::ticks(double seconds) const { return saturatingToInt64(seconds / timeBase_); }

bool vqTrigger::accept(std::uint64_t t) const {
  if (!triggeredOnce_) return true;
  return skippedCount_ >= static_cast<std::uint64_t>(settings_->holdoffCount) &&
         t - lastTriggerTime_ > static_cast<std::uint64_t>(ticks(settings_->holdoffTime));
}

bool vqTrigger::waitingForPretrigger(std::uint64_t t) {
  if (!preTriggerPending_) return false;
  if (firstSample_) {
    firstSample_ = false;
    if (settings_->delay < 0.0) {
      preTriggerEnd_ = t + static_cast<std::uint64_t>(ticks(-settings_->delay));
      return true;
    }
    preTriggerPending_ = false;
    return false;
  }
  if (static_cast<std::int64_t>(t - preTriggerEnd_) <= 0) return true;
  preTriggerPending_ = false;
  return false;
}

void vqTrigger::stepLevelFinder(std::uint64_t t, double value) {
  if (finderCount_ == 0) {
    finderStart_ = t;
    finderMin_ = finderMax_ = value;
    finderWindow_ = static_cast<std::uint64_t>(ticks(0.1));
    finderCount_ = 1;
    return;
  }
  if (value < finderMin_) finderMin_ = value;
  if (value > finderMax_) finderMax_ = value;
  if (t - finderStart_ > finderWindow_) {
    const std::int64_t edge = settings_->edge;
    finderHysteresis_ = (finderMax_ - finderMin_) * (edge == kRisingEdge || edge == kFallingEdge ? 0.1 : 0.2);
    finderLevel_ = isTrackingTrigger(settings_->type) ? 0.0 : (finderMax_ + finderMin_) * 0.5;
    levelFound_ = true;
  }
  ++finderCount_;
}

}  // namespace orvane
