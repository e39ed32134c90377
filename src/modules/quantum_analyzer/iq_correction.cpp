#include "modules/quantum_analyzer/iq_correction.hpp"

#include <algorithm>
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
  // From the received bytes into the new buffer in blocks, so the values are handled as
  // complex numbers without assuming the buffers' alignment: one allocation, no list of values.
  const std::size_t count = vector.data->size() / sizeof(std::complex<double>);
  auto corrected = std::make_shared<ByteVector>();
  corrected->reserve(count * sizeof(std::complex<double>));
  const Matrix m(correction);
  const std::complex<double> shift(correction.shiftI, correction.shiftQ);
  constexpr std::size_t kBlock = 256;
  std::complex<double> block[kBlock];
  for (std::size_t first = 0; first < count; first += kBlock) {
    const std::size_t n = std::min(kBlock, count - first);
    const std::size_t bytes = n * sizeof(std::complex<double>);
    std::memcpy(block, vector.data->data() + first * sizeof(std::complex<double>), bytes);
    for (std::size_t k = 0; k < n; ++k) {
      const std::complex<double> value = block[k] + shift;
      block[k] = m(value.real(), value.imag());
    }
    const auto* out = reinterpret_cast<const std::uint8_t*>(block);
    corrected->insert(corrected->end(), out, out + bytes);
  }
  copy.data = std::move(corrected);
  copy.elementType = kComplexDouble;
  return copy;
}

}  // namespace orvane
