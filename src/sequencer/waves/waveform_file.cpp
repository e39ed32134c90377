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

// Converts the terminated `text`, one value of a plain table: as a raw sample word in integer mode
// (its sample and marker bits), else as a double (marker bits 0). `line` is the 1-based data line
// for the messages.
std::pair<double, std::uint8_t> plainValue(const char* text, const Waveform::File& file, std::int32_t deviceCode,
                                           std::uint64_t line) {
  if (file.integerValues != 1) return {toDouble(text, file.path, line), 0};
  char* end = nullptr;
  errno = 0;
  const long word = std::strtol(text, &end, 0);
  if (end == text) fail(36, file.path, line);
  const long limit = hasWideWords(deviceCode) ? 0x3FFFF : 0xFFFF;
  if (errno == ERANGE || word < 0 || word > limit) fail(37, file.path, line);
  double sample = 0.0;
  std::uint8_t marker = 0;
  wordToSample(static_cast<std::uint32_t>(word), hasWideWords(deviceCode), sample, marker);
  return {sample, marker};
}

// The signal of a raw word file, made as its words come: the samples, the markers and the
// channel's marker byte.
class RawWords {
 public:
  // Room for `expected` words (0: not known), for the length the wave table pads them to when
  // the device's `constants` are given: the padding then fills room that is there, and the
  // samples are never copied into a larger vector.
  RawWords(std::uint64_t expected, const DeviceConstants* constants) {
    if (expected == 0) return;
    const std::uint64_t room = constants ? paddedLength(*constants, expected, constants->minWaveLength) : expected;
    samples_.reserve(room);
    markers_.reserve(room);
  }

  // Appends the words of `bytes` (a trailing odd byte is no word), each a 16-bit sample word.
  void append(std::string_view bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto word = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) |
                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
      double sample = 0.0;
      std::uint8_t marker = 0;
      wordToSample(word, false, sample, marker);
      samples_.push_back(sample);
      markers_.push_back(marker);
      channelMarker_ |= marker;
    }
  }

  Signal signal() && {
    return Signal(std::move(samples_), std::move(markers_), std::vector<std::uint8_t>{channelMarker_});
  }

 private:
  std::vector<double> samples_;
  std::vector<std::uint8_t> markers_;
  std::uint8_t channelMarker_ = 0;
};

// A file read at its path, opened afresh for each pass.
class FileSource final : public CsvTextSource {
 public:
  explicit FileSource(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) failedRead();
  }
  std::size_t read(char* into, std::size_t count) override {
    in_.read(into, static_cast<std::streamsize>(count));
    if (in_.bad()) failedRead();
    return static_cast<std::size_t>(in_.gcount());
  }
  bool seek(std::uint64_t offset) override {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in_);
  }

 private:
  [[noreturn]] void failedRead() const { throw CsvException(formatCompilerMessage(254, path_)); }

  std::string path_;
  std::ifstream in_;
};

// The text of a file read once, whole.
class HeldSource final : public CsvTextSource {
 public:
  explicit HeldSource(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::size_t read(char* into, std::size_t count) override {
    const std::size_t got = std::min<std::uint64_t>(count, text_->size() - at_);
    std::memcpy(into, text_->data() + at_, got);
    at_ += got;
    return got;
  }
  bool seek(std::uint64_t offset) override {
    if (offset > text_->size()) return false;
    at_ = offset;
    return true;
  }

 private:
  std::shared_ptr<const std::string> text_;
  std::uint64_t at_ = 0;
};

// The passes over the file's own text: held, or at its path.
CsvTextOpener textOf(const Waveform::File& file) {
  return [&file]() -> std::unique_ptr<CsvTextSource> {
    if (file.text) return std::make_unique<HeldSource>(file.text);
    return std::make_unique<FileSource>(file.path);
  };
}

// Whether every data line fits the layout: yes; no (the scan found one that does not); or not known
// (lines came before the time header that made them time columns, and were counted as the plain
// table they seemed then).
enum class Fit : std::uint8_t { Yes, No, Unknown };

// What the scan learns of a text file, without holding its lines.
struct CsvLayout {
  // Data lines.
  std::uint64_t lines = 0;
  // Frames the fill makes: samples of each channel.
  std::uint64_t frames = 0;
  std::uint16_t channels = 0;
  // Plain tables: values of every line.
  std::uint64_t lineValues = 0;
  Fit fit = Fit::Yes;
};

// Time-value blocks: one channel per block, a new block where a negative time follows a
// positive one. Blocks of different lengths are refused: they have no common length. A pass of
// its own over the file, which the scan found to be of this format only at its end: the lines
// before a header are data of it as well.
std::pair<std::uint64_t, std::uint64_t> timeValueBlocks(const Waveform::File& file, const CsvTextOpener& open,
                                                        std::uint64_t lines) {
  csv::TextLines in(file.path, open());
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
  if (i != lines) fail(255, file.path, i);
  for (std::uint64_t length : blockLengths) {
    if (length != blockLengths.front()) fail(35, file.path, lines);
  }
  return {blockLengths.size(), blockLengths.front()};
}

// Time columns: whether every data line holds at most the time and a value for each of `channels`
// channels. A pass of its own, for lines the scan counted before it knew them to be of this format.
bool timeColumnsFit(const Waveform::File& file, const CsvTextOpener& open, std::uint64_t lines,
                    std::uint64_t channels) {
  csv::TextLines in(file.path, open());
  struct Fields {
    bool comment = false;
    csv::FieldCount<csv::kTimeSeparators> count{};
    void begin(bool isComment) {
      comment = isComment;
      count.begin();
    }
    void text(std::string_view piece) {
      if (!comment) count.text(piece);
    }
    void end() {}
  } line;
  std::uint64_t i = 0;
  bool fit = true;
  while (in.next(line)) {
    if (line.comment) continue;
    if (line.count.count() > channels + 1) fit = false;
    ++i;
  }
  if (i != lines) fail(255, file.path, i);
  return fit;
}

// The scan pass: decides the file's format, orientation and integer mode, counts the lines, the
// channels and frames, and finds whether every line fits the layout, a piece of a line at a time.
CsvLayout scanCsvFile(Waveform::File& file, const CsvTextOpener& open) {
  csv::TextLines in(file.path, open());
  // A re-read (the file changed since) decides the layout afresh.
  file.format = Plain;
  file.orientation = 1;
  file.integerValues = 1;
  CsvLayout layout;
  std::uint64_t firstCount = 0;
  // The first data line whose count of values differs from the first line's (0: none). Every line
  // of a plain table holds as many values as the first, whichever way its channels lie.
  std::uint64_t disagrees = 0;
  std::uint64_t headerChannels = 0;
  // Time columns: the data lines before the first header that made the file of this format, and
  // the most fields of a line after it.
  std::optional<std::uint64_t> linesBeforeColumns;
  std::uint64_t mostColumns = 0;
  struct Scan {
    Waveform::File& file;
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
    // Data lines of time columns: their fields.
    csv::FieldCount<csv::kTimeSeparators> columns{};

    void begin(bool isComment) {
      comment = isComment;
      header.begin();
      headerFields.begin();
      values.begin();
      position = 0;
      hex = false;
      fractional = false;
      columns.begin();
    }
    void text(std::string_view piece) {
      if (comment) {
        header.text(piece);
        headerFields.text(piece);
        return;
      }
      if (file.format == TimeColumns) columns.text(piece);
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
  } line{file, disagrees};
  while (in.next(line)) {
    if (line.comment) {
      if (file.format == TimeValue || !line.header.found()) continue;
      if (line.headerFields.count() >= 3) {
        if (!linesBeforeColumns) linesBeforeColumns = layout.lines;
        file.format = TimeColumns;
        headerChannels = line.headerFields.count() - 1;
      } else {
        file.format = TimeValue;
      }
      continue;
    }
    if (file.format == TimeColumns) mostColumns = std::max(mostColumns, line.columns.count());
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
    file.orientation = layout.lines < firstCount ? 0 : 1;
    // Every line a channel of as many frames as values, or every line a frame.
    channels = file.orientation == 0 ? layout.lines : firstCount;
    layout.frames = file.orientation == 0 ? firstCount : layout.lines;
    layout.lineValues = firstCount;
    layout.fit = disagrees == 0 ? Fit::Yes : Fit::No;
  } else if (file.format == TimeValue) {
    std::tie(channels, layout.frames) = timeValueBlocks(file, open, layout.lines);
  } else {
    channels = headerChannels;
    layout.frames = layout.lines;
    layout.fit = *linesBeforeColumns != 0 ? Fit::Unknown : mostColumns > channels + 1 ? Fit::No : Fit::Yes;
  }
  layout.channels = checkedChannels(channels, file.path, 1);
  return layout;
}

// What a pass over the values does with them.
struct ValuePass {
  // The values are stored into the layout made for them (the fill), or only converted, so that a
  // bad one is found (a check, which makes nothing).
  bool store;
  // The refusal of a line whose count of values does not fit the layout: 35 where the scan found
  // a line that does not fit, the file's own fault; 255 where it found that every line fits, so
  // that the file reads differently since.
  std::int32_t misfit;
};

// Where a pass puts a converted value: at frame `frame` of channel `channel` of the waveform's
// layout, its marker bits ORed into the channel's marker byte; nowhere in a check.
class ValueSink {
 public:
  ValueSink(Waveform& w, bool store) : signal_(store ? &w.signal : nullptr) {}
  void put(std::uint64_t frame, std::uint64_t channel, double sample, std::uint8_t marker) {
    if (!signal_) return;
    const std::uint64_t index = frame * signal_->channels + channel;
    signal_->samples[index] = sample;
    signal_->markers[index] = marker;
    signal_->channelMarkers[channel] |= marker;
  }

 private:
  Signal* signal_;
};

// The passes over the values read the file again: one that changed since the scan no longer fits
// the layout made for it, and is refused before a value lands outside it. A line is converted as
// its values are read; the first bad value of a line ends the conversion, and is refused once the
// line's count of values is known to fit (a count that does not is refused first, as the line's
// fault).

// Hands the lines on to `line`, after refusing a data line past the layout's `count` lines
// (`index` counts the data lines taken so far) before any of its values lands outside it.
template <class Line>
struct WithinLayout {
  Line& line;
  const std::uint64_t& index;
  std::uint64_t count;
  const std::string& path;

  void begin(bool isComment) {
    if (!isComment && index >= count) fail(255, path, index + 1);
    line.begin(isComment);
  }
  void text(std::string_view piece) { line.text(piece); }
  void end() { line.end(); }
};

void plainPass(Waveform& w, const CsvLayout& layout, std::int32_t deviceCode, const CsvTextOpener& open,
               ValuePass pass) {
  const Waveform::File& file = *w.file;
  // Every line a frame of one value a channel, or every line a channel of one value a frame.
  const bool lineIsFrame = file.orientation == 1;
  ValueSink sink(w, pass.store);
  csv::TextLines in(file.path, open());
  std::uint64_t i = 0;
  csv::ValueLine values(csv::kPlainClasses, 0, layout.lineValues, [&](const std::string& text, std::uint64_t j) {
    const auto [sample, marker] = plainValue(text.c_str(), file, deviceCode, i + 1);
    if (lineIsFrame) {
      sink.put(i, j, sample, marker);
    } else {
      sink.put(j, i, sample, marker);
    }
  });
  WithinLayout<decltype(values)> checked{values, i, layout.lines, file.path};
  while (in.next(checked)) {
    if (values.comment) continue;
    if (values.fields() != layout.lineValues) fail(pass.misfit, file.path, i + 1);
    if (values.refusal()) throw *values.refusal();
    ++i;
  }
  if (i != layout.lines) fail(255, file.path, i);
}

void timeValuePass(Waveform& w, const CsvLayout& layout, const CsvTextOpener& open, ValuePass pass) {
  const Waveform::File& file = *w.file;
  ValueSink sink(w, pass.store);
  std::uint64_t channel = 0;
  std::uint64_t position = 0;
  double previous = 0.0;
  csv::TextLines in(file.path, open());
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
    // The blocks were found of equal length: one longer, or one more, is a file that changed.
    if (channel >= layout.channels || position >= layout.frames) fail(255, file.path, i + 1);
    sink.put(position, channel, toDouble(line.value().c_str(), file.path, i + 1), 0);
    ++position;
    ++i;
  }
  if (i != layout.lines) fail(255, file.path, i);
}

void timeColumnsPass(Waveform& w, const CsvLayout& layout, const CsvTextOpener& open, ValuePass pass) {
  const Waveform::File& file = *w.file;
  ValueSink sink(w, pass.store);
  csv::TextLines in(file.path, open());
  std::uint64_t k = 0;
  // The first field is the time, not stored; each later one a channel's value.
  csv::ValueLine line(csv::kTimeClasses, 1, std::uint64_t{layout.channels} + 1,
                      [&](const std::string& text, std::uint64_t channel) {
                        sink.put(k, channel, toDouble(text.c_str(), file.path, k + 1), 0);
                      });
  WithinLayout<decltype(line)> checked{line, k, layout.lines, file.path};
  while (in.next(checked)) {
    if (line.comment) continue;
    // More values than the header names would spill into the next line's samples.
    if (line.fields() > std::uint64_t{layout.channels} + 1) fail(pass.misfit, file.path, k + 1);
    if (line.refusal()) throw *line.refusal();
    ++k;
  }
  if (k != layout.lines) fail(255, file.path, k);
}

// Converts the values of every line in file order, by the file's format, and stores them where
// the pass does.
void valuePass(Waveform& w, const CsvLayout& layout, std::int32_t deviceCode, const CsvTextOpener& open,
               ValuePass pass) {
  switch (w.file->format) {
    case Plain:
      plainPass(w, layout, deviceCode, open, pass);
      break;
    case TimeValue:
      timeValuePass(w, layout, open, pass);
      break;
    default:
      timeColumnsPass(w, layout, open, pass);
      break;
  }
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

std::uint64_t heldFileLimit(const WaveformBound& largest) { return kHeldBytesPerSample * largest.frames; }

bool readsOnce(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return false;
  return !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  std::array<char, 1 << 16> block;
  while (in) {
    in.read(block.data(), block.size());
    if (in.bad()) return std::nullopt;
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > limit - bytes.size()) throw CsvException(formatCompilerMessage(256, path.string(), limit));
    bytes.append(block.data(), got);
  }
  return bytes;
}

void holdFileText(Waveform::File& file, std::uint64_t limit) {
  if (file.text || !readsOnce(file.path)) return;
  std::optional<std::string> bytes = readWholeFile(file.path, limit);
  if (!bytes) throw CsvException(formatCompilerMessage(254, file.path));
  file.text = std::make_shared<const std::string>(std::move(*bytes));
}

void readCsvWaveform(Waveform& w, std::int32_t deviceCode, const CsvReadOptions& options) {
  Waveform::File& file = fileOf(w);
  holdFileText(file, options.heldLimit);
  const CsvTextOpener open = options.open ? options.open : textOf(file);
  CsvLayout layout = scanCsvFile(file, open);
  if (layout.fit == Fit::Unknown) {
    layout.fit = timeColumnsFit(file, open, layout.lines, layout.channels) ? Fit::Yes : Fit::No;
  }
  if (layout.fit == Fit::No) {
    // The file's faults in line order: a bad value before the first line that does not fit, or
    // that line. A pass that finds neither read a file that changed since the scan.
    valuePass(w, layout, deviceCode, open, {false, 35});
    fail(255, file.path, layout.lines);
  }
  w.setChannelCount(layout.channels);
  if (options.size) options.size(w, layout.frames);
  if (options.use) {
    try {
      options.use(w, layout.frames);
    } catch (const CsvException&) {
      valuePass(w, layout, deviceCode, open, {false, 255});
      throw;
    }
  }
  storeLayout(w, layout.frames, layout.channels);
  valuePass(w, layout, deviceCode, open, {true, 255});
}

std::optional<Signal> readRawWaveFile(const std::filesystem::path& path, const DeviceConstants* constants) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The words go straight into the samples, a block at a time: the file's bytes are never held
  // whole beside them. Its size, where it tells one, sizes the samples once.
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  RawWords words(error ? 0 : bytes / 2, constants);
  std::array<char, 1 << 16> block;
  while (in) {
    in.read(block.data(), block.size());
    // Blocks are of even size: only the last can end in the odd byte that is no word.
    words.append(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  return std::move(words).signal();
}

Signal rawWaveSignal(std::string_view bytes, const DeviceConstants* constants) {
  RawWords words(bytes.size() / 2, constants);
  words.append(bytes);
  return std::move(words).signal();
}

}  // namespace orvane::sequencer
