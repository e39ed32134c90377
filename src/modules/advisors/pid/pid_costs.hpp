#pragma once

// The two costs the PID advisor minimises: the model fit of advice and the measured error of
// tuning.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/simplex.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "modules/advisors/pid/pid_loop_model.hpp"

namespace orvane {

class ClientSession;
struct VQEvent;

// The free parameters of a mode value in the order of its bits: P, I, D, D filter time
// constant; only set bits take part.
std::vector<double> gainsOfMode(const PidModelParams& params, std::int64_t mode);
void setGainsOfMode(PidModelParams& params, std::int64_t mode, const control::Point& x);

// The cost of advice: the mean absolute difference between a target step response, derived
// from the model's dominant pole and the target bandwidth, and the closed loop's simulated step
// response with the candidate gains.
class PidFitCost {
 public:
  // Builds the target step (logs the bandwidth figures at status severity). `interrupt` is
  // read before every derivative evaluation of the integrations.
  PidFitCost(const PidDeviceModel& device, const PidModelParams& params, const std::atomic<bool>& interrupt,
             bool defaultPoints);

  double operator()(const control::Point& x);

  // Replaces P (whatever the mode), and I and D when their bits are set, by a guess from the
  // open loop's magnitude at the effective target bandwidth.
  void guessGains();
  // The start point in mode-bit order; a D filter time constant of exactly 0 becomes 0.0001.
  control::Point startPoint();
  // Why no fit can start from `start`, or empty when one can: gains that are not finite, a loop
  // model that is not, a block outside the controller without gain (every trial would cost the
  // same and the simplex would never settle), or a cost that is not finite. Evaluates the cost
  // once.
  std::string obstacle(const control::Point& start);

  const PidModelParams& params() const { return params_; }
  double effectiveTargetBandwidth() const { return params_.effectiveTargetBandwidth; }
  const std::vector<std::pair<double, double>>& targetStep() const { return targetStep_; }
  double startTime() const { return startTime_; }
  double stopTime() const { return stopTime_; }

 private:
  PidDeviceModel device_;
  PidModelParams params_;
  const std::atomic<bool>* interrupt_;
  bool defaultPoints_;
  double startTime_ = 0.0;
  double stopTime_ = 60.0;
  std::size_t pointCount_ = 250;
  double loopDelay_ = 0.0;
  std::vector<std::pair<double, double>> targetStep_;
};

// The cost of tuning: writes trial gains to the instrument's PID, measures its error stream for
// the averaging time and returns (variance)² + mean².
//
// A caller must know: construction subscribes "/<device>/pids/<pid>/stream/error" and sets its
// "stream/rate" to `kStreamRate` (220000); destruction unsubscribes it once (a failure is logged
// at warning severity as "Could not unsubscribe PID stream."). Trial values pass the hardware's
// rules (`applyHardwareRules`) before they are written.
class PidTunerCost {
 public:
  // The rate, in samples per second, the error stream is set to.
  static constexpr double kStreamRate = 220000.0;

  PidTunerCost(ClientSession& session, const std::string& device, std::int64_t pid, const PidDeviceModel& model,
               const PidModelParams& params, const std::atomic<bool>& interrupt);
  ~PidTunerCost();
  PidTunerCost(const PidTunerCost&) = delete;
  PidTunerCost& operator=(const PidTunerCost&) = delete;

  double operator()(const control::Point& x);

  // The instrument's current gains of the tuner mode, in mode-bit order.
  control::Point readStartPoint();
  // Writes gains of the tuner mode, after the hardware's rules unless they are values the
  // instrument reported itself; returns what was written.
  control::Point writeGains(const control::Point& x, bool hardwareRules = true);
  // The values the hardware realises: the PLL quantizers for a PLL, the D filter clamp.
  control::Point applyHardwareRules(const control::Point& x) const;

  // The rate of the error stream, in samples per second, as the instrument reported it after
  // the set.
  double streamRate() const { return streamRate_; }
  // Samples to average per evaluation: the stream rate read back times the averaging time.
  std::uint64_t samplesPerEvaluation() const { return samples_; }
  // Cost evaluations so far.
  std::uint64_t evaluations() const { return evaluations_; }

 private:
  std::string path(const char* leaf) const;
  void unsubscribeOnce();

  ClientSession& session_;
  PlaceholderFormatter formatter_;
  PidDeviceModel model_;
  PidModelParams params_;
  const std::atomic<bool>* interrupt_;
  std::string errorPath_;
  std::unique_ptr<VQEvent> event_;
  double streamRate_ = 0.0;
  std::uint64_t samples_ = 0;
  std::uint64_t evaluations_ = 0;
  bool subscribed_ = false;
};

}  // namespace orvane
