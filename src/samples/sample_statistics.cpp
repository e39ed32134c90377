#include "samples/sample_statistics.hpp"

#include <cmath>

namespace orvane {

void DemodSampleStatistics::add(const CoreDemodSample& s) {
  if (std::isnan(s.x) || std::isnan(s.y)) return;
  statistics[kX].add(s.x);
  statistics[kY].add(s.y);
  statistics[kFrequency].add(s.frequency);
  statistics[kPhase].add(s.phase);
  statistics[kR].add(std::sqrt(s.x * s.x + s.y * s.y));
  statistics[kTheta].add(unwrapper(std::atan2(s.y, s.x)));
  statistics[kAuxIn0].add(s.auxin0);
  statistics[kAuxIn1].add(s.auxin1);
}

void ImpedanceSampleStatistics::add(const CoreImpedanceSample& s) {
  if (std::isnan(s.realz) || std::isnan(s.imagz)) return;
  statistics[kReal].add(s.realz);
  statistics[kImag].add(s.imagz);
  statistics[kFrequency].add(s.frequency);
  statistics[kPhase].add(s.phase);
  statistics[kAbs].add(std::sqrt(s.realz * s.realz + s.imagz * s.imagz));
  statistics[kTheta].add(unwrapper(std::atan2(s.imagz, s.realz)));
  statistics[kParam0].add(s.param0);
  statistics[kParam1].add(s.param1);
  statistics[kDrive].add(s.drive);
  statistics[kBias].add(s.bias);
  flags |= s.flags;
}

void AuxInSampleStatistics::add(const CoreAuxInSample& s) {
  statistics[kCh0].add(s.ch0);
  statistics[kCh1].add(s.ch1);
}

void TrvDemodVectorStatistics::add(const TrvDemodulatorVectorData& vector) {
  const double scale = vector.scaling;
  const ComplexSampleView samples = vector.complexSamples();
  for (std::size_t i = 0; i < samples.count; ++i) {
    const auto [inPhase, quadrature] = samples.integerPair(i);
    const double re = static_cast<double>(inPhase) * scale;
    const double im = static_cast<double>(quadrature) * scale;
    statistics[kReal].add(re);
    statistics[kImag].add(im);
    statistics[kAbs].add(std::sqrt(re * re + im * im));
    statistics[kTheta].add(unwrapper(std::atan2(im, re)));
  }
}

}  // namespace orvane
