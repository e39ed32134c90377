#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/waves/signal.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_bound.hpp"

namespace orvane::sequencer {

struct DeviceConstants;

// The readers of waveform files. A text table (".csv", ".txt") is read in passes over the file, a
// block of characters at a time (neither the file nor a line is held, nor more of a run of white
// space than kCsvHeldSpace characters, only the value being converted, so that a channel written
// as one line costs no more than as many lines): a scan that classifies the lines, recognises the
// layout (plain table, time-value blocks or time columns), counts the channels and frames, checks
// that every line fits the layout, and decides whether the values are raw sample words; then a fill
// that converts every value into the waveform's signal. A file that is not a regular file (a pipe,
// a device, standard input through a link) cannot be read twice: it is read once, whole, and every
// pass reads it from memory. A raw word file (".bin", ".wave") is a run of little-endian 16-bit
// sample words. What a caller must know: every failure of the text reader is a CsvException with a
// compiler message naming the file (and, for a value, the 1-based data line), and no sample is made
// before the file is found to fit its layout and the caller has accepted that layout.

// The text reader takes a file in blocks of this many characters.
inline constexpr std::size_t kCsvReadBlock = std::size_t{1} << 16;
// White space at the end of a block is inside its line only if a character follows it there. Up to
// this many characters of it are held meanwhile; the rest is read again from the file when one
// does, so that a run of white space costs no more memory than a run of values. A file that
// cannot be read again (a pipe) is refused when it must be.
inline constexpr std::size_t kCsvHeldSpace = 4096;
// A file that is not a regular file is held whole: at most this many bytes for each sample of the
// largest file the device takes (a double in its shortest form is at most 24 characters; the rest
// is room for separators and white space). See heldFileLimit.
inline constexpr std::uint64_t kHeldBytesPerSample = 32;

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

// Where one pass of the text reader takes a file's characters from, from its start.
class CsvTextSource {
 public:
  virtual ~CsvTextSource() = default;
  // Reads up to `count` characters into `into` from where the reading stands; fewer only at the end
  // of the text. Throws CsvException (254) when reading fails.
  virtual std::size_t read(char* into, std::size_t count) = 0;
  // Moves the reading to `offset` characters from the start; false when it cannot go there.
  virtual bool seek(std::uint64_t offset) = 0;
};
// Opens a pass over a file's text. Throws CsvException (254) when it cannot be opened.
using CsvTextOpener = std::function<std::unique_ptr<CsvTextSource>()>;

// What the caller of the text reader decides beside the file.
struct CsvReadOptions {
  // Refuses a layout the device can never hold. Its refusal stands whatever the file's values.
  CsvLayoutCheck size;
  // Refuses a layout the caller cannot use (a play without room for the file's channels), seen
  // after `size`. Its refusal stands only for a file whose values all read: they are read first,
  // without being stored, and a bad one is refused instead, being the file's own fault.
  CsvLayoutCheck use;
  // The most bytes held of a file that is not a regular file (heldFileLimit).
  std::uint64_t heldLimit = std::numeric_limits<std::uint64_t>::max();
  // Opens each pass over the file's text. None: the file's own, its held text (holdFileText) or
  // else the file at its path, opened afresh for each pass.
  CsvTextOpener open;
};

// Runs the scan and fill passes over the file of `w` for a device code (which decides the raw
// word width of integer tables) and leaves the result in `w.signal`. Throws CsvException. How a
// read ends is decided by the first row of this table that applies (a line "fits" a plain table
// when it holds as many values as the first data line, time columns when it holds at most the
// time and a value for each channel the header names):
//
// | the file                                                                | ends with              |
// |-------------------------------------------------------------------------|------------------------|
// | `w` has no file                                                         | 227                    |
// | cannot be opened, or reading it fails                                   | 254                    |
// | is not a regular file and holds more than `heldLimit` bytes             | 256                    |
// | holds no data line, or a plain table whose first line holds no value    | 36, line 1             |
// | time-value blocks (a time header of fewer than 3 fields): a time that   | 36, its line           |
// |   is not a number                                                       |                        |
// | time-value blocks of different lengths                                  | 35                     |
// | more than 65535 channels                                                | 35                     |
// | a plain table or time columns (header before or after the data) with a  |                        |
// | line that does not fit (the first line, one in the middle, or the last): |                        |
// |   - a value that does not read on a line before the first such line     | 36 or 37, its line     |
// |   - otherwise                                                           | 35                     |
// | a layout that `size` refuses                                            | its refusal (248, 249) |
// | a value that does not read (36: no number at its start; 37: out of      | 36 or 37, its line     |
// |   range: a double overflow, or a raw word that is negative, beyond 32   |                        |
// |   bits or wider than the device's)                                      |                        |
// | a layout that `use` refuses                                             | its refusal (230, 231) |
// | reads differently in a later pass than in the scan: a line more or      | 255                    |
// |   less, a line that no longer fits, white space read again that is      |                        |
// |   short or no longer white space, a return to where the reading stood   |                        |
// |   that fails (it changed while being read, or cannot be read again)     |                        |
// | otherwise                                                               | read                   |
//
// Every row above "a value that does not read" refuses the file before any sample is made; so does
// that row where `use` refuses the layout. Past them the fill makes the layout's samples, zeros,
// and converts the values into it line by line: a refusal there leaves the layout zero-filled
// except for the values converted so far.
void readCsvWaveform(Waveform& w, std::int32_t deviceCode, const CsvReadOptions& options = {});

// The most bytes held of a file that is not a regular file, for a device whose largest file
// (of one channel) is `largest`: kHeldBytesPerSample for each of its samples.
std::uint64_t heldFileLimit(const WaveformBound& largest);

// Whether the file at `path` is one that cannot be read twice and is read once, whole: it exists
// and is neither a regular file nor a folder.
bool readsOnce(const std::filesystem::path& path);

// The bytes of the file at `path`, read once, whole; empty when it cannot be opened or reading it
// fails. Throws CsvException 256 when it holds more than `limit` bytes (no more is read).
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::uint64_t limit);

// Holds the text of `file` in `file.text` (readWholeFile) when the file reads once (readsOnce)
// and is not held yet; nothing otherwise. Throws CsvException: 254 when it cannot be opened or
// reading it fails, 256 when it is longer than `limit` bytes.
void holdFileText(Waveform::File& file, std::uint64_t limit);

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
// The same signal of raw words read already (from a file that reads once).
Signal rawWaveSignal(std::string_view bytes, const DeviceConstants* constants = nullptr);

}  // namespace orvane::sequencer
