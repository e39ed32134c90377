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

DemodStream::DemodStream(const Settings& settings)
    : settings_(settings),
      ticksPerSample_(settings.ticksPerSample != 0
                          ? settings.ticksPerSample
                          : std::max<std::uint64_t>(
                                1, static_cast<std::uint64_t>(std::llround(settings.clockbase / settings.rate)))),
      frequency_(settings.frequency) {}

std::complex<double> DemodStream::impedanceAt(const Settings::Dut& dut, double frequency) noexcept {
  return dut.r / std::complex<double>(1.0, 2 * std::numbers::pi * frequency * dut.r * dut.c);
}

DemodSample DemodStream::sample(std::uint64_t index) const {
  const double t = static_cast<double>(index) / settings_.rate;
  const double angle = 2 * std::numbers::pi * settings_.signalFrequency * t;
  DemodSample s;
  s.timestamp = index * ticksPerSample_ + settings_.clockOffset;
  if (response_) {
    s.x = response_->first.real();
    s.y = response_->first.imag();
    s.bits = response_->second;
  } else if (settings_.dut && settings_.impedance) {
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
  return s;
}

std::vector<DemodSample> DemodStream::advance(SimTime now) {
  const auto due = static_cast<std::uint64_t>(static_cast<long double>(now.count()) / 1e9L * settings_.rate);
  std::vector<DemodSample> out;
  while (next_ < due && out.size() < settings_.maxBurst) {
    if (settings_.gapEvery > 0 && sentSinceGap_ == settings_.gapEvery) {
      next_ += settings_.gapLength;
      sentSinceGap_ = 0;
      continue;
    }
    out.push_back(sample(next_++));
    ++sentSinceGap_;
  }
  return out;
}

}  // namespace orvane::sim
