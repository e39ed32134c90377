#include "simserver/pid_loop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::sim {
namespace {

constexpr std::size_t kMaxSamplesPerAdvance = 1000000;
// The longest stretch of stream one advance computes. A tick is 10 ms, so a server that is merely
// late catches up whole; one that cannot keep the rate at all (a loaded machine, a sanitizer
// build) spends a bounded time per tick and keeps answering its clients in between.
constexpr SimTime kMaxSpanPerAdvance = std::chrono::milliseconds(200);
// The PID's output is held within what an instrument's output could drive.
constexpr double kOutputLimit = 10.0;

template <class T>
void appendLittle(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

PidLoopStream::PidLoopStream(const Settings& settings) : settings_(settings), random_(settings.seed) {}

void PidLoopStream::restart(const Gains& gains, SimTime now) {
  gains_ = gains;
  random_.seed(settings_.seed);
  plant_ = 0.0;
  disturbance_ = 0.0;
  integral_ = 0.0;
  previousError_ = 0.0;
  start_ = now;
  index_ = 0;
  started_ = true;
}

std::vector<PidLoopStream::Sample> PidLoopStream::advance(SimTime now, const Gains& gains) {
  std::vector<Sample> samples;
  if (!started_ || !(gains == gains_)) restart(gains, now);
  if (!(gains.rate > 0.0) || !std::isfinite(gains.rate)) {
    start_ = now;
    index_ = 0;
    return samples;
  }
  const double dt = 1.0 / gains.rate;
  const double a = std::exp(-dt / settings_.timeConstant);
  // Sample k falls due at k/rate after the restart, computed from k so that no rounding of the
  // period accumulates.
  const auto due = [&](std::uint64_t k) {
    return start_ + std::chrono::duration_cast<SimTime>(std::chrono::duration<double>(static_cast<double>(k) * dt));
  };
  const SimTime first = due(index_);
  while (due(index_) <= now && due(index_) - first < kMaxSpanPerAdvance && samples.size() < kMaxSamplesPerAdvance) {
    disturbance_ += settings_.drift * unit_(random_);
    const double error = -(plant_ + disturbance_ + settings_.noise * unit_(random_));
    integral_ += error * dt;
    double u = gains.p * error + gains.i * integral_ + gains.d * (error - previousError_) / dt;
    u = std::clamp(std::isfinite(u) ? u : 0.0, -kOutputLimit, kOutputLimit);
    previousError_ = error;
    plant_ = a * plant_ + (1.0 - a) * u;
    samples.push_back({due(index_), error});
    ++index_;
  }
  // A stall beyond the cap is skipped, not caught up.
  if (due(index_) <= now) skipTo(now);
  return samples;
}

void PidLoopStream::skipTo(SimTime now) {
  start_ = now;
  index_ = 0;
}

std::vector<std::uint8_t> encodeTimedDoubles(const std::string& path, const std::vector<std::uint64_t>& stamps,
                                             const std::vector<double>& values, std::size_t first,
                                             std::size_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(8 + path.size() + 16 * count);
  appendLittle(out, std::uint16_t{32});
  appendLittle(out, static_cast<std::uint32_t>(count));
  appendLittle(out, static_cast<std::uint16_t>(path.size()));
  out.insert(out.end(), path.begin(), path.end());
  for (std::size_t k = first; k < first + count; ++k) {
    appendLittle(out, stamps[k]);
    appendLittle(out, values[k]);
  }
  return out;
}

}  // namespace orvane::sim
