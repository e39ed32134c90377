#include "sequencer/waves/waveform_file.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/raw_wave.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {
namespace {

constexpr std::string_view kPlainSeparators = ",; \t";
constexpr std::string_view kTimeSeparators = ",;\t";
constexpr std::uint64_t kMaxChannels = 65535;

enum Format : std::int32_t { Plain = 0, TimeValue = 1, TimeColumns = 2 };

[[noreturn]] void fail(std::int32_t code, const std::string& path, std::uint64_t line) {
  throw CsvException(formatCsvMessage(code, path, line));
}

Waveform::File& fileOf(Waveform& w) {
  if (!w.file) throw CsvException(formatCompilerMessage(227, w.name));
  return *w.file;
}

// `text` as a terminated string for the standard conversions: a value's text is short, and is
// copied onto the stack rather than into memory allocated for every value of a file.
class Terminated {
 public:
  explicit Terminated(std::string_view text) {
    if (text.size() < kShort) {
      text.copy(shortText_, text.size());
      shortText_[text.size()] = '\0';
      text_ = shortText_;
    } else {
      longText_.assign(text);
      text_ = longText_.c_str();
    }
  }
  const char* c_str() const { return text_; }

 private:
  static constexpr std::size_t kShort = 64;
  char shortText_[kShort];
  std::string longText_;
  const char* text_;
};

// The standard text-to-double conversion; only an overflow is out of range (an underflow gives
// the nearest representable value, as the conversion itself does).
double toDouble(std::string_view text, const std::string& path, std::uint64_t line) {
  const Terminated copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) fail(36, path, line);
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

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A set of separator characters, looked up by table.
class Separators {
 public:
  explicit Separators(std::string_view chars) {
    for (char c : chars) table_[static_cast<unsigned char>(c)] = true;
  }
  bool operator()(char c) const { return table_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> table_{};
};

const Separators& plainSeparators() {
  static const Separators separators(kPlainSeparators);
  return separators;
}
const Separators& timeSeparators() {
  static const Separators separators(kTimeSeparators);
  return separators;
}

// The lines of a text file, read a block at a time: a line is never held, only handed over a
// character at a time. Each line is trimmed of white space at both ends; empty lines are passed
// over. A line whose first character is '%' is a comment line, handed over whole; of a data line
// only its data text is, the characters before its first '%' (an inline comment). Trailing white
// space is held back until a character follows it on the line, so that none is handed over at the
// end of a line: the characters handed over are those of the trimmed line.
class TextLines {
 public:
  explicit TextLines(const std::string& path) : in_(path, std::ios::binary) {}

  bool opened() const { return static_cast<bool>(in_); }
  // Whether reading failed (rather than ended).
  bool failed() const { return failed_; }
  // Hands the next non-empty line to `handler`: begin(comment), then ch(c) for each character,
  // then end(). False at the end of the file.
  template <class Handler>
  bool next(Handler& handler) {
    int c = get();
    while (c != kEnd && (c == '\n' || isSpace(static_cast<char>(c)))) c = get();
    if (c == kEnd) return false;
    const bool comment = c == '%';
    handler.begin(comment);
    bool cut = false;
    for (; c != kEnd && c != '\n'; c = get()) {
      const char ch = static_cast<char>(c);
      if (cut) continue;
      if (isSpace(ch)) {
        pending_.push_back(ch);
        continue;
      }
      for (char held : pending_) handler.ch(held);
      pending_.clear();
      if (!comment && ch == '%') {
        cut = true;
        continue;
      }
      handler.ch(ch);
    }
    // White space before an inline comment is data text; at the end of a line it is trimmed.
    pending_.clear();
    handler.end();
    return true;
  }

 private:
  static constexpr int kEnd = -1;

  int get() {
    if (pos_ == end_) {
      if (!in_) return kEnd;
      in_.read(block_.data(), static_cast<std::streamsize>(block_.size()));
      end_ = static_cast<std::size_t>(in_.gcount());
      pos_ = 0;
      if (in_.bad()) failed_ = true;
      if (end_ == 0) return kEnd;
    }
    return static_cast<unsigned char>(block_[pos_++]);
  }

  std::ifstream in_;
  std::array<char, 1 << 16> block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
  std::string pending_;
};

// Hands each part of a line between runs of separators (never an empty part) to `onPart`; only
// the part being read is held.
template <class OnPart>
class Parts {
 public:
  Parts(const Separators& separators, OnPart onPart) : separators_(separators), onPart_(std::move(onPart)) {}

  void ch(char c) {
    if (!separators_(c)) {
      part_.push_back(c);
    } else if (!part_.empty()) {
      onPart_(std::string_view(part_));
      part_.clear();
    }
  }
  void end() {
    if (!part_.empty()) onPart_(std::string_view(part_));
    part_.clear();
  }

 private:
  const Separators& separators_;
  OnPart onPart_;
  std::string part_;
};

// Counts the parts of a line between runs of separators without holding any.
class PartCount {
 public:
  explicit PartCount(const Separators& separators) : separators_(separators) {}

  void begin() {
    count_ = 0;
    inPart_ = false;
  }
  void ch(char c) {
    if (separators_(c)) {
      inPart_ = false;
    } else if (!inPart_) {
      inPart_ = true;
      ++count_;
    }
  }
  std::uint64_t count() const { return count_; }

 private:
  const Separators& separators_;
  std::uint64_t count_ = 0;
  bool inPart_ = false;
};

// Whether a line holds `pattern`, seen a character at a time.
class Contains {
 public:
  explicit Contains(std::string_view pattern) : pattern_(pattern), fallback_(pattern.size() + 1, 0) {
    // The longest proper border of each prefix of the pattern: where a match resumes after a
    // mismatch.
    for (std::size_t i = 1, k = 0; i < pattern_.size(); ++i) {
      while (k > 0 && pattern_[i] != pattern_[k]) k = fallback_[k];
      if (pattern_[i] == pattern_[k]) ++k;
      fallback_[i + 1] = k;
    }
  }

  void begin() {
    matched_ = 0;
    found_ = false;
  }
  void ch(char c) {
    if (found_) return;
    while (matched_ > 0 && c != pattern_[matched_]) matched_ = fallback_[matched_];
    if (c == pattern_[matched_]) ++matched_;
    if (matched_ == pattern_.size()) found_ = true;
  }
  bool found() const { return found_; }

 private:
  std::string_view pattern_;
  std::vector<std::size_t> fallback_;
  std::size_t matched_ = 0;
  bool found_ = false;
};

// The number at the start of a text as the text-to-double conversion reads it: the first word of
// the text after leading white space. The conversion stops at white space, at ',' and at ';'
// anyway, so only that word is held, not the text the number is taken from.
class NumberWord {
 public:
  void begin() {
    word_.clear();
    started_ = false;
    done_ = false;
  }
  void ch(char c) {
    if (done_) return;
    if (isSpace(c)) {
      done_ = started_;
      return;
    }
    if (c == ',' || c == ';') {
      done_ = true;
      return;
    }
    started_ = true;
    word_.push_back(c);
  }
  std::string_view text() const { return word_; }

 private:
  std::string word_;
  bool started_ = false;
  bool done_ = false;
};

// The time of a time-value line (the text before its first time separator) and its value (the text
// after it, trimmed; the whole line when it has none), each as the number word it starts with.
class TimeAndValue {
 public:
  void begin(bool isComment) {
    comment = isComment;
    time_.begin();
    value_.begin();
    separated_ = false;
  }
  void ch(char c) {
    if (separated_) {
      value_.ch(c);
    } else if (timeSeparators()(c)) {
      separated_ = true;
    } else {
      time_.ch(c);
    }
  }
  void end() {}

  std::string_view time() const { return time_.text(); }
  std::string_view value() const { return separated_ ? value_.text() : time_.text(); }

  // The line is a comment line, to be passed over.
  bool comment = false;

 private:
  NumberWord time_;
  NumberWord value_;
  bool separated_ = false;
};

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
  TextLines in(file.path);
  if (!in.opened()) fail(36, file.path, 1);
  std::vector<std::uint64_t> blockLengths{0};
  double previous = 0.0;
  std::uint64_t i = 0;
  TimeAndValue line;
  while (in.next(line)) {
    if (line.comment) continue;
    const double time = toDouble(line.time(), file.path, i + 1);
    if (i > 0 && time < 0.0 && previous > 0.0) {
      if (blockLengths.size() == kMaxChannels) fail(35, file.path, i + 1);
      blockLengths.push_back(0);
    }
    previous = time;
    ++blockLengths.back();
    ++i;
  }
  if (in.failed() || i != lines) fail(35, file.path, i);
  for (std::uint64_t length : blockLengths) {
    if (length != blockLengths.front()) fail(35, file.path, lines);
  }
  return {blockLengths.size(), blockLengths.front()};
}

// The scan pass: decides the file's format, orientation and integer mode and the waveform's
// channel count, and counts the lines and frames, a character at a time.
CsvLayout scanCsvFile(Waveform& w) {
  Waveform::File& file = fileOf(w);
  TextLines in(file.path);
  if (!in.opened()) fail(36, file.path, 1);
  // A re-read (the file changed since) decides the layout afresh.
  file.format = Plain;
  file.orientation = 1;
  file.integerValues = 1;
  CsvLayout layout;
  std::uint64_t firstCount = 0;
  std::uint64_t headerChannels = 0;
  struct Scan {
    Waveform::File& file;
    CsvLayout& layout;
    bool comment = false;
    // Comment lines: a time header, and its parts.
    Contains header{"% Time (s)"};
    PartCount headerParts{timeSeparators()};
    // Data lines of a plain table: the values of the first, and whether the data text starts
    // with "0x" or holds a '.' or an 'e' (integer mode).
    PartCount values{plainSeparators()};
    std::size_t position = 0;
    bool hex = false;
    bool fractional = false;

    void begin(bool isComment) {
      comment = isComment;
      header.begin();
      headerParts.begin();
      values.begin();
      position = 0;
      hex = false;
      fractional = false;
    }
    void ch(char c) {
      if (comment) {
        header.ch(c);
        headerParts.ch(c);
        return;
      }
      if (file.format != Plain) return;
      if (layout.lines == 0) values.ch(c);
      hex = position == 0 ? c == '0' : position == 1 ? hex && c == 'x' : hex;
      ++position;
      if (c == '.' || c == 'e') fractional = true;
    }
    void end() {}
  } line{file, layout};
  while (in.next(line)) {
    if (line.comment) {
      if (file.format == TimeValue || !line.header.found()) continue;
      if (line.headerParts.count() >= 3) {
        file.format = TimeColumns;
        headerChannels = line.headerParts.count() - 1;
      } else {
        file.format = TimeValue;
      }
      continue;
    }
    if (file.format == Plain) {
      if (layout.lines == 0) firstCount = line.values.count();
      const bool startsHex = line.hex && line.position >= 2;
      if (file.integerValues == 1 && !startsHex && line.fractional) file.integerValues = 0;
    }
    ++layout.lines;
  }
  if (in.failed() || layout.lines == 0) fail(36, file.path, layout.lines + 1);

  std::uint64_t channels = 0;
  if (file.format == Plain) {
    if (firstCount == 0) fail(36, file.path, 1);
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
  void ch(char c) { line.ch(c); }
  void end() { line.end(); }
};

// A data line of a plain table: `expected` values, the j-th handed to `store` with its text.
template <class Store>
class PlainLine {
 public:
  PlainLine(std::uint64_t expected, Store store)
      : expected_(expected), store_(std::move(store)), parts_(plainSeparators(), [this](std::string_view value) {
          if (!refusal_ && count_ < expected_) {
            try {
              store_(value, count_);
            } catch (const CsvException& e) {
              refusal_ = e;
            }
          }
          ++count_;
        }) {}

  void begin(bool isComment) {
    comment = isComment;
    count_ = 0;
    refusal_.reset();
  }
  void ch(char c) {
    if (!comment) parts_.ch(c);
  }
  void end() {
    if (!comment) parts_.end();
  }
  bool countFits() const { return count_ == expected_; }
  const std::optional<CsvException>& refusal() const { return refusal_; }

  bool comment = false;

 private:
  std::uint64_t expected_;
  Store store_;
  std::uint64_t count_ = 0;
  std::optional<CsvException> refusal_;
  Parts<std::function<void(std::string_view)>> parts_;
};

void fillPlain(Waveform& w, const CsvLayout& layout, std::int32_t deviceCode) {
  const Waveform::File& file = *w.file;
  const std::uint16_t channels = w.signal.channels;
  storeLayout(w, layout.frames, channels);
  // Every line a frame of one value a channel, or every line a channel of one value a frame.
  const bool lineIsFrame = file.orientation == 1;
  const std::uint64_t lineCount = lineIsFrame ? layout.frames : channels;
  const std::uint64_t valuesPerLine = lineIsFrame ? channels : layout.frames;
  TextLines in(file.path);
  std::uint64_t i = 0;
  PlainLine values(valuesPerLine, [&](std::string_view value, std::uint64_t j) {
    if (lineIsFrame) {
      parseCsvCell(value, w, deviceCode, i, j, i + 1);
    } else {
      parseCsvCell(value, w, deviceCode, j, i, i + 1);
    }
  });
  WithinLayout<decltype(values)> checked{values, i, lineCount, file.path};
  while (in.next(checked)) {
    if (values.comment) continue;
    if (!values.countFits()) fail(35, file.path, i + 1);
    if (values.refusal()) throw *values.refusal();
    ++i;
  }
  if (in.failed() || i != lineCount) fail(35, file.path, i);
}

void fillTimeValue(Waveform& w, const CsvLayout& layout) {
  const Waveform::File& file = *w.file;
  const std::uint16_t channels = w.signal.channels;
  storeLayout(w, layout.frames, channels);
  std::uint64_t channel = 0;
  std::uint64_t position = 0;
  double previous = 0.0;
  TextLines in(file.path);
  std::uint64_t i = 0;
  TimeAndValue line;
  while (in.next(line)) {
    if (line.comment) continue;
    const double time = toDouble(line.time(), file.path, i + 1);
    if (i > 0 && time < 0.0 && previous > 0.0) {
      ++channel;
      position = 0;
    }
    previous = time;
    if (channel >= channels || position >= layout.frames) fail(35, file.path, i + 1);
    storeTimed(w, position * channels + channel, toDouble(line.value(), file.path, i + 1));
    ++position;
    ++i;
  }
  if (in.failed() || i != layout.lines) fail(35, file.path, i);
}

// A data line of a time-columns file: its parts between time separators, the first the time
// (ignored) and each later one a channel's value, as the number word it starts with.
class TimeColumnsLine {
 public:
  // `store` takes a channel's value text.
  TimeColumnsLine(const Separators& separators, std::uint64_t channels,
                  std::function<void(std::uint64_t, std::string_view)> store)
      : separators_(separators), channels_(channels), store_(std::move(store)) {}

  void begin(bool isComment) {
    comment = isComment;
    parts_ = 0;
    inPart_ = false;
    refusal_.reset();
  }
  void ch(char c) {
    if (comment) return;
    if (separators_(c)) {
      closePart();
      return;
    }
    if (!inPart_) {
      inPart_ = true;
      ++parts_;
      word_.begin();
    }
    word_.ch(c);
  }
  void end() {
    if (!comment) closePart();
  }
  std::uint64_t parts() const { return parts_; }
  const std::optional<CsvException>& refusal() const { return refusal_; }

  bool comment = false;

 private:
  void closePart() {
    if (!inPart_) return;
    inPart_ = false;
    // The first field is the time; fields past the channels make the line's count wrong.
    if (parts_ < 2 || parts_ - 1 > channels_ || refusal_) return;
    try {
      store_(parts_ - 2, word_.text());
    } catch (const CsvException& e) {
      refusal_ = e;
    }
  }

  const Separators& separators_;
  std::uint64_t channels_;
  std::uint64_t parts_ = 0;
  bool inPart_ = false;
  NumberWord word_;
  std::optional<CsvException> refusal_;
  std::function<void(std::uint64_t, std::string_view)> store_;
};

void fillTimeColumns(Waveform& w, const CsvLayout& layout) {
  const Waveform::File& file = *w.file;
  const std::uint16_t channels = w.signal.channels;
  storeLayout(w, layout.frames, channels);
  TextLines in(file.path);
  std::uint64_t k = 0;
  TimeColumnsLine line(timeSeparators(), channels, [&](std::uint64_t channel, std::string_view text) {
    storeTimed(w, k * channels + channel, toDouble(text, file.path, k + 1));
  });
  WithinLayout<TimeColumnsLine> checked{line, k, layout.frames, file.path};
  while (in.next(checked)) {
    if (line.comment) continue;
    // More values than the header names would spill into the next line's samples.
    if (line.parts() > std::uint64_t{channels} + 1) fail(35, file.path, k + 1);
    if (line.refusal()) throw *line.refusal();
    ++k;
  }
  if (in.failed() || k != layout.frames) fail(35, file.path, k);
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

void parseCsvCell(std::string_view text, Waveform& w, std::int32_t deviceCode, std::uint64_t sample,
                  std::uint64_t channel, std::uint64_t line) {
  const Waveform::File& file = fileOf(w);
  Signal& s = w.signal;
  const std::uint64_t index = sample * s.channels + channel;
  double value = 0.0;
  std::uint8_t marker = 0;
  if (file.integerValues == 1) {
    const Terminated copy(text);
    char* end = nullptr;
    errno = 0;
    const long word = std::strtol(copy.c_str(), &end, 0);
    if (end == copy.c_str()) fail(36, file.path, line);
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
