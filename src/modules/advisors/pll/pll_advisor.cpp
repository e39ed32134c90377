#include "modules/advisors/pll/pll_advisor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>

#include "control/loop_stability.hpp"
#include "foundation/float_constants.hpp"
#include "foundation/logging.hpp"
#include "foundation/threading/runnable.hpp"
#include "modules/advisors/pll/pll_loop_model.hpp"
#include "samples/module_waves.hpp"

namespace orvane {
namespace {

constexpr double kMaxDemodBandwidth = 1e6;
constexpr double kChangeTolerance = 1e-15;

// A difference that counts as a change; one that is not a number does too, so that a NaN held
// is replaced by a valid value instead of being ignored. Equal values never count: a gain whose
// scaled value overflows to infinity would otherwise differ from itself and be computed again
// on every pass.
bool differs(double held, double requested) {
  return held != requested && !(std::abs(held - requested) <= kChangeTolerance);
}

}  // namespace

PllAdvisor::PllAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                       const std::string& extraPath)
    : BasicCoreModule(kName, carrier, session, baseDirectory, extraPath) {
  ModuleParamFactory f = paramFactory();
  p_ = declare<double>(f, "p", byDefault(1.0));
  i_ = declare<double>(f, "i");
  d_ = declare<double>(f, "d");
  targetBandwidth_ = declare<double>(f, "targetbw", bindTo(heldTarget_));
  demodBandwidth_ = declare<double>(f, "demodbw", byDefault(20000.0));
  center_ = declare<double>(f, "center", bindTo(heldCenter_));
  order_ = declare<std::int64_t>(f, "order", byDefault(1));
  rate_ = declare<double>(f, "rate");
  pllBandwidth_ = declare<double>(f, "pllbw", readOnly);
  phaseMargin_ = declare<double>(f, "pm", readOnly);
  phaseMarginFrequency_ = declare<double>(f, "pmfreq", readOnly);
  calculate_ = declare<std::int64_t>(f, "calculate");
  targetFail_ = declare<std::int64_t>(f, "targetfail", readOnly);
  bode_ = declare<CoreAdvisorWave>(f, "bode", readOnly);
  mode_ = declare<std::int64_t>(f, "mode", bindTo(heldMode_));
  q_ = declare<double>(f, "q", bindTo(heldQ_));
  stable_ = declare<std::int64_t>(f, "stable", readOnly);
}

PllAdvisor::~PllAdvisor() { stop(); }

void PllAdvisor::onStart() { setPriorityOfCurrentThread(threading::threadPriorityNormal); }

std::uint32_t PllAdvisor::rateIndexFor(double rate) {
  const double exponent = std::floor(std::log(1.8e9 / rate * (1.0 / 128.0)) / std::log(2.0) + 0.5);
  if (!std::isfinite(exponent)) return 0;
  return static_cast<std::uint32_t>(std::clamp(exponent, 0.0, 7.0));
}

void PllAdvisor::run() {
  using namespace std::chrono_literals;
  handleRequests();
  if (finishedFlag) {
    waitForRequests(15ms);
    return;
  }
  switch (stage_) {
    case Stage::searchPending:
      searchGains();
      stage_ = Stage::responsePending;
      break;
    case Stage::responsePending:
      stage_ = computeResponse() ? Stage::publishPending : Stage::idle;
      if (stage_ == Stage::idle) searchInFlight_ = false;
      break;
    case Stage::idle:
      waitForRequests(100ms);
      break;
    case Stage::publishPending:
      break;
  }
  {
    std::lock_guard lock(moduleMutex);
    if (stage_ != Stage::idle) {
      if (stage_ == Stage::publishPending) {
        publish();
        stage_ = Stage::idle;
      }
    } else if (calculate_->get() == 1) {
      held_.targetBandwidth = heldTarget_;
      held_.order = order_->get();
      taken_.take({calculate_.get(), order_.get()});
      stage_ = Stage::searchPending;
      searchInFlight_ = true;
    } else if (calculate_->get() == 0) {
      detectChange();
    }
  }
  waitForRequests(5ms);
}

void PllAdvisor::detectChange() {
  const bool changed = differs(held_.kp, p_->get() * kP) || differs(held_.ki, i_->get() * kI) ||
                       differs(held_.kd, d_->get() * kD) || differs(held_.rate, rate_->get()) ||
                       differs(held_.demodBandwidth, demodBandwidth_->get()) || held_.order != order_->get();
  if (!changed) return;
  held_.kp = p_->get() * kP;
  held_.ki = i_->get() * kI;
  held_.kd = d_->get() * kD;
  held_.rateIndex = rateIndexFor(rate_->get());
  held_.rate = pll::loopRateOf(held_.rateIndex);
  rate_->set(held_.rate);
  held_.demodBandwidth = demodBandwidth_->get();
  if (held_.demodBandwidth > kMaxDemodBandwidth) {
    ORVANE_LOG(warning) << "Demodulator bandwidth larger than 1MHz is not supported for PLL.";
    held_.demodBandwidth = kMaxDemodBandwidth;
  }
  held_.order = order_->get();
  taken_.take({demodBandwidth_.get()});
  ORVANE_LOG(debug) << "Detected PLL coefficient change. Will calculate frequency response.";
  stage_ = Stage::responsePending;
}

void PllAdvisor::searchGains() { pll::searchGains(held_); }

bool PllAdvisor::computeResponse() {
  std::unique_ptr<pll::PllLoopModel> model;
  try {
    model = std::make_unique<pll::PllLoopModel>(held_.kp, held_.ki, held_.kd, held_.order, held_.demodBandwidth,
                                                held_.rateIndex);
  } catch (const std::exception& e) {
    // A bad order must not end the module: the last published results stay.
    ORVANE_LOG(error) << "pllAdvisor: no frequency response for demodulator order " << held_.order << ": "
                      << e.what();
    return false;
  }
  const pll::LoopFactors factors = model->openLoopFactors();
  // Every closed-loop figure comes from L/(1 + L) of the factors: the multiplied-out
  // closed-loop polynomials lose their digits near DC at high filter orders.
  const pll::MagnitudeDrop bandwidth = pll::closedLoopMagnitudeScan(factors, std::pow(10.0, -0.15));
  resultBandwidth_ = bandwidth.frequency;
  ORVANE_LOG(debug) << "BW = " << std::to_string(held_.demodBandwidth)
                    << " -> calc_bw = " << std::to_string(resultBandwidth_);
  bodeGrid_ = pll::makeLogGrid(std::log10(0.1), std::log10(200000.0), 250);
  const auto response = pll::closedLoopResponse(factors, bodeGrid_);
  bodeX_.resize(response.size());
  bodeY_.resize(response.size());
  for (std::size_t k = 0; k < response.size(); ++k) {
    bodeX_[k] = response[k].real();
    bodeY_[k] = response[k].imag();
  }
  const pll::PhaseMarginResult margin = pll::phaseMarginOf(factors);
  resultMargin_ = margin.margins.front();
  resultMarginFrequency_ = margin.frequencies.front();
  resultStable_ = resultMargin_ >= kStabilityMargin;
  resultClosedLoopUnstable_ = false;
  if (const char* doubt = verdictDoubt(bandwidth, margin)) {
    // What could not be computed proves nothing: no stability, and no figure to trust.
    ORVANE_LOG(warning) << "pllAdvisor: " << doubt << "; the loop is published as not stable.";
    resultStable_ = false;
    resultBandwidth_ = kNaN;
    resultMargin_ = kNaN;
    resultMarginFrequency_ = kNaN;
    return true;
  }
  // The margin is read where the closed loop first falls below magnitude 1, which passes an
  // integral gain that feeds back positively and a derivative gain that lifts the loop above 1
  // again behind its delay: the closed loop's poles decide. Its figures stay as computed.
  const control::PoleVerdict poles = control::placeClosedLoopPoles(pll::polynomialFactors(factors), true);
  if (poles.placement != control::PolePlacement::stable) {
    ORVANE_LOG(warning) << "pllAdvisor: " << poles.reason << "; the loop is published as not stable.";
    resultStable_ = false;
    resultClosedLoopUnstable_ = true;
  }
  return true;
}

const char* PllAdvisor::verdictDoubt(const pll::MagnitudeDrop& bandwidth, const pll::PhaseMarginResult& margin) const {
  if (!std::isfinite(held_.kp) || !std::isfinite(held_.ki) || !std::isfinite(held_.kd)) {
    return "the loop gains overflow when scaled to the instrument's units";
  }
  const auto finite = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  };
  if (!finite(bodeX_) || !finite(bodeY_) || !bandwidth.finite || !margin.finite) {
    return "the frequency response of the loop is not finite";
  }
  if (!bandwidth.found) return "the closed loop does not fall below -3 dB up to 1 MHz";
  if (!margin.found) return "the closed loop does not fall below magnitude 1 up to 1 MHz, so it has no phase margin";
  return nullptr;
}

void PllAdvisor::publish() {
  if (searchInFlight_) {
    // The coefficients a search found are what the caller asked for: they replace the settings.
    demodBandwidth_->set(held_.demodBandwidth);
    // The order is an input of the search, not a result: it goes back only in the form the
    // search used (an illegal one runs as 1), and only where the caller has not set it since.
    taken_.answer(*order_, held_.order);
    p_->set(held_.kp / kP);
    i_->set(held_.ki / -1.28e-5);
    d_->set(held_.kd / -2531250000.0);
    rate_->set(held_.rate);
  } else {
    // A response changes no setting but the bandwidth it capped; one the caller set while it was
    // computed stands, and the next change detection computes for it.
    taken_.answer(*demodBandwidth_, held_.demodBandwidth);
  }
  pllBandwidth_->set(resultBandwidth_);
  phaseMargin_->set(resultMargin_);
  phaseMarginFrequency_->set(resultMarginFrequency_);
  stable_->set(std::int64_t{resultStable_ ? 1 : 0});
  // Only the publication of a search answers a request for one: a response to a changed setting
  // published meanwhile must not take back a search requested after that change. A search asked
  // again, or held with 2, while this one ran stands.
  if (searchInFlight_) {
    taken_.endCommand(*calculate_);
    searchInFlight_ = false;
  }
  // A bandwidth that is not known, or of a loop that is not stable, does not meet the target.
  targetFail_->set(std::int64_t{resultBandwidth_ >= heldTarget_ && !resultClosedLoopUnstable_ ? 0 : 1});
  bode_->set(CoreAdvisorWave(0, 0, bodeGrid_, bodeX_, bodeY_));
}

}  // namespace orvane
