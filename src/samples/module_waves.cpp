#include "samples/module_waves.hpp"

#include <string>

#include "foundation/exceptions.hpp"
#include "samples/event_reading.hpp"

namespace orvane {

namespace {

constexpr std::size_t kPwaHeaderBytes = 48;
constexpr std::size_t kPwaBinBytes = 32;

}  // namespace

CorePwaWave::CorePwaWave(const VQEvent& event) {
  using detail::readLittleEndian;
  if (event.valueType != VQ_VALUE_TYPE_PWA_WAVE) detail::throwWrongValueType("CorePwaWave", event.valueType);
  const auto area = eventValueArea(event);
  const auto binCount = readLittleEndian<uint32_t>(area, 28);
  if (binCount > (area.size() - kPwaHeaderBytes) / kPwaBinBytes) {
    ORVANE_THROW(VQOutOfRangeException("PWA wave of " + std::to_string(binCount) +
                                       " bins exceeds the event's value area."));
  }
  timestamp = readLittleEndian<uint64_t>(area, 0);
  samplecount = readLittleEndian<uint64_t>(area, 8);
  inputselect = readLittleEndian<uint32_t>(area, 16);
  oscselect = readLittleEndian<uint32_t>(area, 20);
  harmonic = readLittleEndian<uint32_t>(area, 24);
  frequency = readLittleEndian<double>(area, 32);
  type = area[40];
  mode = area[41];
  overflow = area[42];
  commensurable = area[43];
  bins.resize(binCount);
  for (std::size_t i = 0; i < binCount; ++i) {
    const std::size_t at = kPwaHeaderBytes + i * kPwaBinBytes;
    PwaBin& bin = bins[i];
    bin.binphase = readLittleEndian<double>(area, at);
    bin.x = readLittleEndian<double>(area, at + 8);
    bin.y = readLittleEndian<double>(area, at + 16);
    bin.countbin = readLittleEndian<uint32_t>(area, at + 24);
  }
}

}  // namespace orvane
