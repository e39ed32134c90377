#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/waves/signal.hpp"

namespace orvane::sequencer {

class Waveform;
struct DeviceConstants;

// The readers of waveform files. A text table (".csv", ".txt") is read in two passes over the
// file, a block of characters at a time (neither the file nor a line is held, nor more of a run of
// white space than kCsvHeldSpace characters, only the value being converted, so that a channel
// written as one line costs no more than as many lines): a scan that classifies the lines,
// recognises the layout (plain table, time-value blocks or time columns), counts the channels
// and frames, checks that the lines of a plain table agree on their count of values, and decides
// whether the values are raw sample words; then a fill that converts every value into the
// waveform's signal. A raw word file (".bin", ".wave") is a run of little-endian 16-bit sample
// words. What a caller must know: every failure of the text reader is a CsvException with a
// compiler message naming the file (and, for a value, the 1-based data line); a failed fill leaves
// the layout zero-filled except for the values converted so far.

// The text reader takes a file in blocks of this many characters.
inline constexpr std::size_t kCsvReadBlock = std::size_t{1} << 16;
// White space at the end of a block is inside its line only if a character follows it there. Up to
// this many characters of it are held meanwhile; the rest is read again from the file when one
// does, so that a run of white space costs no more memory than a run of values. A file that
// cannot be read again (a pipe) is refused when it must be.
inline constexpr std::size_t kCsvHeldSpace = 4096;

// How the facade handles a waveform file, decided by its extension (case-sensitive).
enum class WaveformFileKind : std::int32_t {
  // ".csv", ".txt": read lazily by readCsvWaveform.
  Text,
  // ".bin", ".wave": read at once by readRawWaveFile.
  Raw,
  // ".bin16", ".wave16": a sample format not read yet (a warning).
  UnsupportedRaw,
  // Anything else: ignored.
  Other,
};
WaveformFileKind waveformFileKind(const std::filesystem::path& path);

// Sees the layout a scan found (the waveform with its channel count set, and the frames its
// data lines make) before any sample is made, and throws CsvException to refuse it.
using CsvLayoutCheck = std::function<void(const Waveform& w, std::uint64_t frames)>;

// Runs the scan and fill passes over the file of `w` for a device code (which decides the raw
// word width of integer tables) and leaves the result in `w.signal`. Throws CsvException: 227
// when `w` has no file; 254 when the file cannot be opened or reading it fails; 255 when a part of
// it read again does not read as it did (it changed, or cannot be read again); 36 when it holds no
// data line; 35 for lines of a plain table that disagree on their count of values (refused by the
// scan, before any sample is made), a time-column line of more values than its header names,
// unequal time-value blocks, more than 65535 channels, or a file that changed between the passes;
// 36 and 37 for values: 36 when a value does not start with a number, 37 when it is out of range
// (a double overflow, or a raw word that is negative, beyond 32 bits or wider than the device's);
// whatever `check` throws for the layout.
void readCsvWaveform(Waveform& w, std::int32_t deviceCode, const CsvLayoutCheck& check = {});

// The width of a raw sample word of the device with `deviceCode`, the one thing of the device
// that the reading of a file depends on: 16 bits for codes 1 and 4, else 18.
std::uint32_t rawWordBits(std::int32_t deviceCode);

// Message `code` with "%1%" replaced by `path` and "%2%" by `line`.
std::string formatCsvMessage(std::int32_t code, const std::string& path, std::uint64_t line);

// The one-channel signal of a raw word file: consecutive little-endian 16-bit words (a trailing
// odd byte is no word), each a 16-bit sample word whatever the device. Empty when the file
// cannot be opened. With the device's `constants`, the samples are held in storage made for the
// length the wave table pads them to.
std::optional<Signal> readRawWaveFile(const std::filesystem::path& path, const DeviceConstants* constants = nullptr);

}  // namespace orvane::sequencer
