#include "sequencer/waves/waveform_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/c_locale.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/csv_lines.hpp"
#include "sequencer/waves/raw_wave.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {
namespace {

constexpr std::uint64_t kMaxChannels = 65535;

enum Format : std::int32_t { Plain = 0, TimeValue = 1, TimeColumns = 2 };

[[noreturn]] void fail(std::int32_t code, const std::string& path, std::uint64_t line) {
  throw CsvException(formatCsvMessage(code, path, line));
}

Waveform::File& fileOf(Waveform& w) {
  if (!w.file) throw CsvException(formatCompilerMessage(227, w.name));
  return *w.file;
}

// The standard text-to-double conversion of the terminated `text` in the "C" locale, so that a
// host program's number locale (a decimal comma) cannot read "0.5" as 0; only an overflow is out
// of range (an underflow gives the nearest representable value, as the conversion itself does).
double toDouble(const char* text, const std::string& path, std::uint64_t line) {
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(text, &end, cLocale());
  if (end == text) fail(36, path, line);
  if (errno == ERANGE && std::isinf(value)) fail(37, path, line);
  return value;
}

// Raw sample word to sample and marker bits: 16-bit words keep their sample in the upper bits,
// 18-bit words above their two marker bits.
void wordToSample(std::uint32_t word, bool wide, double& sample, std::uint8_t& marker) {
  sample = wide ? rawWideSampleToDouble(word) : rawSampleToDouble(static_cast<std::uint16_t>(word));
  marker = rawSampleMarkerBits(word);
}

bool hasWideWords(std::int32_t deviceCode) { return rawWordBits(deviceCode) > 16; }

std::uint16_t checkedChannels(std::uint64_t count, const std::string& path, std::uint64_t line) {
  if (count > kMaxChannels) fail(35, path, line);
  return static_cast<std::uint16_t>(count);
}

// Zero samples and markers for `frames` frames of `channels` channels, in storage made once for
// the length the wave table pads the waveform to (the padding then copies nothing).
void storeLayout(Waveform& w, std::uint64_t frames, std::uint16_t channels) {
  const std::uint64_t values = frames * channels;
  const std::uint64_t room = w.paddedLength(frames) * channels;
  std::vector<double> samples;
  std::vector<std::uint8_t> markers;
  samples.reserve(room);
  markers.reserve(room);
  samples.resize(values, 0.0);
  markers.resize(values, 0);
  w.setSignalData(std::move(samples), std::move(markers), std::vector<std::uint8_t>(channels, 0));
  w.signal.channels = channels;
}

void storeTimed(Waveform& w, std::uint64_t index, double value) {
  w.signal.samples[index] = value;
  w.signal.markers[index] = 0;
}

// Converts the terminated `text`, one value of a plain table (as a raw sample word in integer mode,
// else as a double), and stores it at sample `sample` of channel `channel`, ORing its marker bits
// into the channel's marker byte. `line` is the 1-based data line for the messages.
void storeCell(const char* text, Waveform& w, std::int32_t deviceCode, std::uint64_t sample, std::uint64_t channel,
               std::uint64_t line) {
  const Waveform::File& file = fileOf(w);
  Signal& s = w.signal;
  const std::uint64_t index = sample * s.channels + channel;
  double value = 0.0;
  std::uint8_t marker = 0;
  if (file.integerValues == 1) {
    char* end = nullptr;
    errno = 0;
    const long word = std::strtol(text, &end, 0);
    if (end == text) fail(36, file.path, line);
    const long limit = hasWideWords(deviceCode) ? 0x3FFFF : 0xFFFF;
    if (errno == ERANGE || word < 0 || word > limit) fail(37, file.path, line);
    wordToSample(static_cast<std::uint32_t>(word), hasWideWords(deviceCode), value, marker);
  } else {
    value = toDouble(text, file.path, line);
  }
  s.samples[index] = value;
  s.markers[index] = marker;
  s.channelMarkers[channel] |= marker;
}

// What the scan learns of a text file, without holding its lines: the layout's size.
struct CsvLayout {
  // Data lines.
  std::uint64_t lines = 0;
  // Frames the fill makes: samples of each channel.
  std::uint64_t frames = 0;
};

// Time-value blocks: one channel per block, a new block where a negative time follows a
// positive one. Blocks of different lengths are refused: they have no common length. A pass of
// its own over the file, which the scan found to be of this format only at its end: the lines
// before a header are data of it as well.
std::pair<std::uint64_t, std::uint64_t> timeValueBlocks(const Waveform::File& file, std::uint64_t lines) {
  csv::TextLines in(file.path);
  std::vector<std::uint64_t> blockLengths{0};
  double previous = 0.0;
  std::uint64_t i = 0;
  csv::TimeAndValue line(false);
  while (in.next(line)) {
    if (line.comment) continue;
    const double time = toDouble(line.time().c_str(), file.path, i + 1);
    if (i > 0 && time < 0.0 && previous > 0.0) {
      if (blockLengths.size() == kMaxChannels) fail(35, file.path, i + 1);
      blockLengths.push_back(0);
    }
    previous = time;
    ++blockLengths.back();
    ++i;
  }
  if (i != lines) fail(35, file.path, i);
  for (std::uint64_t length : blockLengths) {
    if (length != blockLengths.front()) fail(35, file.path, lines);
  }
  return {blockLengths.size(), blockLengths.front()};
}

// The scan pass: decides the file's format, orientation and integer mode and the waveform's channel
// count, and counts the lines and frames, a piece of a line at a time.
CsvLayout scanCsvFile(Waveform& w) {
  Waveform::File& file = fileOf(w);
  csv::TextLines in(file.path);
  // A re-read (the file changed since) decides the layout afresh.
  file.format = Plain;
  file.orientation = 1;
  file.integerValues = 1;
  CsvLayout layout;
  std::uint64_t firstCount = 0;
  // The first data line whose count of values differs from the first line's (0: none). Every line
  // of a plain table holds as many values as the first, whichever way its channels lie; a file
  // whose lines disagree fits no layout and is refused here, before its samples are made, unless a
  // time header found later makes it a file of another format.
  std::uint64_t disagrees = 0;
  std::uint64_t headerChannels = 0;
  struct Scan {
    Waveform::File& file;
    CsvLayout& layout;
    const std::uint64_t& disagrees;
    bool comment = false;
    // Comment lines: a time header, and its fields.
    csv::Contains header{"% Time (s)"};
    csv::FieldCount<csv::kTimeSeparators> headerFields{};
    // Data lines of a plain table: their values (until a line disagrees with the first), and
    // whether the data text starts with "0x" or holds a '.' or an 'e' (integer mode).
    csv::FieldCount<csv::kPlainSeparators> values{};
    std::size_t position = 0;
    bool hex = false;
    bool fractional = false;

    void begin(bool isComment) {
      comment = isComment;
      header.begin();
      headerFields.begin();
      values.begin();
      position = 0;
      hex = false;
      fractional = false;
    }
    void text(std::string_view piece) {
      if (comment) {
        header.text(piece);
        headerFields.text(piece);
        return;
      }
      if (file.format != Plain) return;
      if (disagrees == 0) values.text(piece);
      // Once a value is fractional the file is, and the rest of it need not be looked at.
      if (file.integerValues != 1) return;
      for (char c : piece) {
        hex = position == 0 ? c == '0' : position == 1 ? hex && c == 'x' : hex;
        ++position;
        if (c == '.' || c == 'e') fractional = true;
      }
    }
    void end() {}
  } line{file, layout, disagrees};
  while (in.next(line)) {
    if (line.comment) {
      if (file.format == TimeValue || !line.header.found()) continue;
      if (line.headerFields.count() >= 3) {
        file.format = TimeColumns;
        headerChannels = line.headerFields.count() - 1;
      } else {
        file.format = TimeValue;
      }
      continue;
    }
    if (file.format == Plain) {
      if (layout.lines == 0) {
        firstCount = line.values.count();
      } else if (disagrees == 0 && line.values.count() != firstCount) {
        disagrees = layout.lines + 1;
      }
      const bool startsHex = line.hex && line.position >= 2;
      if (file.integerValues == 1 && !startsHex && line.fractional) file.integerValues = 0;
    }
    ++layout.lines;
  }
  if (layout.lines == 0) fail(36, file.path, 1);

  std::uint64_t channels = 0;
  if (file.format == Plain) {
    if (firstCount == 0) fail(36, file.path, 1);
    if (disagrees != 0) fail(35, file.path, disagrees);
    file.orientation = layout.lines < firstCount ? 0 : 1;
    // Every line a channel of as many frames as values, or every line a frame.
    channels = file.orientation == 0 ? layout.lines : firstCount;
    layout.frames = file.orientation == 0 ? firstCount : layout.lines;
  } else if (file.format == TimeValue) {
    std::tie(channels, layout.frames) = timeValueBlocks(file, layout.lines);
  } else {
    channels = headerChannels;
    layout.frames = layout.lines;
  }
  w.setChannelCount(checkedChannels(channels, file.path, 1));
  return layout;
}

// The fill passes read the file again; one that changed since the scan no longer fits the layout
// made for it, and is refused before a value lands outside it. A line is converted as its values
// are read; the first bad value of a line ends the conversion, and is refused once the line's
// count of values is known to fit (a count that does not is refused first, as the line's fault).

// Hands the lines on to `line`, after refusing a data line past the layout's `count` lines
// (`index` counts the data lines taken so far) before any of its values lands outside it.
template <class Line>
struct WithinLayout {
  Line& line;
  const std::uint64_t& index;
  std::uint64_t count;
  const std::string& path;

  void begin(bool isComment) {
    if (!isComment && index >= count) fail(35, path, index + 1);
    line.begin(isComment);
  }
  void text(std::string_view piece) { line.text(piece); }
  void end() { line.end(); }
};


void fillPlain(Waveform& w, const CsvLayout& layout, std::int32_t deviceCode) {
  const Waveform::File& file = *w.file;
  const std::uint16_t channels = w.signal.channels;
  storeLayout(w, layout.frames, channels);
  // Every line a frame of one value a channel, or every line a channel of one value a frame.
  const bool lineIsFrame = file.orientation == 1;
  const std::uint64_t lineCount = lineIsFrame ? layout.frames : channels;
  const std::uint64_t valuesPerLine = lineIsFrame ? channels : layout.frames;
  csv::TextLines in(file.path);
  std::uint64_t i = 0;
  csv::ValueLine values(csv::kPlainClasses, 0, valuesPerLine, [&](const std::string& value, std::uint64_t j) {
    if (lineIsFrame) {
      storeCell(value.c_str(), w, deviceCode, i, j, i + 1);
    } else {
      storeCell(value.c_str(), w, deviceCode, j, i, i + 1);
    }
  });
  WithinLayout<decltype(values)> checked{values, i, lineCount, file.path};
  while (in.next(checked)) {
    if (values.comment) continue;
    if (values.fields() != valuesPerLine) fail(35, file.path, i + 1);
    if (values.refusal()) throw *values.refusal();
    ++i;
  }
  if (i != lineCount) fail(35, file.path, i);
}

void fillTimeValue(Waveform& w, const CsvLayout& layout) {
  const Waveform::File& file = *w.file;
  const std::uint16_t channels = w.signal.channels;
  storeLayout(w, layout.frames, channels);
  std::uint64_t channel = 0;
  std::uint64_t position = 0;
  double previous = 0.0;
  csv::TextLines in(file.path);
  std::uint64_t i = 0;
  csv::TimeAndValue line;
  while (in.next(line)) {
    if (line.comment) continue;
    const double time = toDouble(line.time().c_str(), file.path, i + 1);
    if (i > 0 && time < 0.0 && previous > 0.0) {
      ++channel;
      position = 0;
    }
    previous = time;
    if (channel >= channels || position >= layout.frames) fail(35, file.path, i + 1);
    storeTimed(w, position * channels + channel, toDouble(line.value().c_str(), file.path, i + 1));
    ++position;
    ++i;
  }
  if (i != layout.lines) fail(35, file.path, i);
}

void fillTimeColumns(Waveform& w, const CsvLayout& layout) {
  const Waveform::File& file = *w.file;
  const std::uint16_t channels = w.signal.channels;
  storeLayout(w, layout.frames, channels);
  csv::TextLines in(file.path);
  std::uint64_t k = 0;
  // The first field is the time, not stored; each later one a channel's value.
  csv::ValueLine line(csv::kTimeClasses, 1, std::uint64_t{channels} + 1,
                      [&](const std::string& text, std::uint64_t channel) {
                        storeTimed(w, k * channels + channel, toDouble(text.c_str(), file.path, k + 1));
                      });
  WithinLayout<decltype(line)> checked{line, k, layout.frames, file.path};
  while (in.next(checked)) {
    if (line.comment) continue;
    // More values than the header names would spill into the next line's samples.
    if (line.fields() > std::uint64_t{channels} + 1) fail(35, file.path, k + 1);
    if (line.refusal()) throw *line.refusal();
    ++k;
  }
  if (k != layout.frames) fail(35, file.path, k);
}
}  // namespace

WaveformFileKind waveformFileKind(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".csv" || extension == ".txt") return WaveformFileKind::Text;
  if (extension == ".bin" || extension == ".wave") return WaveformFileKind::Raw;
  if (extension == ".bin16" || extension == ".wave16") return WaveformFileKind::UnsupportedRaw;
  return WaveformFileKind::Other;
}

std::string formatCsvMessage(std::int32_t code, const std::string& path, std::uint64_t line) {
  std::string text = getCompilerMessage(code);
  auto replace = [&text](std::string_view placeholder, const std::string& value) {
    for (std::size_t pos = text.find(placeholder); pos != std::string::npos;
         pos = text.find(placeholder, pos + value.size())) {
      text.replace(pos, placeholder.size(), value);
    }
  };
  replace("%1%", path);
  replace("%2%", std::to_string(line));
  return text;
}

std::uint32_t rawWordBits(std::int32_t deviceCode) { return deviceCode == 1 || deviceCode == 4 ? 16 : 18; }

void readCsvWaveform(Waveform& w, std::int32_t deviceCode, const CsvLayoutCheck& check) {
  fileOf(w);
  const CsvLayout layout = scanCsvFile(w);
  if (check) check(w, layout.frames);
  switch (w.file->format) {
    case Plain:
      fillPlain(w, layout, deviceCode);
      break;
    case TimeValue:
      fillTimeValue(w, layout);
      break;
    default:
      fillTimeColumns(w, layout);
      break;
  }
}

std::optional<Signal> readRawWaveFile(const std::filesystem::path& path, const DeviceConstants* constants) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<double> samples;
  std::vector<std::uint8_t> markers;
  // The words go straight into the samples, a block at a time: the file's bytes are never held
  // whole beside them. Its size, where it tells one, sizes the samples once, for the length the
  // wave table pads them to: the padding then fills room that is there, and the samples are
  // never copied into a larger vector.
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (!error) {
    const std::uint64_t words = bytes / 2;
    const std::uint64_t room = constants ? paddedLength(*constants, words, constants->minWaveLength) : words;
    samples.reserve(room);
    markers.reserve(room);
  }
  std::uint8_t channelMarker = 0;
  std::array<char, 1 << 16> block;
  while (in) {
    in.read(block.data(), block.size());
    // Blocks are of even size: only the last can end in the odd byte that is no word.
    const auto got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i + 1 < got; i += 2) {
      const auto word = static_cast<std::uint32_t>(static_cast<std::uint8_t>(block[i])) |
                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(block[i + 1])) << 8;
      double sample = 0.0;
      std::uint8_t marker = 0;
      wordToSample(word, false, sample, marker);
      samples.push_back(sample);
      markers.push_back(marker);
      channelMarker |= marker;
    }
  }
  return Signal(std::move(samples), std::move(markers), std::vector<std::uint8_t>{channelMarker});
}

}  // namespace orvane::sequencer
