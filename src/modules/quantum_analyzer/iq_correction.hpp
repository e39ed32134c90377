#pragma once

// The I/Q correction of quantum-analyzer results: a shift of both components, a rotation and
// a separate scaling of I and Q.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane {

struct CoreVectorData;

// One correction setting. Applied to a value (I, Q) with θ = rotation in radians:
//   I1 = I + shiftI, Q1 = Q + shiftQ
//   I' = scalingI × (I1 cos θ − Q1 sin θ)
//   Q' = scalingQ × (I1 sin θ + Q1 cos θ)
struct IqCorrection {
  double shiftI = 0.0;
  double shiftQ = 0.0;
  double rotationDegrees = 0.0;
  double scalingI = 1.0;
  double scalingQ = 1.0;

  // The corrected `value`.
  std::complex<double> apply(std::complex<double> value) const;

  // Writes the corrected `values` to `out`, which holds as many elements.
  void apply(std::span<const std::complex<double>> values, std::span<std::complex<double>> out) const;
};

// A copy of `vector` with its elements corrected, when they are complex doubles (element type
// 8): the copy gets a buffer of its own and `vector` is not changed. Vectors of every other
// element type come back as plain copies that share `vector`'s buffers.
CoreVectorData correctedCopy(const CoreVectorData& vector, const IqCorrection& correction);

}  // namespace orvane
