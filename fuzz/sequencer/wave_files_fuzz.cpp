// Waveform files from users: the text reader (plain tables, time-value blocks, time columns,
// integer words) and the raw word reader must answer any bytes with a waveform whose vectors
// agree with its channel count, or with the reader's own failure. The first byte picks the
// reader and the device code; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "../input_file.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::sequencer;
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string path = orvane::fuzz::inputFile(data + 1, size - 1);
  if (selector & 0x80) {
    const auto signal = readRawWaveFile(path);
    if (!signal || signal->samples.size() != (size - 1) / 2 || signal->markers.size() != signal->samples.size()) {
      std::abort();
    }
    return 0;
  }
  static const DeviceConstants narrow = getDeviceConstants(1);
  static const DeviceConstants wide = getDeviceConstants(2);
  const DeviceConstants& constants = (selector & 1) ? narrow : wide;
  Waveform w("w", WaveformKind::TextFile, &constants);
  w.file = std::make_shared<Waveform::File>();
  w.file->path = path;
  try {
    readCsvWaveform(w, constants.deviceCode);
  } catch (const CsvException&) {
    return 0;
  }
  const Signal& s = w.signal;
  if (s.channels == 0 || s.channelMarkers.size() != s.channels || s.markers.size() != s.samples.size() ||
      s.samples.size() != s.length * s.channels) {
    std::abort();
  }
  return 0;
}
