#include "modules/advisors/pid/pid_loop_model.hpp"

#include <cmath>
#include <numbers>

#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

using control::Coefficients;
using control::TransferFn;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

TransferFn block(Coefficients num, Coefficients den, double delay, const char* name) {
  return TransferFn(std::move(num), std::move(den), {0.0, delay, "", "", name});
}

// The instruments' second-order filters are slightly below critical damping.
TransferFn secondOrderFilter(double bandwidth, double delay, const char* name) {
  const double w = kTwoPi * bandwidth;
  return block({w * w}, {1.0, 2.0 * 0.706 * w, w * w}, delay, name);
}

std::string indexText(std::int64_t index) { return std::to_string(index); }

}  // namespace

bool isPllType(const std::string& pidType) { return equalsIgnoringAsciiCase(pidType, "pll"); }

PidLoopModel::PidLoopModel(const PidDeviceModel& device, const PidModelParams& params)
    : device_(device), params_(params) {
  dominant_.timeConstant = 1.0 / (kTwoPi * device_.systemBandwidth);
  buildInput();
  buildPid();
  buildOutput();
  buildDut();
}

void PidLoopModel::noteTimeConstant(std::int64_t order, double timeConstant) {
  if (timeConstant > dominant_.timeConstant) dominant_ = {0, order, timeConstant};
}

void PidLoopModel::buildInput() {
  const auto kind = device_.inputKinds.find(params_.pidInput);
  if (kind == device_.inputKinds.end()) {
    ORVANE_THROW(VQException("Invalid or not yet supported pid input signal index " + indexText(params_.pidInput) +
                             " for device type " + device_.typeName + "."));
  }
  const auto inputKind = static_cast<PidInputKind>(kind->second);
  if (inputKind == PidInputKind::filtered) {
    blocks_[0] = secondOrderFilter(device_.inputFilterBandwidth, device_.inputFilterDelay, "Input");
    totalTimeConstant_ += 1.0 / (kTwoPi * device_.inputFilterBandwidth);
  } else {
    blocks_[0] = block({1.0}, {1.0}, device_.inputDelay, "Input");
  }
  buildDemodulator(inputKind);
}

void PidLoopModel::buildDemodulator(PidInputKind inputKind) {
  if (inputKind == PidInputKind::filtered) {
    blocks_[1] = block({1.0}, {1.0}, 0.0, "Demodulator");
    return;
  }
  // Every order passes 1/√2 at DC, except on the phase input of a PLL.
  const double order = static_cast<double>(params_.demodOrder);
  const double c = params_.pidInput == kDemodulatorPhaseInput ? 1.0 : std::pow(2.0, -0.5 / order);
  TransferFn demodulator = block({c}, {params_.demodTimeConstant, 1.0}, 0.0, "Demodulator");
  demodulator.pow(static_cast<unsigned>(std::max<std::int64_t>(params_.demodOrder, 0)));
  demodulator.setDelay(device_.demodulatorDelay);
  demodulator.setName("Demodulator");
  blocks_[1] = std::move(demodulator);
  totalTimeConstant_ += params_.demodTimeConstant;
  noteTimeConstant(params_.demodOrder, params_.demodTimeConstant);
}

void PidLoopModel::buildPid() {
  const double lf = std::max(1.0 / (kTwoPi * device_.maxDFilterBandwidth), params_.dLimitTimeConstant);
  const double p = params_.p;
  blocks_[2] = block({lf * p + params_.d, lf * params_.i + p, params_.i}, {lf, 1.0, 0.0}, 0.5 / params_.rate, "PID");
}

void PidLoopModel::buildOutput() {
  const auto kind = device_.outputKinds.find(params_.pidOutput);
  if (kind == device_.outputKinds.end()) {
    ORVANE_THROW(VQException("Invalid or not yet supported pid output signal index " + indexText(params_.pidOutput) +
                             " for device type " + device_.typeName + "."));
  }
  const double harmonic = static_cast<double>(params_.demodHarmonic);
  switch (static_cast<PidOutputKind>(kind->second)) {
    case PidOutputKind::direct:
    case PidOutputKind::secondDirect:
      blocks_[3] = block({1.0}, {1.0}, device_.outputDelay, "Output");
      break;
    case PidOutputKind::oscillatorFrequency:
      blocks_[3] = block({harmonic}, {1.0}, device_.oscillatorDelay + device_.outputDelay, "Output");
      break;
    case PidOutputKind::oscillatorPhase: {
      const double sign = params_.pidInput == kDemodulatorPhaseInput && params_.sameChannel ? -1.0 : 1.0;
      blocks_[3] = block({sign * harmonic}, {1.0}, device_.oscillatorDelay + device_.outputDelay, "Output");
      break;
    }
    case PidOutputKind::filtered:
      blocks_[3] = secondOrderFilter(device_.outputFilterBandwidth, device_.outputFilterDelay, "Output");
      break;
    default:
      blocks_[3] = block({1.0}, {1.0}, 0.0, "Output");
  }
}

void PidLoopModel::buildDut() {
  const double g = params_.dutGain;
  const double delay = params_.dutDelay;
  const double phaseSign = device_.invertPhase ? -360.0 : 360.0;
  switch (dutSourceOf(params_)) {
    case DutSource::constantGain:
      blocks_[4] = block({g}, {1.0}, delay, "DUT");
      break;
    case DutSource::firstOrderLowPass: {
      const double tau = 1.0 / (kTwoPi * params_.dutBandwidth);
      blocks_[4] = block({g}, {tau, 1.0}, delay, "DUT");
      totalTimeConstant_ += tau;
      noteTimeConstant(1, tau);
      break;
    }
    case DutSource::secondOrderLowPass: {
      const double w = kTwoPi * params_.dutBandwidth;
      const double zeta = params_.dutDamping;
      blocks_[4] = block({g * w * w}, {1.0, 2.0 * zeta * w, w * w}, delay, "DUT");
      totalTimeConstant_ += 1.0 / w;
      noteTimeConstant(2, 1.0 / w);
      break;
    }
    case DutSource::resonatorFrequency: {
      const double tau = params_.dutQ / (std::numbers::pi * params_.dutCenterFrequency);
      blocks_[4] = block({phaseSign * tau}, {tau, 1.0}, delay, "DUT");
      totalTimeConstant_ += tau;
      noteTimeConstant(1, tau);
      break;
    }
    case DutSource::internalPll:
      blocks_[4] = block({phaseSign}, {1.0, 0.0}, delay, "DUT");
      ++dominant_.integrators;
      break;
    case DutSource::voltageControlledOscillator: {
      const double tau = 1.0 / (kTwoPi * params_.dutBandwidth);
      blocks_[4] = block({360.0 * g}, {tau, 1.0, 0.0}, delay, "DUT");
      ++dominant_.integrators;
      break;
    }
    case DutSource::resonatorAmplitude: {
      if (params_.dutCenterFrequency <= 0.0) params_.dutCenterFrequency = 1e-6;
      const double tau = params_.dutQ / (std::numbers::pi * params_.dutCenterFrequency);
      blocks_[4] = block({g}, {tau, 1.0}, delay, "DUT");
      totalTimeConstant_ += tau;
      noteTimeConstant(1, tau);
      break;
    }
    default:
      blocks_[4] = block({1.0}, {1.0}, delay, "DUT");
  }
}

const TransferFn& PidLoopModel::getSystemByIdx(std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(kBlocks)) {
    ORVANE_THROW(VQException("Unknown system index in PID model."));
  }
  return blocks_[static_cast<std::size_t>(index)];
}

namespace {

// The product of the blocks k mod 5 for k = first … last.
TransferFn arc(const PidLoopModel& model, std::int64_t first, std::int64_t last) {
  TransferFn product({1.0}, {1.0});
  for (std::int64_t k = first; k <= last; ++k) product = control::mult(product, model.getSystemByIdx(k % 5));
  return product;
}

std::pair<std::int64_t, std::int64_t> points(const PidLoopModel& model, bool defaultPoints) {
  if (defaultPoints) return {1, 1};
  return {model.params().input, model.params().output};
}

}  // namespace

TransferFn forwardPath(const PidLoopModel& model, bool defaultPoints) {
  const auto [in, out] = points(model, defaultPoints);
  const std::int64_t end = in < out ? out : out + 5;
  return arc(model, in + 1, end);
}

TransferFn feedbackPath(const PidLoopModel& model, bool defaultPoints) {
  const auto [in, out] = points(model, defaultPoints);
  const std::int64_t end = in < out ? out : out + 5;
  return arc(model, end + 1, in + 5);
}

}  // namespace orvane
