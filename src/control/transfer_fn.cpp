#include "control/transfer_fn.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "foundation/exceptions.hpp"
#include "foundation/float_constants.hpp"

namespace orvane::control {
namespace {

// The temporary Pade factor of `withPadeDelay`: `mult` keeps the other operand's signal names
// on its side of a product with it.
class TransferFnPade final : public TransferFn {
 public:
  using TransferFn::TransferFn;
  bool isPadeApproximation() const override { return true; }
};

std::size_t trailingZeros(const Coefficients& c) {
  std::size_t count = 0;
  while (count < c.size() && c[c.size() - 1 - count] == 0.0) ++count;
  return count;
}

}  // namespace

TransferFn::TransferFn(Coefficients num, Coefficients den, TransferFnProperties properties)
    : num_(std::move(num)), den_(std::move(den)), properties_(std::move(properties)) {
  normalizeNumDen(num_, den_);
}

TransferFn::TransferFn(const TransferFn& other)
    : num_(other.num_), den_(other.den_), properties_(other.properties_) {
  normalizeNumDen(num_, den_);
}

void TransferFn::requireCoefficients(const char* operation) const {
  if (empty()) {
    ORVANE_THROW(VQException(std::string("Transfer function without coefficients cannot be used (") + operation +
                             ")."));
  }
}

TransferFn mult(const TransferFn& left, const TransferFn& right) {
  left.requireCoefficients("mult");
  right.requireCoefficients("mult");
  if (left.properties_.samplingTime != right.properties_.samplingTime) {
    ORVANE_THROW(VQException("Sampling times must agree."));
  }
  TransferFnProperties properties;
  properties.samplingTime = left.properties_.samplingTime;
  properties.delay = left.properties_.delay + right.properties_.delay;
  const bool leftPade = left.isPadeApproximation();
  const bool rightPade = right.isPadeApproximation();
  properties.inputName = (leftPade || !rightPade) ? right.properties_.inputName : left.properties_.inputName;
  properties.outputName = (leftPade && !rightPade) ? right.properties_.outputName : left.properties_.outputName;
  return TransferFn(polyMult(left.num_, right.num_), polyMult(left.den_, right.den_), std::move(properties));
}

TransferFn feedback(const TransferFn& forward, const TransferFn& back, double sign) {
  forward.requireCoefficients("feedback");
  back.requireCoefficients("feedback");
  Coefficients num = polyMult(forward.num_, back.den_);
  Coefficients denominators = polyMult(forward.den_, back.den_);
  Coefficients numerators = polyMult(forward.num_, back.num_);
  Coefficients den = polyLinComb(1.0, denominators, -sign, numerators);
  if (isAllNear(den, 0.0)) {
    ORVANE_THROW(VQException(
        "Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops."));
  }
  TransferFnProperties properties;
  properties.samplingTime = forward.properties_.samplingTime;
  properties.delay = forward.properties_.delay + back.properties_.delay;
  properties.inputName = forward.properties_.inputName;
  properties.outputName = forward.properties_.outputName;
  return TransferFn(std::move(num), std::move(den), std::move(properties));
}

TransferFn& TransferFn::pow(unsigned n) {
  requireCoefficients("pow");
  if (n == 0) {
    num_ = {1.0};
    den_ = {1.0};
  } else if (n >= 2) {
    const TransferFn base(*this);
    TransferFn accumulator(*this);
    for (unsigned k = 1; k < n; ++k) accumulator = mult(accumulator, base);
    num_ = std::move(accumulator.num_);
    den_ = std::move(accumulator.den_);
    properties_.delay = accumulator.properties_.delay;
  }
  properties_.name.clear();
  return *this;
}

TransferFn TransferFn::withPadeDelay(const TransferFn& system, unsigned order) {
  system.requireCoefficients("withPadeDelay");
  const double delay = system.delay();
  const bool continuous = system.isContinuous();
  // Kept as it is, a delay that is not a number would turn every margin into NaN, or dropped,
  // leave margins that read as complete for a loop whose delay nobody knows; a negative one
  // would enter the margins as a phase advance. Neither is a loop to judge.
  const auto refuse = [continuous, delay](const std::string& reason) {
    std::ostringstream text;
    text << (continuous ? "A continuous delay of " : "A discrete delay of ") << delay
         << (continuous ? " s " : " sampling periods ") << reason;
    ORVANE_THROW(VQException(text.str()));
  };
  const std::string folding =
      continuous ? "cannot be replaced by a Pade factor" : "cannot be folded into the polynomials";
  if (std::isnan(delay)) refuse(folding + " (it is not a number).");
  if (delay < 0.0) refuse(folding + " (it is negative).");
  if (continuous) {
    PadeCoefficients pade = padeCoefficients(delay, order);
    const TransferFnPade factor(std::move(pade.num), std::move(pade.den),
                                {system.samplingTime(), 0.0, "pade", "pade", "pade"});
    TransferFn result = mult(system, factor);
    result.properties_ = system.properties_;
    result.properties_.delay = 0.0;
    return result;
  }
  if (delay == 0.0) return system;
  if (!(delay < kMaxFoldedDelay + 1.0)) {
    refuse("is too long to fold into the polynomials (at most " + std::to_string(kMaxFoldedDelay) + ").");
  }
  const auto n = static_cast<std::size_t>(std::floor(delay));
  Coefficients num(n, 0.0);
  num.insert(num.end(), system.num_.begin(), system.num_.end());
  Coefficients den = system.den_;
  den.insert(den.end(), n, 0.0);
  TransferFnProperties properties = system.properties_;
  properties.delay = 0.0;
  return TransferFn(std::move(num), std::move(den), std::move(properties));
}

TransferFn TransferFn::withAutoPadeDelay(const TransferFn& system) {
  return withPadeDelay(system, autoPadeOrder(system.delay()));
}

TransferFn TransferFn::invertVariable(const TransferFn& system) {
  system.requireCoefficients("invertVariable");
  const Coefficients rn(system.num_.rbegin(), system.num_.rend());
  const Coefficients rd(system.den_.rbegin(), system.den_.rend());
  Coefficients numShift(system.den_.size(), 0.0);
  numShift.front() = 1.0;
  Coefficients denShift(system.num_.size(), 0.0);
  denShift.front() = 1.0;
  return TransferFn(polyMult(rn, numShift), polyMult(rd, denShift), system.properties_);
}

std::complex<double> TransferFn::evaluateAt(std::complex<double> point) const {
  requireCoefficients("evaluateAt");
  std::complex<double> factor;
  if (isContinuous()) {
    factor = std::exp(-properties_.delay * point);
  } else {
    if (point.real() == 0.0 && point.imag() == 0.0) return kInfinity;
    factor = std::pow(point, -properties_.delay);
  }
  return factor * evalPolyRatio(num_, den_, point);
}

std::vector<std::complex<double>> TransferFn::freqResponse(const std::vector<double>& frequencies, bool inHz) const {
  requireCoefficients("freqResponse");
  const double scale = inHz ? 2.0 * std::numbers::pi : 1.0;
  std::vector<std::complex<double>> values(frequencies.size());
  // The checks and the stripping that evalPolyRatio does per point, done once for the grid;
  // every value is the one evaluateAt gives.
  if (isAllNear(num_, 0.0)) return values;
  if (isAllNear(den_, 0.0)) {
    std::fill(values.begin(), values.end(), std::complex<double>(kInfinity));
    return values;
  }
  Coefficients num = num_;
  Coefficients den = den_;
  const std::ptrdiff_t dn = stripLeadingZeros(num);
  const std::ptrdiff_t dd = stripLeadingZeros(den);
  const bool continuous = isContinuous();
  const double delay = properties_.delay;
  for (std::size_t k = 0; k < frequencies.size(); ++k) {
    const double w = scale * frequencies[k];
    const std::complex<double> point =
        continuous ? std::complex<double>(0.0, w) : std::polar(1.0, w * properties_.samplingTime);
    std::complex<double> n = num.front();
    for (std::size_t i = 1; i < num.size(); ++i) n = n * point + num[i];
    std::complex<double> d = den.front();
    for (std::size_t i = 1; i < den.size(); ++i) d = d * point + den[i];
    if (d.real() == 0.0 && d.imag() == 0.0) {
      values[k] = kInfinity;
      continue;
    }
    std::complex<double> h = dd == dn ? n / d : n * std::pow(point, static_cast<double>(dd - dn)) / d;
    if (delay != 0.0) h *= continuous ? std::exp(-delay * point) : std::pow(point, -delay);
    values[k] = h;
  }
  return values;
}

BodeData TransferFn::bode(const std::vector<double>& frequencies, bool inHz) const {
  BodeData data;
  data.magnitude.reserve(frequencies.size());
  data.phase.reserve(frequencies.size());
  for (const auto& h : freqResponse(frequencies, inHz)) {
    data.magnitude.push_back(std::hypot(h.real(), h.imag()));
    data.phase.push_back(std::atan2(h.imag(), h.real()));
  }
  return data;
}

double TransferFn::dcGain() const {
  requireCoefficients("dcGain");
  const std::size_t m = std::min(trailingZeros(num_), trailingZeros(den_));
  const Coefficients num(num_.begin(), num_.end() - static_cast<std::ptrdiff_t>(m));
  const Coefficients den(den_.begin(), den_.end() - static_cast<std::ptrdiff_t>(m));
  return evalPolyRatio(num, den, isContinuous() ? 0.0 : 1.0).real();
}

ZpkData TransferFn::zpkData() const {
  requireCoefficients("zpkData");
  ZpkData data;
  const double kn = rootsWithLeading(num_, data.zeros);
  if (kn == 0.0) return data;
  const double kd = rootsWithLeading(den_, data.poles);
  data.gain = kn / kd;
  return data;
}

}  // namespace orvane::control
