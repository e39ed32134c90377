// Waveform files from users: the text reader (plain tables, time-value blocks, time columns,
// integer words) and the raw word reader must answer any bytes with a waveform whose vectors
// agree with its channel count, or with the reader's own failure. The text reader answers the
// same when it holds the bytes, as it does for a file that cannot be read twice (a pipe), as when
// it reads them from the file; so does the raw word reader. The first byte picks the reader and
// the device code; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (selector & 0x80) {
    const auto signal = readRawWaveFile(path);
    if (!signal || signal->samples.size() != (size - 1) / 2 || signal->markers.size() != signal->samples.size()) {
      std::abort();
    }
    const Signal held = rawWaveSignal(bytes);
    if (held.samples != signal->samples || held.markers != signal->markers ||
        held.channelMarkers != signal->channelMarkers) {
      std::abort();
    }
    return 0;
  }
  static const DeviceConstants narrow = getDeviceConstants(1);
  static const DeviceConstants wide = getDeviceConstants(2);
  const DeviceConstants& constants = (selector & 1) ? narrow : wide;
  const auto read = [&](std::shared_ptr<const std::string> text, std::string& refusal) {
    Waveform w("w", WaveformKind::TextFile, &constants);
    w.file = std::make_shared<Waveform::File>();
    w.file->path = path;
    w.file->text = std::move(text);
    try {
      readCsvWaveform(w, constants.deviceCode);
    } catch (const CsvException& e) {
      refusal = e.what();
    }
    return w.signal;
  };
  std::string refusal;
  const Signal s = read(nullptr, refusal);
  std::string heldRefusal;
  const Signal held = read(std::make_shared<const std::string>(bytes), heldRefusal);
  if (heldRefusal != refusal || held.samples.size() != s.samples.size() || held.markers != s.markers ||
      held.channelMarkers != s.channelMarkers || held.channels != s.channels) {
    std::abort();
  }
  // The same values: NaN samples compare by their bits.
  const std::size_t sampleBytes = s.samples.size() * sizeof(double);
  if (sampleBytes != 0 && std::memcmp(held.samples.data(), s.samples.data(), sampleBytes) != 0) std::abort();
  if (!refusal.empty()) return 0;
  if (s.channels == 0 || s.channelMarkers.size() != s.channels || s.markers.size() != s.samples.size() ||
      s.samples.size() != s.length * s.channels) {
    std::abort();
  }
  return 0;
}
