#include "simserver/generators.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::sim {

std::uint64_t ticksAt(SimTime now, double clockbase) noexcept {
  const long double seconds = static_cast<long double>(now.count()) / 1e9L;
  return static_cast<std::uint64_t>(seconds * clockbase);
}

TogglingGenerator::TogglingGenerator(SimValue first, SimValue second, SimTime period)
    : values_{std::move(first), std::move(second)}, period_(std::max(period, SimTime{1})) {}

std::optional<SimValue> TogglingGenerator::advance(SimTime now) {
  const std::int64_t phase = now / period_;
  if (phase == lastPhase_) return std::nullopt;
  const bool changed = (phase - lastPhase_) % 2 != 0;
  lastPhase_ = phase;
  if (!changed) return std::nullopt;
  return values_[phase % 2];
}

SequenceGenerator::SequenceGenerator(std::vector<SimValue> values, SimTime period)
    : values_(std::move(values)), period_(std::max(period, SimTime{1})) {}

std::optional<SimValue> SequenceGenerator::advance(SimTime now) {
  const auto index = static_cast<std::size_t>((now / period_) % static_cast<std::int64_t>(values_.size()));
  if (index == current_) return std::nullopt;
  const bool changed = values_[index] != values_[current_];
  current_ = index;
  if (!changed) return std::nullopt;
  return values_[index];
}

RandomWalkGenerator::RandomWalkGenerator(const Settings& settings)
    : settings_(settings), value_(settings.start), engine_(settings.seed) {
  settings_.period = std::max(settings_.period, SimTime{1});
}

std::optional<SimValue> RandomWalkGenerator::advance(SimTime now) {
  const std::int64_t due = now / settings_.period;
  if (due <= steps_) return std::nullopt;
  std::uniform_real_distribution<double> step(-settings_.step, settings_.step);
  // A long pause is not replayed step by step: the walk moves as far as the steps since the
  // last call would, capped so that a stalled caller costs no long loop.
  const std::int64_t count = std::min<std::int64_t>(due - steps_, 10000);
  for (std::int64_t i = 0; i < count; ++i) {
    value_ = std::clamp(value_ + step(engine_), settings_.min, settings_.max);
  }
  steps_ = due;
  return value_;
}

std::uint64_t clientTicksPerSample(double clockbase, double rate) noexcept {
  const double ticks = 1.0 / (rate * (1.0 / clockbase));
  return ticks >= 1.0 && ticks < 1.8e19 ? static_cast<std::uint64_t>(ticks) : 1;
}

std::uint32_t BitPattern::at(std::uint64_t index) const noexcept {
  if (values.empty()) return 0;
  const std::uint64_t step = index / std::max<std::uint64_t>(hold, 1);
  std::uint32_t word = values[step % values.size()];
  if (awgRows != 0) word |= static_cast<std::uint32_t>((step / values.size()) % awgRows) << awgRowShift;
  return word;
}

std::int32_t CountRamp::at(std::uint64_t index) const noexcept {
  // Unsigned arithmetic wraps; the instrument's counter is the low 32 bits.
  const std::uint64_t total = (index / std::max<std::uint64_t>(hold, 1)) * static_cast<std::uint64_t>(step);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(total));
}

namespace {

std::uint64_t roundedTicksPerSample(double clockbase, double rate) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(clockbase / rate)));
}

double toSeconds(SimTime t) { return static_cast<double>(t.count()) / 1e9; }

}  // namespace

DemodStream::DemodStream(const Settings& settings)
    : settings_(settings),
      rate_(settings.rate),
      ticksPerSample_(settings.ticksPerSample != 0 ? settings.ticksPerSample
                                                   : roundedTicksPerSample(settings.clockbase, settings.rate)),
      frequency_(settings.frequency) {}

void DemodStream::setRate(double rate, SimTime now) {
  // A TRV vector stream's step is the device's maximum demodulator rate, which stays.
  if (settings_.vector || !(rate > 0) || rate > 1e7 || rate == rate_) return;
  const SimTime start = std::max(now, segmentStart_);
  std::uint64_t tick = ticksAt(start, settings_.clockbase);
  if (lastTick_ && tick <= *lastTick_) tick = *lastTick_ + 1;
  segmentIndex_ = next_;
  segmentStart_ = start;
  segmentTick_ = tick;
  rate_ = rate;
  ticksPerSample_ = roundedTicksPerSample(settings_.clockbase, rate);
}

void DemodStream::setFilter(double timeConstant, int order) {
  const bool on = timeConstant > 0 && std::isfinite(timeConstant);
  filterTimeConstant_ = on ? timeConstant : 0.0;
  filterOrder_ = on ? std::clamp(order, 1, 8) : 0;
  if (!on) filterPrimed_ = false;
}

void DemodStream::filter(DemodSample& s) {
  if (filterOrder_ == 0) return;
  const std::complex<double> input(s.x, s.y);
  if (!filterPrimed_) {
    for (auto& stage : filterStages_) stage = input;
    filterPrimed_ = true;
  }
  const double alpha = 1.0 - std::exp(-1.0 / (rate_ * filterTimeConstant_));
  std::complex<double> value = input;
  for (int i = 0; i < filterOrder_; ++i) {
    filterStages_[i] += alpha * (value - filterStages_[i]);
    value = filterStages_[i];
  }
  s.x = value.real();
  s.y = value.imag();
}

std::complex<double> DemodStream::impedanceAt(const Settings::Dut& dut, double frequency) noexcept {
  return dut.r / std::complex<double>(1.0, 2 * std::numbers::pi * frequency * dut.r * dut.c);
}

DemodSample DemodStream::sample(std::uint64_t index) const {
  const std::uint64_t inSegment = index - segmentIndex_;
  const double t = toSeconds(segmentStart_) + static_cast<double>(inSegment) / rate_;
  const double angle = 2 * std::numbers::pi * settings_.signalFrequency * t;
  DemodSample s;
  s.timestamp = segmentTick_ + inSegment * ticksPerSample_ + settings_.clockOffset;
  s.trigger = settings_.triggerBits.at(index);
  s.bits = settings_.dioBits.at(index);
  s.counter = settings_.count.at(index);
  if (response_) {
    s.x = response_->first.real();
    s.y = response_->first.imag();
    s.bits = response_->second;
  } else if (settings_.dut && settings_.record == SampleRecord::impedance) {
    const std::complex<double> z = impedanceAt(*settings_.dut, frequency_);
    s.x = z.real();
    s.y = z.imag();
  } else if (settings_.dut) {
    // The voltage across the DUT fed by a current of amplitude / r: amplitude at low
    // frequencies, rolled off by the capacitance.
    const std::complex<double> v = settings_.amplitude * impedanceAt(*settings_.dut, frequency_) / settings_.dut->r;
    s.x = v.real();
    s.y = v.imag();
  } else {
    const double a = settings_.amplitude;
    switch (settings_.shape) {
      case Settings::Shape::sine:
        s.x = a * std::cos(angle);
        s.y = a * std::sin(angle);
        break;
      case Settings::Shape::square:
        s.x = std::cos(angle) >= 0 ? a : -a;
        s.y = std::sin(angle) >= 0 ? a : -a;
        break;
      case Settings::Shape::pulse: {
        const double cycle = settings_.signalFrequency * t;
        s.x = s.y = cycle - std::floor(cycle) < 0.1 ? a : 0.0;
        break;
      }
    }
  }
  s.frequency = frequency_;
  s.phase = std::remainder(angle, 2 * std::numbers::pi);
  s.auxin0 = settings_.auxIn[0];
  s.auxin1 = settings_.auxIn[1];
  return s;
}

std::vector<DemodSample> DemodStream::advance(SimTime now) {
  if (now <= segmentStart_) return {};
  // Multiplied before dividing, so that a whole number of samples is not cut short by rounding.
  const auto due = segmentIndex_ + static_cast<std::uint64_t>(
                                       static_cast<long double>((now - segmentStart_).count()) * rate_ / 1e9L);
  std::vector<DemodSample> out;
  while (next_ < due && out.size() < settings_.maxBurst) {
    if (settings_.gapEvery > 0 && sentSinceGap_ == settings_.gapEvery) {
      next_ += settings_.gapLength;
      sentSinceGap_ = 0;
      continue;
    }
    out.push_back(sample(next_++));
    filter(out.back());
    ++sentSinceGap_;
  }
  if (!out.empty()) lastTick_ = out.back().timestamp - settings_.clockOffset;
  return out;
}

}  // namespace orvane::sim
