#include "sequencer/waves/elf_waves.hpp"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/elf/elf_writer.hpp"
#include "sequencer/waves/raw_wave.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {
namespace {

constexpr std::uint32_t kProgBits = 1;
constexpr std::uint32_t kNoBits = 8;
constexpr std::uint32_t kAllocated = 2;
constexpr std::uint32_t kReadable = 4;

// Adds the segment of `w` (and its gap section when `gap` is not 0); returns the bytes of its
// memory image.
std::uint32_t writeWaveSegment(ElfWriter& writer, const Waveform& w, SampleFormat format, bool mapped,
                               std::uint32_t gap) {
  const std::unique_ptr<RawWave> image = w.signal.toRawWave(format);
  if (image->size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("waveform '" + w.name + "' is too large for a program image");
  }
  const auto size = static_cast<std::uint32_t>(image->size());
  const std::uint32_t start = w.address - gap;
  const std::size_t segment = writer.addSegment(kReadable, start, w.alignment);
  if (gap != 0) {
    const std::vector<std::uint8_t> zeros(gap, 0);
    writer.addSegmentSection(segment, ".dd_" + w.name, kProgBits, kAllocated, start, w.alignment, zeros.data(), gap);
  }
  if (mapped && w.signal.placeholder) {
    writer.addSegmentSection(segment, std::string(kWaveSectionPrefix) + w.name, kNoBits, kAllocated, w.address,
                             w.alignment, nullptr, size);
  } else {
    writer.addSegmentSection(segment, std::string(kWaveSectionPrefix) + w.name, kProgBits, kAllocated, w.address,
                             w.alignment, image->data(), size);
  }
  return size;
}

}  // namespace

void writeWavesToElfMapped(const Wavetable& table, SampleFormat format, ElfWriter& writer) {
  table.forEachUsedWaveform(
      [&](const std::shared_ptr<Waveform>& w) { writeWaveSegment(writer, *w, format, true, 0); }, 1);
}

void writeWavesToElfAbsolute(const Wavetable& table, SampleFormat format, ElfWriter& writer) {
  std::uint64_t end = table.waveAreaStart();
  table.forEachUsedWaveform(
      [&](const std::shared_ptr<Waveform>& w) {
        if (!w->markedForLoad || w->signal.length == 0) return;
        // The allocation places every waveform behind the one before it and inside the address
        // range; a gap counted backwards would fill the image with gigabytes of zeros.
        if (w->address < end) {
          throw std::length_error("waveform '" + w->name + "' overlaps the waveform before it in wave memory");
        }
        // The alignment is a power of two: the gap is the distance rounded down to it.
        const auto gap = static_cast<std::uint32_t>((w->address - end) & ~std::uint64_t{w->alignment - 1});
        end = std::uint64_t{w->address} + writeWaveSegment(writer, *w, format, false, gap);
      },
      2);
}

}  // namespace orvane::sequencer
