#pragma once

#include <random>

namespace orvane::sequencer {

// The random engine of the waveform functions "randomGauss" and "randomUniform": one per
// thread, seeded with 5489 when the thread first uses it and never reseeded, so the samples
// continue the thread's sequence from call to call and from compilation to compilation.
std::mt19937_64& waveformRandomEngine();

}  // namespace orvane::sequencer
