#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "simserver/generators.hpp"

namespace orvane::sim {

// The error signal of an instrument's PID closing a small simulated loop: a first-order plant
// pushed by a drifting disturbance, measured with white noise, driven by the PID's current
// gains. Better gains hold the error closer to zero, so a tuner can be seen to work.
//
// A caller must know: the loop runs at the rate it is given each advance (the PID's
// "stream/rate"; 0 produces nothing) and restarts from rest, with its noise seeded afresh,
// whenever the gains change, so equal gains give equal error streams.
class PidLoopStream {
 public:
  struct Settings {
    std::uint64_t seed = 1;
    double noise = 0.001;         // standard deviation of the measurement noise
    double drift = 0.01;          // disturbance step per sample (standard deviation)
    double timeConstant = 1e-4;   // of the plant, in seconds
  };
  struct Gains {
    double p = 0, i = 0, d = 0, rate = 0;
    bool operator==(const Gains&) const = default;
  };
  // One error sample and when it fell due.
  struct Sample {
    SimTime time;
    double error;
  };

  explicit PidLoopStream(const Settings& settings);

  // The samples due from the last advance up to `now`, at most 200 ms of them (and at most
  // 1,000,000): a longer stall is skipped, not caught up, so a server that falls behind the rate
  // thins the stream instead of computing seconds of it while its clients wait for replies.
  std::vector<Sample> advance(SimTime now, const Gains& gains);

  // Nobody takes the stream: the loop moves on to `now` without computing what fell due. The
  // state of the loop stays as it was; the next advance continues from it.
  void skipTo(SimTime now);

 private:
  void restart(const Gains& gains, SimTime now);

  Settings settings_;
  Gains gains_;
  std::mt19937_64 random_;
  std::normal_distribution<double> unit_{0.0, 1.0};
  SimTime start_{0};        // when sample 0 fell due after the last restart
  std::uint64_t index_ = 0;  // the next sample since then
  bool started_ = false;
  double plant_ = 0.0;
  double disturbance_ = 0.0;
  double integral_ = 0.0;
  double previousError_ = 0.0;
};

// The payload of one value message of timestamped doubles (value type 32) for `path`.
std::vector<std::uint8_t> encodeTimedDoubles(const std::string& path, const std::vector<std::uint64_t>& stamps,
                                             const std::vector<double>& values, std::size_t first,
                                             std::size_t count);

}  // namespace orvane::sim
