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

std::string_view trim(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Calls `f` with each part of `text` between runs of separators (never an empty part), in order.
template <class F>
void forEachPart(std::string_view text, std::string_view separators, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = text.find_first_not_of(separators, pos);
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find_first_of(separators, begin);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(begin, end - begin));
    pos = end;
  }
}

std::size_t countParts(std::string_view text, std::string_view separators) {
  std::size_t count = 0;
  forEachPart(text, separators, [&count](std::string_view) { ++count; });
  return count;
}

std::size_t countValues(std::string_view text) { return countParts(text, kPlainSeparators); }

[[noreturn]] void fail(std::int32_t code, const std::string& path, std::uint64_t line) {
  throw CsvException(formatCsvMessage(code, path, line));
}

Waveform::File& fileOf(Waveform& w) {
  if (!w.file) throw CsvException(formatCompilerMessage(227, w.name));
  return *w.file;
}

// The standard text-to-double conversion; only an overflow is out of range (an underflow gives
// the nearest representable value, as the conversion itself does).
double toDouble(std::string_view text, const std::string& path, std::uint64_t line) {
  const std::string copy(text);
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

void storeLayout(Waveform& w, std::uint64_t values, std::uint16_t channels) {
  w.setSignalData(std::vector<double>(values, 0.0), std::vector<std::uint8_t>(values, 0),
                  std::vector<std::uint8_t>(channels, 0));
  w.signal.channels = channels;
}

void storeTimed(Waveform& w, std::uint64_t index, double value) {
  w.signal.samples[index] = value;
  w.signal.markers[index] = 0;
}

// The data lines of a text file, one at a time: each line trimmed and cut at its first '%'.
// Empty lines are passed over, and so are comment lines (those that start with '%'), which a
// caller may look at on the way. Only the line being read is held, never the file.
class DataLines {
 public:
  explicit DataLines(const std::string& path) : in_(path) {}

  bool opened() const { return static_cast<bool>(in_); }
  // Whether reading failed (rather than ended).
  bool failed() const { return in_.bad(); }
  // The next data line, valid until the next call; none at the end. `comment` sees every comment
  // line passed over.
  template <class Comment>
  std::optional<std::string_view> next(Comment&& comment) {
    while (std::getline(in_, raw_)) {
      const std::string_view line = trim(raw_);
      if (line.empty()) continue;
      if (line.front() == '%') {
        comment(line);
        continue;
      }
      return line.substr(0, line.find('%'));
    }
    return std::nullopt;
  }
  std::optional<std::string_view> next() {
    return next([](std::string_view) {});
  }

 private:
  std::ifstream in_;
  std::string raw_;
};

// What the scan learns of a text file, without holding its lines: the layout's size.
struct CsvLayout {
  // Data lines.
  std::uint64_t lines = 0;
  // Frames the fill makes: samples of each channel.
  std::uint64_t frames = 0;
};

// The time of a time-value line and, when asked, its value text.
std::string_view timeText(std::string_view line, std::string_view* value = nullptr) {
  const std::size_t cut = line.find_first_of(kTimeSeparators);
  if (cut == std::string_view::npos) {
    if (value) *value = line;
    return line;
  }
  if (value) *value = trim(line.substr(cut + 1));
  return line.substr(0, cut);
}

// Time-value blocks: one channel per block, a new block where a negative time follows a
// positive one. Blocks of different lengths are refused: they have no common length. A pass of
// its own over the file, which the scan found to be of this format only at its end: the lines
// before a header are data of it as well.
std::pair<std::uint64_t, std::uint64_t> timeValueBlocks(const Waveform::File& file, std::uint64_t lines) {
  DataLines in(file.path);
  if (!in.opened()) fail(36, file.path, 1);
  std::vector<std::uint64_t> blockLengths{0};
  double previous = 0.0;
  std::uint64_t i = 0;
  for (auto line = in.next(); line; line = in.next(), ++i) {
    const double time = toDouble(timeText(*line), file.path, i + 1);
    if (i > 0 && time < 0.0 && previous > 0.0) {
      if (blockLengths.size() == kMaxChannels) fail(35, file.path, i + 1);
      blockLengths.push_back(0);
    }
    previous = time;
    ++blockLengths.back();
  }
  if (in.failed() || i != lines) fail(35, file.path, i);
  for (std::uint64_t length : blockLengths) {
    if (length != blockLengths.front()) fail(35, file.path, lines);
  }
  return {blockLengths.size(), blockLengths.front()};
}

// The scan pass: decides the file's format, orientation and integer mode and the waveform's
// channel count, and counts the lines and frames, a line at a time.
CsvLayout scanCsvFile(Waveform& w) {
  Waveform::File& file = fileOf(w);
  DataLines in(file.path);
  if (!in.opened()) fail(36, file.path, 1);
  // A re-read (the file changed since) decides the layout afresh.
  file.format = Plain;
  file.orientation = 1;
  file.integerValues = 1;
  CsvLayout layout;
  std::size_t firstCount = 0;
  std::uint64_t headerChannels = 0;
  const auto header = [&](std::string_view line) {
    if (file.format == TimeValue || line.find("% Time (s)") == std::string_view::npos) return;
    const std::size_t parts = countParts(line, kTimeSeparators);
    if (parts >= 3) {
      file.format = TimeColumns;
      headerChannels = parts - 1;
    } else {
      file.format = TimeValue;
    }
  };
  for (auto data = in.next(header); data; data = in.next(header)) {
    if (file.format == Plain) {
      if (layout.lines == 0) firstCount = countValues(*data);
      if (file.integerValues == 1 && !data->starts_with("0x") && data->find_first_of(".e") != std::string_view::npos) {
        file.integerValues = 0;
      }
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
// made for it, and is refused before a value lands outside it.

void fillPlain(Waveform& w, const CsvLayout& layout, std::int32_t deviceCode) {
  const Waveform::File& file = *w.file;
  const std::uint16_t channels = w.signal.channels;
  storeLayout(w, layout.frames * channels, channels);
  // Every line a frame of one value a channel, or every line a channel of one value a frame.
  const bool lineIsFrame = file.orientation == 1;
  const std::uint64_t lineCount = lineIsFrame ? layout.frames : channels;
  const std::uint64_t valuesPerLine = lineIsFrame ? channels : layout.frames;
  DataLines in(file.path);
  std::uint64_t i = 0;
  for (auto line = in.next(); line; line = in.next(), ++i) {
    if (i >= lineCount || countValues(*line) != valuesPerLine) fail(35, file.path, i + 1);
    std::uint64_t j = 0;
    forEachPart(*line, kPlainSeparators, [&](std::string_view value) {
      if (lineIsFrame) {
        parseCsvCell(value, w, deviceCode, i, j, i + 1);
      } else {
        parseCsvCell(value, w, deviceCode, j, i, i + 1);
      }
      ++j;
    });
  }
  if (in.failed() || i != lineCount) fail(35, file.path, i);
}

void fillTimeValue(Waveform& w, const CsvLayout& layout) {
  const Waveform::File& file = *w.file;
  const std::uint16_t channels = w.signal.channels;
  storeLayout(w, layout.frames * channels, channels);
  std::uint64_t channel = 0;
  std::uint64_t position = 0;
  double previous = 0.0;
  DataLines in(file.path);
  std::uint64_t i = 0;
  for (auto line = in.next(); line; line = in.next(), ++i) {
    std::string_view valueText;
    const double time = toDouble(timeText(*line, &valueText), file.path, i + 1);
    if (i > 0 && time < 0.0 && previous > 0.0) {
      ++channel;
      position = 0;
    }
    previous = time;
    if (channel >= channels || position >= layout.frames) fail(35, file.path, i + 1);
    storeTimed(w, position * channels + channel, toDouble(valueText, file.path, i + 1));
    ++position;
  }
  if (in.failed() || i != layout.lines) fail(35, file.path, i);
}

void fillTimeColumns(Waveform& w, const CsvLayout& layout) {
  const Waveform::File& file = *w.file;
  const std::uint16_t channels = w.signal.channels;
  storeLayout(w, layout.frames * channels, channels);
  DataLines in(file.path);
  std::uint64_t k = 0;
  for (auto line = in.next(); line; line = in.next(), ++k) {
    // More values than the header names would spill into the next line's samples.
    if (k >= layout.frames || countParts(*line, kTimeSeparators) > std::size_t{channels} + 1) {
      fail(35, file.path, k + 1);
    }
    std::uint64_t i = 0;
    forEachPart(*line, kTimeSeparators, [&](std::string_view part) {
      if (i > 0) storeTimed(w, k * channels + (i - 1), toDouble(trim(part), file.path, k + 1));
      ++i;
    });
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
    const std::string copy(text);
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

std::optional<Signal> readRawWaveFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<double> samples;
  std::vector<std::uint8_t> markers;
  // The words go straight into the samples, a block at a time: the file's bytes are never held
  // whole beside them. Its size, where it tells one, sizes the samples once.
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (!error) {
    samples.reserve(bytes / 2);
    markers.reserve(bytes / 2);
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
