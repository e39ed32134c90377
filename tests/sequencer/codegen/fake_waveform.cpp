// Stands in for the wave table's Waveform constructor until the waveform library is built
// with the tests; only the fields the play builders read and write matter here.
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

Waveform::Waveform(std::string waveName, WaveformKind waveKind, const DeviceConstants* deviceConstants)
    : name(std::move(waveName)), kind(waveKind), alignment(64), minLength(0), constants(deviceConstants) {}

}  // namespace orvane::sequencer
