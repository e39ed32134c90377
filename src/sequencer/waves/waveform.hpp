#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/front/value.hpp"
#include "sequencer/waves/signal.hpp"

namespace orvane::sequencer {

struct DeviceConstants;

// Where a waveform's samples come from.
enum class WaveformKind : std::int32_t {
  // Read from a text file when first needed.
  TextFile = 0,
  // Read from a raw word file when registered.
  RawFile = 1,
  // Made by a waveform function, created empty, copied, or a filler.
  Generated = 2,
};

// One waveform of a compilation: its name, the source of its samples, its content and what the
// planner, the allocation and the image writer attach to it. What a caller must know: waveforms
// are made and registered by the Wavetable and always held by shared pointer; the device
// constants they point to must outlive them.
class Waveform {
 public:
  // The source file of a file-backed waveform; shared between a waveform and its copies.
  struct File {
    // The path under which the file was found.
    std::string path;
    // The text format: 0 plain table, 1 time-value blocks, 2 time columns.
    std::int32_t format = 0;
    // Plain tables: 1 when every column is a channel, 0 when every line is one.
    std::int32_t orientation = 1;
    // 1 while the values are taken as raw sample words, 0 for floating-point samples.
    std::int32_t integerValues = 1;
    // Content digest of the parse cache; empty until computed.
    std::vector<std::uint32_t> digest;
    // Why the file's samples were not read (a raw word file too large for the device ever to
    // hold): the refusal that every use of the waveform meets. Empty when they were read.
    std::string notRead;
    // The whole text of a file that cannot be read twice (not a regular file: a pipe, a device,
    // standard input through a link), read once when first needed; every later read of the file
    // takes it from here. Empty for a regular file, which is read at its path each time.
    std::shared_ptr<const std::string> text;
  };

  // A fresh waveform with the defaults of every field (use count 1, index -1, line -1,
  // alignment and minimum length from the device constants).
  Waveform(std::string name, WaveformKind kind, const DeviceConstants* constants);

  std::string name;
  WaveformKind kind;
  std::shared_ptr<File> file;
  // Set when a play or load refers to it; only marked waveforms are placed in memory.
  bool markedForLoad = false;
  // The prefetch planner's usage flags.
  std::uint8_t usage = 0;
  // Wave memory address, set by the allocation.
  std::uint32_t address = 0;
  // The generating function ("filler" for fillers) and its arguments; empty otherwise. Fixed
  // once the waveform is registered: the table's look-up of generated waveforms indexes them.
  std::string functionName;
  std::vector<Value> arguments;
  // Wave variables sharing this waveform.
  std::int32_t useCount = 1;
  // A sample was assigned; never reused as a generated waveform afterwards.
  bool modified = false;
  // Held by the cache simulation between lock and unlock nodes.
  bool locked = false;
  // A second file waveform of the same name was registered.
  bool notUnique = false;
  // Play configuration bits of the play instruction builder.
  std::int32_t playConfig = 0;
  // Alignment of the memory image, bytes.
  std::uint32_t alignment;
  // Memory size rounded up to 64 bytes, for the FIFO allocation; 0 until set.
  std::uint32_t allocationSize = 0;
  // Must stay resident in the cache (FIFO play mode).
  bool fixedAllocation = false;
  // The leading pages were mapped into the cache; the planner's preload flag.
  bool cached = false;
  // Source line of a waveform made by a function or as a filler; -1 otherwise.
  std::int32_t line = -1;
  // Waveform index; -1 while none is assigned.
  std::int32_t index = -1;
  // Minimum length, samples per channel.
  std::uint32_t minLength;
  const DeviceConstants* constants;
  Signal signal;

  // Bytes in wave memory: the length rounded up to the length granularity and raised to the
  // minimum length, times channels and bits per sample, in whole bytes; 0 for length 0.
  std::uint32_t getMemorySize() const;
  // The length `length` frames take once the wave table pads them: paddedLength with this
  // waveform's minimum length. Storage made for a waveform's samples is sized for it, so that the
  // padding fills room already there instead of copying every sample into a larger vector.
  std::uint64_t paddedLength(std::uint64_t length) const;
  std::uint16_t getChannels() const { return signal.channels; }
  // Sets the channel count: channel markers resized (new entries repeat the last one), the
  // length recomputed from the sample count.
  void setChannelCount(std::uint16_t count);
  // Replaces the signal by one built from the three vectors (not a placeholder).
  void setSignalData(std::vector<double> samples, std::vector<std::uint8_t> markers,
                     std::vector<std::uint8_t> channelMarkers);
};

// `length` frames rounded up to the device's length granularity and raised to `minLength`; 0 for a
// length of 0.
std::uint64_t paddedLength(const DeviceConstants& constants, std::uint64_t length, std::uint64_t minLength);

}  // namespace orvane::sequencer
