#include "modules/quantum_analyzer/iq_correction.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "samples/vector_data.hpp"

namespace orvane {
namespace {

// The rotation and scaling folded into one 2x2 matrix, so a value costs four products.
struct Matrix {
  explicit Matrix(const IqCorrection& c) {
    const double theta = c.rotationDegrees * std::numbers::pi / 180.0;
    const double cosine = std::cos(theta);
    const double sine = std::sin(theta);
    ii = c.scalingI * cosine;
    iq = -c.scalingI * sine;
    qi = c.scalingQ * sine;
    qq = c.scalingQ * cosine;
  }
  std::complex<double> operator()(double i, double q) const { return {ii * i + iq * q, qi * i + qq * q}; }
  double ii, iq, qi, qq;
};

constexpr std::uint32_t kComplexDouble = 8;  // VQVectorElementType_enum: complex double

}  // namespace

std::complex<double> IqCorrection::apply(std::complex<double> value) const {
  return Matrix(*this)(value.real() + shiftI, value.imag() + shiftQ);
}

void IqCorrection::apply(std::span<const std::complex<double>> values, std::span<std::complex<double>> out) const {
  const Matrix m(*this);
  for (std::size_t k = 0; k < values.size(); ++k) out[k] = m(values[k].real() + shiftI, values[k].imag() + shiftQ);
}

CoreVectorData correctedCopy(const CoreVectorData& vector, const IqCorrection& correction) {
  CoreVectorData copy(vector);
  if (vector.elementType != kComplexDouble || !vector.data) return copy;
  // Read straight from the received bytes into the new buffer: one allocation, no detour
  // through a list of values.
  const std::size_t count = vector.data->size() / (2 * sizeof(double));
  auto corrected = std::make_shared<ByteVector>(count * 2 * sizeof(double));
  const Matrix m(correction);
  const std::uint8_t* in = vector.data->data();
  std::uint8_t* out = corrected->data();
  for (std::size_t k = 0; k < count; ++k) {
    double pair[2];
    std::memcpy(pair, in + k * sizeof pair, sizeof pair);
    const std::complex<double> value = m(pair[0] + correction.shiftI, pair[1] + correction.shiftQ);
    pair[0] = value.real();
    pair[1] = value.imag();
    std::memcpy(out + k * sizeof pair, pair, sizeof pair);
  }
  copy.data = std::move(corrected);
  copy.elementType = kComplexDouble;
  return copy;
}

}  // namespace orvane
