#include <algorithm>
#include <cmath>
#include <numbers>

#include "control/state_space.hpp"
#include "foundation/float_constants.hpp"
#include "foundation/logging.hpp"
#include "modules/advisors/pid/pid_costs.hpp"
#include "modules/framework/demodulator_filter.hpp"

namespace orvane {

using control::TransferFn;

std::vector<double> gainsOfMode(const PidModelParams& params, std::int64_t mode) {
  std::vector<double> x;
  if (hasGain(mode, PidGain::P)) x.push_back(params.p);
  if (hasGain(mode, PidGain::I)) x.push_back(params.i);
  if (hasGain(mode, PidGain::D)) x.push_back(params.d);
  if (hasGain(mode, PidGain::DLimitTimeConstant)) x.push_back(params.dLimitTimeConstant);
  return x;
}

void setGainsOfMode(PidModelParams& params, std::int64_t mode, const control::Point& x) {
  std::size_t k = 0;
  if (hasGain(mode, PidGain::P) && k < x.size()) params.p = x[k++];
  if (hasGain(mode, PidGain::I) && k < x.size()) params.i = x[k++];
  if (hasGain(mode, PidGain::D) && k < x.size()) params.d = x[k++];
  if (hasGain(mode, PidGain::DLimitTimeConstant) && k < x.size()) params.dLimitTimeConstant = x[k++];
}

namespace {

// The time constant of an order-n filter whose 3 dB bandwidth is `bandwidth`, and back: the
// same formula serves both directions.
double filterConversion(std::int64_t order, double value) {
  return DemodulatorFilter(order).timeConstantToBandwidth3dB(value);
}

}  // namespace

PidFitCost::PidFitCost(const PidDeviceModel& device, const PidModelParams& params,
                       const std::atomic<bool>& interrupt, bool defaultPoints)
    : device_(device), params_(params), interrupt_(&interrupt), defaultPoints_(defaultPoints) {
  const PidLoopModel model(device_, params_);
  const TransferFn f = forwardPath(model, defaultPoints_);
  const TransferFn b = feedbackPath(model, defaultPoints_);
  loopDelay_ = f.delay() + b.delay();
  const DominantPole dominant = model.dominant();
  const double total = model.totalTimeConstant();
  const double target = params_.targetBandwidth;

  double targetTimeConstant = total;
  std::int64_t fitOrder = 1;
  if (!(target == kInfinity || target == 0.0)) {
    const double dominantBandwidth = filterConversion(dominant.order, dominant.timeConstant);
    ORVANE_LOG(status) << "Target BW: " << target << ", dominant: " << dominantBandwidth
                       << ", order: " << dominant.order;
    params_.effectiveTargetBandwidth = target;
    fitOrder = dominant.integrators + (target < 2.1 * dominantBandwidth ? 1 : dominant.order);
    if (target > 100.0 * dominantBandwidth) {
      ORVANE_LOG(warning) << "Reducing target BW to " << 100.0 * dominantBandwidth
                          << " Hz because it is too far above dominant BW in the system.";
      params_.effectiveTargetBandwidth = 100.0 * dominantBandwidth;
    }
    ORVANE_LOG(status) << "Using PID fit with dominant order " << fitOrder << ".";
    targetTimeConstant =
        filterConversion(std::min<std::int64_t>(fitOrder, 8), 1.05 * params_.effectiveTargetBandwidth);
  }
  double horizon = std::max(total, targetTimeConstant);
  const DutSource dut = dutSourceOf(params_);
  if (dut == DutSource::firstOrderLowPass || dut == DutSource::resonatorFrequency ||
      dut == DutSource::resonatorAmplitude) {
    horizon = std::max(targetTimeConstant, total / 100.0);
  }
  startTime_ = 2.0 * loopDelay_;
  stopTime_ = std::max(3e-5, 20.0 * (loopDelay_ + horizon) + 2.0 * loopDelay_);

  if (targetTimeConstant > 0.0 && loopDelay_ >= 0.0) {
    TransferFn targetSystem({1.0}, {targetTimeConstant, 1.0});
    targetSystem.pow(static_cast<unsigned>(std::max<std::int64_t>(fitOrder, 0)));
    targetStep_ = control::integrateStateSpace(control::StateSpace(targetSystem), startTime_ - loopDelay_,
                                               stopTime_ - loopDelay_, pointCount_, 0.0, *interrupt_);
    if (dominant.integrators == 1) {
      // With an integrator in the loop the target starts 1 % high, the lift fading to the end.
      const double n = static_cast<double>(targetStep_.size());
      for (std::size_t k = 0; k < targetStep_.size(); ++k) {
        targetStep_[k].second *= 1.0 + 0.01 * (n - static_cast<double>(k)) / n;
      }
    }
  } else {
    targetStep_.clear();
    for (std::size_t k = 0; k < pointCount_; ++k) {
      targetStep_.emplace_back(startTime_ + static_cast<double>(k) * (stopTime_ - startTime_) / 251.0, 1.0);
    }
  }
}

double PidFitCost::operator()(const control::Point& x) {
  setGainsOfMode(params_, params_.mode, x);
  const PidLoopModel model(device_, params_);
  const TransferFn f = forwardPath(model, defaultPoints_);
  const TransferFn b = feedbackPath(model, defaultPoints_);
  const double u = std::max(100.0 * loopDelay_, 1e-8);
  const TransferFn closed = u < model.totalTimeConstant() && params_.effectiveTargetBandwidth < 1.0 / u
                                ? control::feedbackNegative(f, b)
                                : control::feedbackNegative(TransferFn::withAutoPadeDelay(f),
                                                            TransferFn::withAutoPadeDelay(b));
  const auto y = control::integrateStateSpace(control::StateSpace(closed), startTime_, stopTime_, pointCount_, 0.0,
                                              *interrupt_);
  if (y.empty()) return kInfinity;
  double sum = 0.0;
  const std::size_t n = std::min(y.size(), targetStep_.size());
  for (std::size_t k = 0; k < n; ++k) sum += std::fabs(targetStep_[k].second - y[k].second);
  return sum / static_cast<double>(y.size());
}

void PidFitCost::guessGains() {
  const PidLoopModel model(device_, params_);
  const TransferFn loop = forwardPath(model, true);
  const double w = params_.effectiveTargetBandwidth;
  const double m = loop.bode({w}, true).magnitude.front();
  const double g = loop.zpkData().gain;
  const double sign = g < 0.0 ? -1.0 : 1.0;
  if (m == 0.0 || w == 0.0) return;
  params_.p = sign * 0.6 / m;
  if (hasGain(params_.mode, PidGain::I)) params_.i = 2.0 * w * params_.p;
  if (hasGain(params_.mode, PidGain::D)) params_.d = params_.p / (32.0 * w);
}

std::string PidFitCost::obstacle(const control::Point& start) {
  const auto finite = [](const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  };
  if (!finite(start)) return "the start gains are not finite";
  PidModelParams trial = params_;
  setGainsOfMode(trial, trial.mode, start);
  const PidLoopModel model(device_, trial);
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(PidLoopModel::kBlocks); ++k) {
    const TransferFn& block = model.getSystemByIdx(k);
    if (!finite(block.num()) || !finite(block.den()) || !std::isfinite(block.delay())) {
      return "the loop model is not finite for these settings";
    }
    if (k != PidLoopModel::kControllerIndex && control::isAllNear(block.num(), 0.0)) {
      return "the loop has no gain outside the controller";
    }
  }
  if (!std::isfinite((*this)(start))) return "the step response of the start gains is not finite";
  return {};
}

control::Point PidFitCost::startPoint() {
  if (params_.dLimitTimeConstant == 0.0) params_.dLimitTimeConstant = 0.0001;
  return gainsOfMode(params_, params_.mode);
}

}  // namespace orvane
