// The eight trigger classes and the choice among them. Level and pulse triggers compare an
// analog value with the trigger level (optionally low-pass filtered or relative to a tracked
// baseline); the bit, change, hardware and event-count triggers fire on discrete changes.

#include <cmath>
#include <cstring>

#include "foundation/exceptions.hpp"
#include "modules/daq/trigger_low_pass.hpp"
#include "modules/daq/vq_trigger.hpp"
#include "samples/module_waves.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vq_event.hpp"

namespace orvane {
namespace {

// One sample as a trigger sees it: its time, the compared quantity and its trigger field.
template <class Q>
struct Point {
  std::uint64_t time;
  Q value;
  std::uint32_t bits;
};

CoreDouble lowpassSample(std::uint64_t t, double value) {
  CoreDouble sample;
  sample.timestamp = t;
  sample.value = value;
  return sample;
}

// ---- Reading element i of a block

// The fields a trigger reads of a sample record besides its time stamp: the analog value the
// trigger's source selects, the digital input bits, and the trigger field (0 where the record
// has none).
double analogValue(const vqTrigger& trigger, const CoreAuxInSample& s) { return trigger.getAuxInSampleValue(s); }
double analogValue(const vqTrigger& trigger, const CoreDemodSample& s) { return trigger.getDemodSampleValue(s); }
double analogValue(const vqTrigger& trigger, const CoreImpedanceSample& s) {
  return trigger.getImpedanceSampleValue(s);
}
std::uint32_t digitalBits(const CoreDemodSample& s) { return s.bits; }
std::uint32_t digitalBits(const CoreDioSample& s) { return s.bits; }
std::uint32_t digitalBits(const CoreImpedanceSample& s) { return s.flags; }
std::uint32_t triggerField(const CoreAuxInSample&) { return 0; }
std::uint32_t triggerField(const CoreDioSample&) { return 0; }
template <class S>
std::uint32_t triggerField(const S& s) {
  return s.trigger;
}

// Element i of `block` as a record S: its time stamp, the quantity `read` takes of it, and
// its trigger field.
template <class S, class Read>
auto samplePoint(const VQEvent& block, std::size_t i, Read read) {
  const S sample(block, i);
  return Point<decltype(read(sample))>{sample.timestamp, read(sample), triggerField(sample)};
}

// The analog value of element i: of a sample record the field the source selects; a plain
// value has no time of its own and takes the block's.
template <class T>
Point<double> analogPoint(const vqTrigger& trigger, const VQEvent& block, std::size_t i, std::uint64_t) {
  return samplePoint<T>(block, i, [&](const T& s) { return analogValue(trigger, s); });
}
template <>
Point<double> analogPoint<double>(const vqTrigger&, const VQEvent& block, std::size_t i, std::uint64_t blockTimestamp) {
  return {blockTimestamp, CoreDouble(block, i).value, 0};
}
template <>
Point<double> analogPoint<std::int64_t>(const vqTrigger&, const VQEvent& block, std::size_t i,
                                        std::uint64_t blockTimestamp) {
  return {blockTimestamp, static_cast<double>(CoreInteger(block, i).value), 0};
}

}  // namespace

// ---- Level and pulse triggers

// What edge and pulse triggers share: the arming state, the low-pass pre-filter and the
// interpolated trigger time.
class LevelTriggerBase : public vqTrigger {
 protected:
  LevelTriggerBase(double timeBase, const TriggerSettings& settings)
      : vqTrigger(timeBase, settings),
        lowpass_(timeBase, &settings.bandwidth),
        interpolate_(settings.gridMode != kExactGridMode) {}

  // Records an accepted trigger at t, interpolated to the level crossing unless in exact mode.
  void setTriggerTime(std::uint64_t t, double d) {
    triggeredOnce_ = true;
    skippedCount_ = 0;
    if (interpolate_ && d != previousDiff_) {
      const double shift = static_cast<double>(t - previousTime_) * previousDiff_ / (d - previousDiff_);
      lastTriggerTime_ = previousTime_ - static_cast<std::uint64_t>(static_cast<std::int64_t>(std::trunc(shift)));
    } else {
      lastTriggerTime_ = t;
    }
  }

  // The edge decision on the distance d from the level; true when a trigger was accepted.
  bool edgeStep(std::uint64_t t, double d, double value) { return crossingStep<false>(t, d, value); }

  // The pulse decision after the pre-trigger wait; a pulse's width runs from its arming
  // threshold on entry to its exit crossing, and must lie in (pulse/min, pulse/max].
  bool pulseStep(std::uint64_t t, double d, double value) {
    return !waitingForPretrigger(t) && crossingStep<true>(t, d, value);
  }

  void publish(std::uint64_t t, double value) {
    if (lowpass_.decimationCounter() == 0) lowpassSamples_.push_back(lowpassSample(t, value));
  }

  TriggerLowPass lowpass_;

 private:
  // One sample of the level crossings, the distance d from the level: an armed crossing from
  // the previous sample's side fires on the selected edge, or with `Pulse` at the end of a
  // pulse of the selected sign (a rising crossing ends a negative pulse) whose width fits;
  // passing the arming threshold arms the trigger (and with `Pulse` starts the pulse).
  template <bool Pulse>
  bool crossingStep(std::uint64_t t, double d, double value) {
    const TriggerSettings& s = *settings_;
    const auto fire = [&](std::int64_t edgeBit) {
      if ((s.edge & edgeBit) == 0) return false;
      return Pulse ? acceptPulse(t, d) : acceptAt(t, d);
    };
    bool fired = false;
    if (d > 0 && !above_) {
      if (hasPrevious_ && previousDiff_ <= 0 && armed_) fired = fire(Pulse ? kFallingEdge : kRisingEdge);
      if (d >= s.upperArmOffset) {
        if (Pulse) pulseStart_ = t;
        armed_ = above_ = true;
      }
    } else if (d < 0 && above_) {
      if (hasPrevious_ && previousDiff_ >= 0 && armed_) fired = fire(Pulse ? kRisingEdge : kFallingEdge);
      if (d <= s.lowerArmOffset) {
        if (Pulse) pulseStart_ = t;
        armed_ = true;
        above_ = false;
      }
    } else if (!armed_) {
      armArmless(d);
    }
    remember(t, d, value);
    return fired;
  }

  bool acceptAt(std::uint64_t t, double d) {
    if (accept(t)) {
      setTriggerTime(t, d);
      return true;
    }
    ++skippedCount_;
    return false;
  }
  bool acceptPulse(std::uint64_t t, double d) {
    const double width = static_cast<double>(t - pulseStart_) * timeBase_;
    if (!(settings_->pulseMin < width && width <= settings_->pulseMax)) return false;
    return acceptAt(t, d);
  }
  void armArmless(double d) {
    if (d <= settings_->lowerArmOffset) {
      armed_ = true;
      above_ = false;
    } else if (d >= settings_->upperArmOffset) {
      armed_ = above_ = true;
    }
  }
  void remember(std::uint64_t t, double d, double value) {
    previousDiff_ = d;
    previousValue_ = value;
    hasPrevious_ = true;
    previousTime_ = t;
  }

  bool hasPrevious_ = false;
  double previousDiff_ = 0;
  double previousValue_ = 0;
  std::uint64_t previousTime_ = 0;
  std::uint64_t pulseStart_ = 0;
  bool armed_ = false;
  bool above_ = false;
  bool interpolate_;
};

// The level and pulse triggers: every point runs through the low-pass, whose output is
// published. With `Tracking` the raw value is compared with the level plus the output (a
// baseline that follows slow changes), else the output with the level; with `Pulse` the pulse
// width decides, else the edge.
template <class T, bool Tracking, bool Pulse>
class FilteredLevelTrigger : public LevelTriggerBase {
 public:
  FilteredLevelTrigger(double timeBase, const TriggerSettings& settings) : LevelTriggerBase(timeBase, settings) {}

  void evaluate(const VQEvent& block, std::deque<TriggerEvent>& events, std::uint64_t limit,
                std::uint64_t blockTimestamp) override {
    const std::size_t n = checkedElementCount(block);
    for (std::size_t i = 0; i < n; ++i) {
      const Point<double> p = analogPoint<T>(*this, block, i, blockTimestamp);
      if (!lowpass_.step(p.value, p.time)) continue;
      const double y = lowpass_.output();
      publish(p.time, y);
      const double signal = Tracking ? p.value : y;
      const double baseline = Tracking ? y : 0.0;
      if (settings_->findLevel) {
        stepLevelFinder(p.time, signal - baseline);
        continue;
      }
      const double d = signal - settings_->level - baseline;
      const bool fired =
          Pulse ? pulseStep(p.time, d, signal) : !waitingForPretrigger(p.time) && edgeStep(p.time, d, signal);
      if (fired && mayQueue(events, limit)) events.push_back({lastTriggerTime_, p.bits});
    }
  }
};

// The edge trigger: fires when the (filtered) value crosses the level on the selected edge.
template <class T>
class vqAnalogTrigger final : public FilteredLevelTrigger<T, false, false> {
 public:
  using FilteredLevelTrigger<T, false, false>::FilteredLevelTrigger;
};

// The edge trigger on scope waves: raw 16-bit samples, no filter, times restarting at 0 with
// every wave.
template <>
class vqAnalogTrigger<CoreScopeWave> final : public LevelTriggerBase {
 public:
  vqAnalogTrigger(double timeBase, const TriggerSettings& settings) : LevelTriggerBase(timeBase, settings) {}

  void evaluate(const VQEvent& block, std::deque<TriggerEvent>& events, std::uint64_t limit,
                std::uint64_t) override {
    if (checkedElementCount(block) == 0) return;
    const CoreScopeWave wave(block, timeBase_, false);
    const auto* raw = static_cast<const std::uint8_t*>(nullptr);
    std::uint64_t words = 0;
    if (wave.int16SamplesRef != nullptr) {
      raw = reinterpret_cast<const std::uint8_t*>(wave.int16SamplesRef);
      words = wave.samplesRefCount;
    } else if (wave.int32SamplesRef != nullptr) {
      raw = reinterpret_cast<const std::uint8_t*>(wave.int32SamplesRef);
      words = 2 * wave.samplesRefCount;
    } else if (wave.floatSamplesRef != nullptr) {
      raw = reinterpret_cast<const std::uint8_t*>(wave.floatSamplesRef);
      words = 2 * wave.samplesRefCount;
    }
    const std::uint64_t count = std::min<std::uint64_t>(wave.samplecount, words);
    const auto step = static_cast<std::uint64_t>(ticks(wave.dt));
    for (std::uint64_t k = 0; k < count; ++k) {
      std::int16_t sample;
      std::memcpy(&sample, raw + 2 * k, sizeof sample);
      const std::uint64_t t = k * step;
      const double v = sample;
      if (settings_->findLevel) {
        stepLevelFinder(t, v);
        continue;
      }
      if (waitingForPretrigger(t)) continue;
      if (edgeStep(t, v - settings_->level, v)) {
        events.push_back({lastTriggerTime_, 0});
        if (limitReached(events, limit)) return;
      }
    }
  }
};

// Periodic-waveform-analyser waves carry no signal a trigger could follow: it never fires.
template <>
class vqAnalogTrigger<CorePwaWave> final : public vqTrigger {
 public:
  using vqTrigger::vqTrigger;
};

// The edge trigger relative to a slowly tracked copy of the signal (the low-pass output).
template <class T>
class vqTrackingEdgeTrigger final : public FilteredLevelTrigger<T, true, false> {
 public:
  using FilteredLevelTrigger<T, true, false>::FilteredLevelTrigger;
};

// The pulse-width trigger on the filtered value.
template <class T>
class vqPulseTrigger final : public FilteredLevelTrigger<T, false, true> {
 public:
  using FilteredLevelTrigger<T, false, true>::FilteredLevelTrigger;
};

// The pulse-width trigger on the raw value relative to the tracked baseline.
template <class T>
class vqTrackingPulseTrigger final : public FilteredLevelTrigger<T, true, true> {
 public:
  using FilteredLevelTrigger<T, true, true>::FilteredLevelTrigger;
};

// ---- Bit, change, hardware and event-count triggers

// The frame these triggers share: level finding finds level 0, the pre-trigger wait, the
// holdoff, no interpolation, and an early stop once the needed events are queued.
template <class Q>
class DiscreteTriggerBase : public vqTrigger {
 protected:
  using vqTrigger::vqTrigger;

  // Whether a value entering (kRisingEdge) or leaving (kFallingEdge) the matching state fires,
  // from whether the current and the previous value match.
  static bool entersOrLeaves(std::int64_t edge, bool matchesNow, bool matchedBefore) {
    if ((edge & kRisingEdge) != 0 && matchesNow && !matchedBefore) return true;
    return (edge & kFallingEdge) != 0 && !matchesNow && matchedBefore;
  }

  // `read(i)` gives element i as a Point<Q>; `candidate(c)` is the class's rule.
  template <class Read, class Candidate>
  void run(const VQEvent& block, std::deque<TriggerEvent>& events, std::uint64_t limit, Read read,
           Candidate candidate) {
    const std::size_t n = checkedElementCount(block);
    for (std::size_t i = 0; i < n; ++i) {
      const Point<Q> p = read(i);
      if (settings_->findLevel) {
        levelFound_ = true;
        continue;
      }
      if (waitingForPretrigger(p.time)) continue;
      if (candidate(p.value)) {
        if (accept(p.time)) {
          markTriggered(p.time);
          remember(p);
          events.push_back({p.time, p.bits});
          if (limitReached(events, limit)) return;
          continue;
        }
        ++skippedCount_;
      }
      remember(p);
    }
  }

  void remember(const Point<Q>& p) {
    hasPrevious_ = true;
    previousValue_ = p.value;
    previousTime_ = p.time;
  }

  bool hasPrevious_ = false;
  Q previousValue_{};
  std::uint64_t previousTime_ = 0;
};

// Fires when a plain value rises (kRisingEdge) or falls (kFallingEdge) relative to the previous one.
template <class T>
class vqChangeTrigger final : public DiscreteTriggerBase<double> {
 public:
  using DiscreteTriggerBase<double>::DiscreteTriggerBase;

  void evaluate(const VQEvent& block, std::deque<TriggerEvent>& events, std::uint64_t limit,
                std::uint64_t blockTimestamp) override {
    const std::int64_t edge = settings_->edge;
    run(
        block, events, limit,
        [&](std::size_t i) {
          const Point<double> p = analogPoint<T>(*this, block, i, blockTimestamp);
          return Point<double>{p.time, p.value, 0};
        },
        [&](double c) {
          return hasPrevious_ && ((c > previousValue_ && (edge & kRisingEdge) != 0) ||
                                  (c < previousValue_ && (edge & kFallingEdge) != 0));
        });
  }
};

// Fires when the masked digital bits take on (kRisingEdge) or leave (kFallingEdge) the pattern.
template <class T>
class vqDigitalTrigger final : public DiscreteTriggerBase<std::uint32_t> {
 public:
  using DiscreteTriggerBase<std::uint32_t>::DiscreteTriggerBase;

  void evaluate(const VQEvent& block, std::deque<TriggerEvent>& events, std::uint64_t limit,
                std::uint64_t) override {
    const std::uint32_t mask = settings_->bitMask;
    const auto pattern = static_cast<std::uint32_t>(settings_->bits) & mask;
    const std::int64_t edge = settings_->edge;
    const auto bits = [](const T& s) { return digitalBits(s); };
    run(block, events, limit, [&](std::size_t i) { return samplePoint<T>(block, i, bits); },
        [&](std::uint32_t c) {
          return hasPrevious_ && entersOrLeaves(edge, (c & mask) == pattern, (previousValue_ & mask) == pattern);
        });
  }
};

// Fires when the sample's trigger bits under the hardware mask take on (kRisingEdge) or leave
// (kFallingEdge) the whole mask.
template <class T>
class vqHWTrigger final : public DiscreteTriggerBase<std::uint32_t> {
 public:
  using DiscreteTriggerBase<std::uint32_t>::DiscreteTriggerBase;

  void evaluate(const VQEvent& block, std::deque<TriggerEvent>& events, std::uint64_t limit,
                std::uint64_t) override {
    const auto mask = static_cast<std::uint32_t>(settings_->hwTriggerMask);
    const std::int64_t edge = settings_->edge;
    run(
        block, events, limit,
        [&](std::size_t i) {
          return samplePoint<T>(block, i, [mask](const T& s) { return static_cast<std::uint32_t>(s.trigger) & mask; });
        },
        [&](std::uint32_t e) { return hasPrevious_ && entersOrLeaves(edge, e == mask, previousValue_ == mask); });
  }
};

// Fires on pulse-counter samples: on every sample (mode 0) or when the count increments
// (mode 1); any other mode never fires.
template <class T>
class vqEventCountTrigger final : public DiscreteTriggerBase<std::int32_t> {
 public:
  using DiscreteTriggerBase<std::int32_t>::DiscreteTriggerBase;

  void evaluate(const VQEvent& block, std::deque<TriggerEvent>& events, std::uint64_t limit,
                std::uint64_t) override {
    const std::int64_t mode = settings_->eventCountMode;
    run(
        block, events, limit,
        [&](std::size_t i) {
          return samplePoint<T>(block, i, [](const T& s) { return static_cast<std::int32_t>(s.counter); });
        },
        [&](std::int32_t c) {
          if (mode == 0) return true;
          return mode == 1 && hasPrevious_ && c > previousValue_;
        });
  }
};

// ---- Selection

namespace {

template <template <class> class Trigger, class T>
std::shared_ptr<vqTrigger> make(const TriggerSettings& settings, double timeBase) {
  return std::make_shared<Trigger<T>>(timeBase, settings);
}

// The classes of a sample type with the analog triggers (demodulator, impedance, aux input).
template <class T>
std::shared_ptr<vqTrigger> makeAnalog(std::int64_t type, const TriggerSettings& s, double timeBase) {
  switch (type) {
    case kEdgeTrigger: return make<vqAnalogTrigger, T>(s, timeBase);
    case kPulseTrigger: return make<vqPulseTrigger, T>(s, timeBase);
    case kTrackingEdgeTrigger: return make<vqTrackingEdgeTrigger, T>(s, timeBase);
    case kTrackingPulseTrigger: return make<vqTrackingPulseTrigger, T>(s, timeBase);
    default: return nullptr;
  }
}

}  // namespace

std::shared_ptr<vqTrigger> makeTrigger(std::uint32_t valueType, const TriggerSettings& s, double timeBase) {
  const std::int64_t type = s.type;
  std::shared_ptr<vqTrigger> trigger;
  switch (valueType) {
    case VQ_VALUE_TYPE_DOUBLE:
    case VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE:
      if (type == kEdgeTrigger) trigger = make<vqAnalogTrigger, double>(s, timeBase);
      if (type == kChangeTrigger) trigger = make<vqChangeTrigger, double>(s, timeBase);
      break;
    case VQ_VALUE_TYPE_INTEGER:
    case VQ_VALUE_TYPE_TIMESTAMPED_INTEGER:
      if (type == kEdgeTrigger) trigger = make<vqAnalogTrigger, std::int64_t>(s, timeBase);
      if (type == kChangeTrigger) trigger = make<vqChangeTrigger, std::int64_t>(s, timeBase);
      break;
    case VQ_VALUE_TYPE_DEMOD_SAMPLE:
      trigger = makeAnalog<CoreDemodSample>(type, s, timeBase);
      if (type == kDigitalTrigger) trigger = make<vqDigitalTrigger, CoreDemodSample>(s, timeBase);
      if (type == kHardwareTrigger) trigger = make<vqHWTrigger, CoreDemodSample>(s, timeBase);
      break;
    case VQ_VALUE_TYPE_IMPEDANCE_SAMPLE:
      trigger = makeAnalog<CoreImpedanceSample>(type, s, timeBase);
      if (type == kDigitalTrigger) trigger = make<vqDigitalTrigger, CoreImpedanceSample>(s, timeBase);
      if (type == kHardwareTrigger) trigger = make<vqHWTrigger, CoreImpedanceSample>(s, timeBase);
      break;
    case VQ_VALUE_TYPE_AUXIN_SAMPLE:
      trigger = makeAnalog<CoreAuxInSample>(type, s, timeBase);
      break;
    case VQ_VALUE_TYPE_SCOPE_WAVE_V1:
    case VQ_VALUE_TYPE_SCOPE_WAVE:
    case VQ_VALUE_TYPE_SCOPE_WAVE_EX:
      if (type == kEdgeTrigger) trigger = make<vqAnalogTrigger, CoreScopeWave>(s, timeBase);
      break;
    case VQ_VALUE_TYPE_DIO_SAMPLE:
      if (type == kDigitalTrigger) trigger = make<vqDigitalTrigger, CoreDioSample>(s, timeBase);
      break;
    case VQ_VALUE_TYPE_PWA_WAVE:
      if (type == kEdgeTrigger) trigger = make<vqAnalogTrigger, CorePwaWave>(s, timeBase);
      break;
    case VQ_VALUE_TYPE_COUNTER_SAMPLE:
      if (type == kHardwareTrigger) trigger = make<vqHWTrigger, CoreCounterSample>(s, timeBase);
      if (type == kEventCountTrigger) trigger = make<vqEventCountTrigger, CoreCounterSample>(s, timeBase);
      break;
    case VQ_VALUE_TYPE_TRIGGER_SAMPLE:
      trigger = make<vqHWTrigger, CoreTriggerSample>(s, timeBase);
      break;
    case VQ_VALUE_TYPE_BYTE_ARRAY:
    case VQ_VALUE_TYPE_TREE_CHANGE_V1:
    case VQ_VALUE_TYPE_COMPLEX:
    case VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY:
    case VQ_VALUE_TYPE_TREE_CHANGE:
    case VQ_VALUE_TYPE_ASYNC_REPLY:
    case VQ_VALUE_TYPE_VECTOR_DATA:
      break;
    default:
      ORVANE_THROW(VQException("Unknown event type."));
  }
  return trigger ? trigger : std::make_shared<vqTrigger>(timeBase, s);
}

}  // namespace orvane
