#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "foundation/running_statistics.hpp"
#include "samples/sample_records.hpp"
#include "samples/sample_signals.hpp"
#include "samples/vector_data.hpp"

// Per-sample statistics sets: one running statistic per quantity of a sample record, fed
// sample by sample, for the statistics of one sweep point. The sets with an angle run it
// through a phase unwrapper that keeps its state across every sample fed to the set.

namespace orvane {

// Statistics of demodulator samples: x, y, frequency, phase, r, theta, auxin0, auxin1.
struct DemodSampleStatistics {
  enum Index : std::size_t { kX, kY, kFrequency, kPhase, kR, kTheta, kAuxIn0, kAuxIn1, kCount };

  std::array<RunningStatistics, kCount> statistics{};
  UnwrapperFunction unwrapper;

  // `unwrapPhase`: whether theta is unwrapped across samples.
  explicit DemodSampleStatistics(bool unwrapPhase) : unwrapper(detail::makePhaseUnwrapper(unwrapPhase)) {}

  // Adds one sample; a sample whose x or y is NaN is ignored entirely.
  void add(const CoreDemodSample& sample);
};

// Statistics of impedance samples: realz, imagz, frequency, phase, absolute value, theta,
// param0, param1, drive, bias, and the OR of every sample's flags.
struct ImpedanceSampleStatistics {
  enum Index : std::size_t {
    kReal, kImag, kFrequency, kPhase, kAbs, kTheta, kParam0, kParam1, kDrive, kBias, kCount
  };

  std::array<RunningStatistics, kCount> statistics{};
  uint64_t flags = 0;
  UnwrapperFunction unwrapper;

  explicit ImpedanceSampleStatistics(bool unwrapPhase)
      : unwrapper(detail::makePhaseUnwrapper(unwrapPhase)) {}

  // Adds one sample; a sample whose real or imaginary part is NaN is ignored entirely.
  void add(const CoreImpedanceSample& sample);
};

// Statistics of auxiliary-input samples: channel 0 and channel 1.
struct AuxInSampleStatistics {
  enum Index : std::size_t { kCh0, kCh1, kCount };

  std::array<RunningStatistics, kCount> statistics{};

  // Adds both channels, NaN or not.
  void add(const CoreAuxInSample& sample);
};

// Statistics of TRV demodulator vectors: real part, imaginary part, absolute value, theta of
// every element (an in-phase and quadrature pair of raw integers) scaled by the vector's
// scaling factor.
struct TrvDemodVectorStatistics {
  enum Index : std::size_t { kReal, kImag, kAbs, kTheta, kCount };

  std::array<RunningStatistics, kCount> statistics{};
  UnwrapperFunction unwrapper;

  explicit TrvDemodVectorStatistics(bool unwrapPhase)
      : unwrapper(detail::makePhaseUnwrapper(unwrapPhase)) {}

  // Adds every complex element of the vector, in order, without a NaN test.
  void add(const TrvDemodulatorVectorData& vector);
};

}  // namespace orvane
