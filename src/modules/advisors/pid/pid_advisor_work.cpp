// The long actions of the PID advisor: the response calculation, advice and tuning. Each runs
// on the module's worker thread without the module's mutex, reads the interrupt flag through
// its integrations or measurements, and logs its own failure.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "control/loop_stability.hpp"
#include "control/state_space.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/float_constants.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "modules/advisors/pid/pid_advisor.hpp"
#include "modules/advisors/pid/pid_costs.hpp"
#include "modules/framework/demodulator_filter.hpp"

namespace orvane {
namespace {

using control::TransferFn;

constexpr double kTolerance = 2.220446049250313e-8;
constexpr std::uint64_t kIterationLimit = 100000;
// Opens the warning of every tuning run that ends without a result; its cause follows.
constexpr const char* kTuningAborted = "PID Advisor: calculation was incomplete - tuning aborted. ";

std::vector<double> logGrid(double start, double stop, std::size_t n) {
  std::vector<double> grid(n);
  const double a = std::log10(start);
  const double b = std::log10(stop);
  for (std::size_t k = 0; k < n; ++k) grid[k] = std::pow(10.0, a + static_cast<double>(k) * (b - a) / (n - 1.0));
  return grid;
}

std::vector<double> linearGrid(double start, double stop, std::size_t n) {
  std::vector<double> grid(n);
  for (std::size_t k = 0; k < n; ++k) grid[k] = start + static_cast<double>(k) * (stop - start) / (n - 1.0);
  return grid;
}

// Points of the frequency and time grids.
constexpr std::size_t kFrequencyPoints = 500;
constexpr std::size_t kTimePoints = 250;

// The end of the automatic time grid of a loop with closed-loop `bandwidth` (Hz; none when not
// finite or 0), `loopDelay` and `totalTimeConstant` (seconds): twenty of its time constants.
double automaticTimeStop(double bandwidth, double loopDelay, double totalTimeConstant) {
  const bool none = !std::isfinite(bandwidth) || bandwidth == 0.0;
  const double l = none ? 10.0 : 1.0 / (2.0 * std::numbers::pi * bandwidth);
  return std::max(3e-5, 2.0 * loopDelay + 20.0 * (std::min(std::max(totalTimeConstant / 100.0, l), 60.0) + loopDelay));
}

std::pair<double, double> ordered(double a, double b) {
  if (a == b) return {a, 1.1 * a};
  return a < b ? std::pair{a, b} : std::pair{b, a};
}

// The failure of a calculation, logged as the advisor reports it.
void logCalculationFailure() {
  try {
    throw;
  } catch (const VQInterruptException&) {
    ORVANE_LOG(debug) << "PID Advisor: calculation interrupted";
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "PID Advisor: calculation was incomplete - no result produced. " << e.what();
  } catch (...) {
    ORVANE_LOG(warning) << "PID Advisor: calculation was incomplete - no result produced";
  }
}

bool allFinite(const std::vector<std::pair<double, double>>& points) {
  return std::all_of(points.begin(), points.end(), [](const auto& p) { return std::isfinite(p.second); });
}

bool allFinite(const control::Coefficients& c) {
  return std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
}

// Why the open loop `loop` cannot be judged at all, or empty when it can: a coefficient or a
// delay that is not finite. Such a loop has no margins to compute, and a delay that is not a
// number or negative not even a Pade factor.
std::string modelDoubt(const TransferFn& loop) {
  if (!allFinite(loop.num()) || !allFinite(loop.den()) || !std::isfinite(loop.delay())) {
    return "the loop model is not finite for these settings";
  }
  return {};
}

// The system with its delay as a Pade factor; a delay that has none (not a number, or negative,
// of a model that is not finite) stays a plain delay.
TransferFn withPadeWherePossible(const TransferFn& system) {
  return system.delay() >= 0.0 ? TransferFn::withAutoPadeDelay(system) : system;
}

// Why the verdict on the open loop `loop` (margins `all` of its Pade form) and the closed loop
// `closed` with `bandwidth` (Hz) cannot be trusted, or empty when it can.
std::string verdictDoubt(const TransferFn& loop, const control::MarginSet& all, const TransferFn& closed,
                         double bandwidth) {
  if (!all.complete || std::isnan(bandwidth)) return "the stability margins of the loop could not be computed";
  // A closed loop that passes nothing at DC has no bandwidth, however the margins look.
  if (std::fabs(closed.dcGain()) < control::kNearZero) return "the closed loop has no gain at DC";
  // An order-N Pade factor follows the delay's phase within half a degree up to w·delay = N
  // (10 at most); beyond it a crossover is judged on a phase the loop does not have.
  const double faithful = static_cast<double>(control::autoPadeOrder(loop.delay()));
  const auto beyond = [&](double w) { return w * loop.delay() > faithful; };
  const double bandwidthW = 2.0 * std::numbers::pi * bandwidth;
  if (std::any_of(all.pmFrequencies.begin(), all.pmFrequencies.end(), beyond) ||
      (std::isfinite(bandwidthW) && beyond(bandwidthW))) {
    return "the loop delay is too long for its crossover frequency to be judged";
  }
  return {};
}

}  // namespace

void PidAdvisor::updateDisplayGrids(double loopDelay, double totalTimeConstant) {
  double f0, f1, t0, t1;
  if (params_.advancedMode) {
    std::tie(f0, f1) = ordered(params_.freqStart, params_.freqStop);
    std::tie(t0, t1) = ordered(params_.timeStart, params_.timeStop);
  } else {
    const double bw = response_.bandwidth;
    if (!std::isfinite(bw) || bw == 0.0) {
      f0 = 0.01;
      f1 = deviceModel_.systemBandwidth;
    } else {
      const double top = std::min(deviceModel_.systemBandwidth, 100.0 * bw);
      f0 = top / 100000.0;
      f1 = top;
    }
    t0 = 0.0;
    t1 = automaticTimeStop(bw, loopDelay, totalTimeConstant);
  }
  response_.frequencies = logGrid(f0, f1, kFrequencyPoints);
  response_.times = linearGrid(t0, t1, kTimePoints);
}

bool PidAdvisor::calculateResponse() {
  responseInterrupted_ = false;
  try {
    const PidLoopModel model(updateDeviceModel(), params_);
    const TransferFn l = forwardPath(model, true);
    Response r;
    std::string doubt = modelDoubt(l);
    TransferFn t;
    if (doubt.empty()) {
      const TransferFn lp = TransferFn::withAutoPadeDelay(l);
      const TransferFn up = TransferFn::withAutoPadeDelay(feedbackPath(model, true));
      t = control::feedbackNegative(lp, up);
      r.bandwidth = TransferFn::bandwidth(t, true);
      const control::MarginSet all = TransferFn::allMargins(lp);
      const control::MarginSet m = TransferFn::mostCritical(all);
      const double threshold = dutSourceOf(params_) == DutSource::internalPll ? 45.0 : 60.0;
      r.phaseMargin = m.phaseMargins.front();
      // Published in Hz, as every frequency of the module's parameters.
      r.phaseMarginFrequency = m.pmFrequencies.front() / (2.0 * std::numbers::pi);
      r.stable = (r.phaseMargin == kInfinity || r.phaseMargin >= threshold) && m.stable;
      doubt = verdictDoubt(l, all, t, r.bandwidth);
    }

    const TransferFn f = forwardPath(model, false);
    const TransferFn b = feedbackPath(model, false);
    const double loopDelay = f.delay() + b.delay();
    const double u = 100.0 * loopDelay;
    const TransferFn closed = u == 0.0 || u < model.totalTimeConstant() || 1.0 / u > params_.targetBandwidth
                                  ? control::feedbackNegative(f, b)
                                  : control::feedbackNegative(withPadeWherePossible(f), withPadeWherePossible(b));
    const TransferFn responseSystem = params_.closedLoop != 0 ? closed : withPadeWherePossible(f);
    std::string instability;
    if (!doubt.empty()) {
      // What could not be computed proves nothing: no stability, and no figure to trust.
      ORVANE_LOG(warning) << "PID Advisor: " << doubt << "; the loop is published as not stable.";
      r.stable = false;
      r.bandwidth = kNaN;
      r.phaseMargin = kNaN;
      r.phaseMarginFrequency = kNaN;
    } else {
      // Margins alone pass a plant that is unstable by itself and a phase that wrapped: the
      // closed loop decides, its step taken over the automatic time grid of a loop of this
      // bandwidth. Its margins stay published as computed.
      instability = control::closedLoopInstability(
          t, automaticTimeStop(r.bandwidth, loopDelay, model.totalTimeConstant()), kTimePoints, requestPending);
      if (!instability.empty()) {
        ORVANE_LOG(warning) << "PID Advisor: " << instability << "; the loop is published as not stable.";
        r.stable = false;
      }
    }
    // A bandwidth that is not known, or of a loop that is not stable, does not meet the target.
    r.targetFail = !instability.empty() ||
                   (params_.targetBandwidth != kInfinity && !(r.bandwidth >= params_.targetBandwidth));
    response_.bandwidth = r.bandwidth;
    updateDisplayGrids(loopDelay, model.totalTimeConstant());
    r.frequencies = response_.frequencies;
    r.times = response_.times;
    r.bode = responseSystem.freqResponse(r.frequencies, true);
    r.step = control::integrateStateSpace(control::StateSpace(responseSystem), r.times.front(), r.times.back(),
                                          r.times.size(), 0.0, requestPending);
    if (doubt.empty() && instability.empty() && !allFinite(r.step)) {
      ORVANE_LOG(warning) << "PID Advisor: the step response is not finite; the loop is published as not stable.";
      r.stable = false;
    }
    response_ = std::move(r);
    return true;
  } catch (const VQInterruptException&) {
    responseInterrupted_ = true;
    logCalculationFailure();
    return false;
  } catch (...) {
    logCalculationFailure();
    return false;
  }
}

bool PidAdvisor::advise() {
  ORVANE_LOG(status) << "PID Advisor advise ...";
  const auto refuse = [](const std::string& reason) {
    ORVANE_LOG(warning) << "PID Advisor: no advice, " << reason << ".";
    return false;
  };
  try {
    const PidDeviceModel& device = updateDeviceModel();
    // A target of 0 Hz asks for no loop: the fit has nothing to settle on and would run to its
    // iteration limit, some ten minutes.
    if (params_.targetBandwidth == 0.0) return refuse("the target bandwidth is 0 Hz");
    const double formerTimeConstant = demodTimeConstant_->get();
    const double formerRate = rate_->get();
    if (params_.autoBandwidth != 0 && params_.pidInput <= kDemodulatorPhaseInput) {
      const DemodulatorFilter filter(params_.demodOrder);
      const double maxBandwidth = filter.timeConstantToBandwidth3dB(params_.minTimeConstant);
      const double c = params_.targetBandwidth == kInfinity ? maxBandwidth
                                                            : std::min(5.0 * params_.targetBandwidth, maxBandwidth);
      demodTimeConstant_->set(filter.timeConstantToBandwidth3dB(c));
    }
    {
      std::lock_guard lock(moduleMutex);
      if (equalsIgnoringAsciiCase(device.typeName, "VRNPLL")) {
        rate_->set(device.maxPidRate);
      } else {
        // Clamped while still floating point: a target of 0 gives an infinite quotient.
        const double k = std::clamp(std::floor(std::log2(device.maxPidRate / (10000.0 * params_.targetBandwidth))),
                                    0.0, 7.0);
        rate_->set(device.maxPidRate / std::exp2(std::isnan(k) ? 0.0 : k));
      }
    }
    PidFitCost cost(device, params_, requestPending, true);
    const std::int64_t mode = params_.mode;
    const bool guess = params_.startValuesStale || (hasGain(mode, PidGain::P) && params_.p == 0.0) ||
                       (hasGain(mode, PidGain::I) && params_.i == 0.0) ||
                       (hasGain(mode, PidGain::D) && params_.d == 0.0);
    if (guess) cost.guessGains();
    const control::Point x0 = cost.startPoint();
    if (const std::string obstacle = cost.obstacle(x0); !obstacle.empty()) {
      // Refused before the fit: the settings stay as they were.
      std::lock_guard lock(moduleMutex);
      demodTimeConstant_->set(formerTimeConstant);
      rate_->set(formerRate);
      return refuse(obstacle);
    }
    if (guess) params_.startValuesStale = false;
    const control::Point x = control::simplexMinimize(
        [&cost](const control::Point& point) { return cost(point); }, x0, kTolerance, kIterationLimit,
        [this](double p) { setProgress(0.05 + 0.9 * p); });

    std::lock_guard lock(moduleMutex);
    const bool pll = isPllType(params_.pidType);
    std::size_t k = 0;
    if (hasGain(mode, PidGain::P)) p_->set(pll ? quantizePllP(x[k]) : x[k]), ++k;
    if (hasGain(mode, PidGain::I)) i_->set(pll ? quantizePllI(x[k]) : x[k]), ++k;
    if (hasGain(mode, PidGain::D)) d_->set(pll ? quantizePllD(x[k]) : x[k]), ++k;
    if (hasGain(mode, PidGain::DLimitTimeConstant)) {
      const double v = x[k] != 0.0 ? clampDLimitTimeConstant(x[k], device) : 0.0;
      dLimit_->set(v);
    }
    setProgress(1.0);
    // The advice can no longer be interrupted: a set queued from here on is applied before its
    // response is computed.
    ORVANE_LOG(debug) << "PID Advisor: advised gains written; their response follows.";
    return true;
  } catch (...) {
    logCalculationFailure();
    return false;
  }
}

bool PidAdvisor::tune() {
  ORVANE_LOG(status) << "PID tuning ...";
  std::unique_ptr<PidTunerCost> cost;
  control::Point start;
  try {
    const PidDeviceModel& device = updateDeviceModel();
    // Nothing to vary or nothing to measure: a run would write trial gains for 100000
    // iterations without ever learning anything.
    if ((params_.tunerMode & kAllPidGains) == 0) {
      ORVANE_LOG(warning) << kTuningAborted << "The tuner mode " << params_.tunerMode << " selects no gain to vary.";
      return false;
    }
    if (!(PidTunerCost::kStreamRate * params_.tunerAverageTime >= 1.0)) {
      ORVANE_LOG(warning) << kTuningAborted << "An averaging time of " << params_.tunerAverageTime
                          << " s holds no sample of the error stream at " << PidTunerCost::kStreamRate
                          << " samples per second.";
      return false;
    }
    cost = std::make_unique<PidTunerCost>(session(), device_->get(), index_->get(), device, params_,
                                          requestPending);
    if (cost->samplesPerEvaluation() == 0) {
      ORVANE_LOG(warning) << kTuningAborted << "The instrument runs the error stream at " << cost->streamRate()
                          << " samples per second, which gives no sample in the averaging time of "
                          << params_.tunerAverageTime << " s.";
      return false;
    }
    start = cost->readStartPoint();
    const control::Point best = control::simplexMinimize(
        [&cost](const control::Point& point) { return (*cost)(point); }, start, kTolerance, kIterationLimit, {});
    const control::Point written = cost->writeGains(best);
    std::lock_guard lock(moduleMutex);
    std::size_t k = 0;
    const std::int64_t mode = params_.tunerMode;
    if (hasGain(mode, PidGain::P)) p_->set(written[k++]);
    if (hasGain(mode, PidGain::I)) i_->set(written[k++]);
    if (hasGain(mode, PidGain::D)) d_->set(written[k++]);
    if (hasGain(mode, PidGain::DLimitTimeConstant)) dLimit_->set(written[k++]);
    return true;
  } catch (const VQInterruptException&) {
    ORVANE_LOG(debug) << "PID Advisor: tuning interrupted";
  } catch (...) {
    ORVANE_LOG(warning) << kTuningAborted << describeException(std::current_exception());
  }
  // The instrument gets back the gains it had before the run.
  if (cost && !start.empty()) {
    try {
      cost->writeGains(start, false);
    } catch (const std::exception& e) {
      ORVANE_LOG(warning) << "PID Advisor: start gains could not be restored. " << e.what();
    }
  }
  return false;
}

}  // namespace orvane
