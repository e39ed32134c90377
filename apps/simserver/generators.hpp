#pragma once

#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simserver/sim_value.hpp"

namespace orvane::sim {

// Simulation time: how long the simulation has run. Generators read only this, so tests
// drive them with any clock they like.
using SimTime = std::chrono::nanoseconds;

// Device clock ticks per second; a device's time base is its inverse.
inline constexpr double defaultClockbase = 60e6;

// Device timestamp (ticks of the device clock) at simulation time `now`.
std::uint64_t ticksAt(SimTime now, double clockbase) noexcept;

// The ticks between two samples at `rate` as a client derives them from the device's time
// base and a maximum demodulator rate of `rate`: 1 / (rate * (1 / clockbase)), truncated, at
// least 1. A stream of TRV demodulator vectors is stamped with this step, so that the
// timestamps a client computes for its samples are the ones the server sent.
std::uint64_t clientTicksPerSample(double clockbase, double rate) noexcept;

// Changes the value of one node over simulation time.
//
// What a caller must know: advance is called with non-decreasing times; a value is returned
// only when the node's value changed since the last call.
class ValueGenerator {
 public:
  virtual ~ValueGenerator() = default;
  // The node's new value at `now`, or nothing when it did not change.
  virtual std::optional<SimValue> advance(SimTime now) = 0;
};

// Alternates between two values, switching every `period` from time 0 on.
class TogglingGenerator final : public ValueGenerator {
 public:
  TogglingGenerator(SimValue first, SimValue second, SimTime period);
  std::optional<SimValue> advance(SimTime now) override;

 private:
  SimValue values_[2];
  SimTime period_;
  std::int64_t lastPhase_ = 0;
};

// Steps through a list of values, one every `period` from time 0 on, and starts over after
// the last. Used to walk an instrument through its states (for a status, say 0, 1, 2).
class SequenceGenerator final : public ValueGenerator {
 public:
  // `values` must not be empty.
  SequenceGenerator(std::vector<SimValue> values, SimTime period);
  std::optional<SimValue> advance(SimTime now) override;

 private:
  std::vector<SimValue> values_;
  SimTime period_;
  std::size_t current_ = 0;
};

// A random walk of a double: every `period` the value moves by a uniform step in
// [-step, step] and is held within [min, max]. The same seed gives the same walk.
class RandomWalkGenerator final : public ValueGenerator {
 public:
  struct Settings {
    double start = 0;
    double step = 1;
    double min = -1e300;
    double max = 1e300;
    SimTime period{std::chrono::milliseconds(100)};
    std::uint64_t seed = 1;
  };
  explicit RandomWalkGenerator(const Settings& settings);
  std::optional<SimValue> advance(SimTime now) override;

 private:
  Settings settings_;
  double value_;
  std::int64_t steps_ = 0;
  std::mt19937_64 engine_;
};

// A repeating pattern of 32-bit words over a stream's samples (trigger-bit and DIO words): sample
// k carries values[(k / hold) mod n]. With AWG rows, each pass through the pattern is the next
// row of an AWG sequence, carried in bits 18 and up: row (k / hold / n) mod awgRows.
struct BitPattern {
  std::vector<std::uint32_t> values;  // empty: every word is 0
  std::uint64_t hold = 1;             // samples per value, at least 1
  std::uint32_t awgRows = 0;          // 0: no AWG row bits
  // The bit where the AWG row starts in a trigger word.
  static constexpr unsigned awgRowShift = 18;

  std::uint32_t at(std::uint64_t index) const noexcept;
};

// The count of a pulse counter over a stream's samples: sample k counts (k / hold) * step,
// wrapping like the 32-bit counter of an instrument.
struct CountRamp {
  std::int64_t step = 1;
  std::uint64_t hold = 1;  // samples per step, at least 1

  std::int32_t at(std::uint64_t index) const noexcept;
};

// The samples of a demodulator (or another sampled input) at a rate: sample k is due k / rate
// seconds after the stream started and is stamped k * (clockbase / rate) ticks. With gaps,
// after every `gapEvery` samples sent the next `gapLength` samples are skipped, so a client
// sees a jump in the timestamps. The rate and a low-pass filter can change while the stream
// runs (setRate, setFilter), as an instrument's demodulator settings change its output.
//
// What a caller must know: one advance hands out at most `maxBurst` samples; the rest come
// with the next calls, so a stalled caller is never flooded at once.
class DemodStream {
 public:
  struct Settings {
    double rate = 1000;  // samples per second
    double clockbase = defaultClockbase;
    std::uint64_t gapEvery = 0;   // 0: no gaps
    std::uint64_t gapLength = 0;
    double frequency = 1e6;       // reported demodulation frequency
    double amplitude = 0.1;
    double signalFrequency = 1;   // of the simulated X/Y rotation, in Hz
    // The waveform of x and y over one period: a sine (x + iy rotating), a square wave (the
    // signs of the sine's x and y, times the amplitude) or a pulse (the amplitude during the
    // first tenth of each period, 0 otherwise, on x and y alike).
    enum class Shape { sine, square, pulse };
    Shape shape = Shape::sine;
    std::size_t maxBurst = 100000;
    // Ticks between two samples; 0 takes clockbase / rate, rounded.
    std::uint64_t ticksPerSample = 0;
    // Sent as TRV demodulator vectors (value type 72) instead of demodulator samples.
    bool vector = false;
    // Ticks added to every sample's timestamp (the device's clock offset).
    std::uint64_t clockOffset = 0;
    // Absolute path of the oscillator frequency node whose value the samples carry as their
    // frequency (and at which the device under test responds); empty: `frequency` throughout.
    std::string oscillator;
    // A device under test: a resistance `r` (Ohm) in parallel with a capacitance `c` (F). With
    // it, x + iy is the DUT's response at the sample's frequency instead of a rotation.
    struct Dut {
      double r = 1e3;
      double c = 0.0;
    };
    std::optional<Dut> dut;
    // The record the samples are sent as: demodulator samples, or impedance samples (realz
    // and imagz are x and y, the DUT's impedance when one is declared), aux-input, DIO,
    // counter or trigger samples.
    SampleRecord record = SampleRecord::demod;
    // The trigger word of every sample (bits 18 and up may carry an AWG row).
    BitPattern triggerBits;
    // The DIO word of every sample (the bits field).
    BitPattern dioBits;
    // The voltages at the two auxiliary inputs, which every demodulator sample carries.
    std::array<double, 2> auxIn{0.0, 0.0};
    // The count of a counter stream.
    CountRamp count;
    // What the stream measures of the device's connected impedance reference (set through
    // the simulation's control node); none: the stream is not part of that measurement.
    enum class ReferenceRole { none, impedance, voltage, current };
    ReferenceRole reference = ReferenceRole::none;
  };
  explicit DemodStream(const Settings& settings);

  // Impedance of a DUT at `frequency`: r / (1 + j 2 pi f r c).
  static std::complex<double> impedanceAt(const Settings::Dut& dut, double frequency) noexcept;

  // The frequency the samples produced from now on carry (the oscillator node's new value).
  void setFrequency(double frequency) noexcept { frequency_ = frequency; }
  // The value (x + iy) and flag bits the samples produced from now on carry, in place of the
  // stream's own shape; nothing returns to the shape.
  void setResponse(std::optional<std::pair<std::complex<double>, std::uint32_t>> response) noexcept {
    response_ = response;
  }
  double frequency() const noexcept { return frequency_; }

  const Settings& settings() const noexcept { return settings_; }
  std::uint64_t ticksPerSample() const noexcept { return ticksPerSample_; }
  double rate() const noexcept { return rate_; }

  // Samples due up to `now` that were not handed out yet, oldest first.
  std::vector<DemodSample> advance(SimTime now);
  // Samples produced so far, skipped ones included.
  std::uint64_t produced() const noexcept { return next_; }
  // Skips the next `count` samples: they are never sent, and the samples after them keep
  // their own timestamps.
  void skip(std::uint64_t count) noexcept { next_ += count; }
  // From `now` on, samples follow at `rate` per second (above 0, at most 1e7), spaced
  // clockbase / rate ticks, rounded; the first of them is due at `now` and stamped with the
  // clock at `now` (later than every sample sent). The signal's shape goes on in time.
  void setRate(double rate, SimTime now);
  // Filters x and y of the samples produced from now on with `order` (1 to 8) first-order
  // low-pass stages of time constant `timeConstant` seconds; a time constant that is not above
  // 0 turns the filter off. The filter starts from the next unfiltered value.
  void setFilter(double timeConstant, int order);

 private:
  DemodSample sample(std::uint64_t index) const;
  void filter(DemodSample& sample);

  Settings settings_;
  double rate_;
  std::uint64_t ticksPerSample_;
  double frequency_;
  std::optional<std::pair<std::complex<double>, std::uint32_t>> response_;
  std::uint64_t next_ = 0;
  std::uint64_t sentSinceGap_ = 0;
  // The run of samples at the current rate: its first sample's index, due time and timestamp
  // (without the clock offset).
  std::uint64_t segmentIndex_ = 0;
  SimTime segmentStart_{0};
  std::uint64_t segmentTick_ = 0;
  // The timestamp of the last sample handed out, without the clock offset.
  std::optional<std::uint64_t> lastTick_;
  double filterTimeConstant_ = 0;
  int filterOrder_ = 0;
  bool filterPrimed_ = false;
  std::complex<double> filterStages_[8];
};

}  // namespace orvane::sim
