#include "sequencer/waves/waveform_bound.hpp"

#include <elf.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/elf/elf_writer.hpp"
#include "sequencer/elf/program_sections.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/elf_waves.hpp"
#include "sequencer/waves/wave_allocation.hpp"

namespace orvane::sequencer {

namespace {

// The layout of the smallest image that holds a waveform file, as the image writer lays every
// image out: its file header and the program headers of two segments (the waveform's and the
// code's); the section-name table; the waveform's samples at their section's alignment; the code
// at its alignment of 64 bytes; the descriptive sections, each at an alignment of 4 bytes; and the
// section headers at the end.
constexpr std::uint64_t kFileHeader = sizeof(Elf32_Ehdr);
constexpr std::uint64_t kProgramHeaders = 2 * sizeof(Elf32_Phdr);
constexpr std::uint64_t kCodeAlignment = 64;
// The sections every image holds besides its waveform's own and the descriptive ones, the null
// section first: its empty name is the table's leading zero byte.
constexpr std::string_view kWriterSections[] = {"", kSectionNameTableName, kTextSectionName};

// The descriptive sections every image holds (`always`) or only some do: their count, the bytes of
// their names in the name table and of their records of fixed size.
struct DescriptiveSections {
  std::uint64_t count = 0;
  std::uint64_t names = 0;
  std::uint64_t fixedRecords = 0;
};
constexpr DescriptiveSections descriptiveSections(bool always) {
  DescriptiveSections sections;
  for (const ProgramSectionKind& kind : kProgramSections) {
    if (kind.always != always) continue;
    ++sections.count;
    sections.names += kind.name.size() + 1;
    sections.fixedRecords += kind.fixedSize;
  }
  return sections;
}

// Room for what the program and the names it is compiled under decide: its code, listing, line
// table and source text, the waveform index, the arguments and version texts, the output name, and
// the descriptive sections only some programs hold. A file is registered before the program is
// known; one page keeps the bound where a program that plays the file (a few statements, about a
// kilobyte of these sections for a file near the bound) still fits beside it, and refuses no file
// by more than that page.
constexpr std::uint64_t kProgramRoom = 4096;

// The sections only some programs hold are records of fixed size whose headers, names and records
// (at their alignment of 4 bytes) take a small part of the page, so that the program's own texts
// keep the rest of it.
constexpr bool optionalSectionsFitTheProgramRoom() {
  std::uint64_t bytes = 0;
  for (const ProgramSectionKind& kind : kProgramSections) {
    if (kind.always) continue;
    if (kind.fixedSize == 0) return false;
    bytes += sizeof(Elf32_Shdr) + kind.name.size() + 1 + kind.fixedSize + 3;
  }
  return bytes <= kProgramRoom / 8;
}
static_assert(optionalSectionsFitTheProgramRoom(),
              "a section only some program images hold takes room the bound of waveform files does not count");

// Bytes of the section-name table of an image whose waveform is named `name`.
std::uint64_t sectionNameTable(std::string_view name) {
  std::uint64_t bytes = kWaveSectionPrefix.size() + name.size() + 1 + descriptiveSections(true).names;
  for (std::string_view section : kWriterSections) bytes += section.size() + 1;
  return bytes;
}

// The frames of `channels` channels of 16-bit words, padded to the length granularity, that fit
// into `bytes` of image where they are followed by a section aligned to `kCodeAlignment`.
std::uint64_t framesInImage(const DeviceConstants& constants, std::uint64_t bytes, std::uint64_t channels) {
  const std::uint64_t granularity = std::max<std::uint64_t>(constants.waveLengthGranularity, 1);
  const std::uint64_t frames = framesInBytes(constants, bytes / kCodeAlignment * kCodeAlignment, channels);
  return frames / granularity * granularity;
}

}  // namespace

std::uint64_t framesInBytes(const DeviceConstants& constants, std::uint64_t bytes, std::uint64_t channels) {
  const std::uint64_t bits = std::max<std::uint64_t>(std::uint64_t{constants.bitsPerSample} * channels, 1);
  // floor(bytes * 8 / bits), without a product that could overflow.
  return bytes / bits * 8 + bytes % bits * 8 / bits;
}

WaveformBound largestWaveform(const DeviceConstants& constants, std::uint64_t maxImageSize, std::uint64_t channels) {
  const std::uint64_t image = framesInBytes(constants, maxImageSize, channels);
  if (!constants.cacheIsWaveMemory) return {image, 248};
  // The wave table pads a waveform to a multiple of the granularity, and the planner measures what
  // the padded waveform takes against the cache: the longest is the largest such multiple whose
  // bits fit.
  const std::uint64_t granularity = std::max<std::uint64_t>(constants.waveLengthGranularity, 1);
  const std::uint64_t memory = framesInBytes(constants, constants.cacheSize, channels) / granularity * granularity;
  return memory < image ? WaveformBound{memory, 249} : WaveformBound{image, 248};
}

std::uint64_t waveMemorySize(const DeviceConstants& constants, std::uint64_t maxImageSize) {
  if (!constants.cacheIsWaveMemory) return maxImageSize;
  return std::min<std::uint64_t>(constants.cacheSize, maxImageSize);
}

std::uint64_t waveformTableSize(const DeviceConstants& constants, std::uint64_t count) {
  return roundUp(32 * count + 84, constants.cachePageSize);
}

std::uint64_t smallestImageBeside(const DeviceConstants& constants, std::string_view name) {
  // The plain allocation starts a waveform larger than a page on a page boundary, and the image
  // keeps that alignment in the file; the FIFO allocation keeps the placement alignment.
  const std::uint64_t alignment = constants.fifoPlayMode ? constants.placementAlignment : constants.cachePageSize;
  const std::uint64_t head = roundUp(kFileHeader + kProgramHeaders + sectionNameTable(name), alignment);
  // Those of the writer, the waveform's and the descriptive sections every image holds.
  const DescriptiveSections descriptive = descriptiveSections(true);
  const std::uint64_t sectionHeaders = (std::size(kWriterSections) + 1 + descriptive.count) * sizeof(Elf32_Shdr);
  return head + descriptive.fixedRecords + kProgramRoom + sectionHeaders;
}

WaveformBound largestFileWaveform(const DeviceConstants& constants, std::uint64_t maxImageSize, std::uint64_t channels,
                                  std::string_view name) {
  const WaveformBound memory = largestWaveform(constants, maxImageSize, channels);
  // In the image: everything but the samples, which end where the code's alignment begins.
  const std::uint64_t beside = smallestImageBeside(constants, name);
  std::uint64_t frames = framesInImage(constants, maxImageSize > beside ? maxImageSize - beside : 0, channels);
  // In wave memory, where the waveform table is in front of the waveforms: the samples rounded
  // up to 64 bytes as the allocation places them.
  if (!constants.cacheIsWaveMemory) {
    const std::uint64_t table = constants.mappedWaveSegments ? 0 : waveformTableSize(constants, 1);
    const std::uint64_t wave = waveMemorySize(constants, maxImageSize);
    frames = std::min(frames, framesInImage(constants, wave > table ? wave - table : 0, channels));
  }
  if (memory.message == 249 && memory.frames < frames) return memory;
  return {std::min(frames, memory.frames), 248};
}

std::string waveformTooLarge(const WaveformBound& bound, const std::string& name, std::uint64_t length) {
  return formatCompilerMessage(bound.message, name, length, bound.frames);
}

}  // namespace orvane::sequencer
