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

// The white space a line is trimmed of and that ends a value's number: the six characters the "C"
// locale classes as space (space, tab, line feed, vertical tab, form feed, carriage return). A
// fixed rule rather than the global locale's, so that a file reads the same in every process and
// no character costs a call into the C library; the locales the system runs under class the same
// six as space, so the standard conversions skip no others before a number.
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What a character is to the fields of a line split at a set of separators.
enum class CharClass : std::uint8_t { Other, Space, Separator };

// The classes of every character for one set of separators, looked up by table.
class CharClasses {
 public:
  constexpr explicit CharClasses(std::string_view separators) {
    for (std::size_t c = 0; c < table_.size(); ++c) {
      table_[c] = isSpace(static_cast<char>(c)) ? CharClass::Space : CharClass::Other;
    }
    for (char c : separators) table_[static_cast<unsigned char>(c)] = CharClass::Separator;
  }
  constexpr CharClass operator()(char c) const { return table_[static_cast<unsigned char>(c)]; }
  // The first character in [p, end) not of class `k`, or `end`.
  const char* skip(const char* p, const char* end, CharClass k) const {
    while (p != end && (*this)(*p) == k) ++p;
    return p;
  }
  // The first character in [p, end) of class `k`, or `end`.
  const char* seek(const char* p, const char* end, CharClass k) const {
    while (p != end && (*this)(*p) != k) ++p;
    return p;
  }

 private:
  std::array<CharClass, 256> table_{};
};

constexpr CharClasses kPlainClasses(kPlainSeparators);
constexpr CharClasses kTimeClasses(kTimeSeparators);

// The first occurrence of `c` in [from, to), or `to`.
const char* find(const char* from, const char* to, char c) {
  const void* at = std::memchr(from, c, static_cast<std::size_t>(to - from));
  return at ? static_cast<const char*>(at) : to;
}

// `N` characters with room on either side to read 16 characters past the ends of any piece of
// them (FieldCount does).
template <std::size_t N>
class Padded {
 public:
  char* data() { return chars_.data() + kRoom; }
  const char* data() const { return chars_.data() + kRoom; }
  static constexpr std::size_t size() { return N; }

 private:
  static constexpr std::size_t kRoom = 16;
  std::array<char, kRoom + N + kRoom> chars_{};
};

// The lines of a text file, read a block at a time and handed over in pieces of text: a line is
// never held. Each line is trimmed of white space at both ends; empty lines are passed over. A line
// whose first character is '%' is a comment line, handed over whole; of a data line only its data
// text is, the characters before its first '%' (an inline comment). White space at the end of a
// block is not known to be inside the line until a character follows it there: up to kCsvHeldSpace
// characters of it are held meanwhile, the rest is read again from the file when one does. The
// pieces lie in storage with room to read 16 characters past either of their ends.
//
// Every failed read ends here, as a refusal naming the file, before any handler sees a piece the
// file did not give: a file that cannot be opened or whose reading fails (254), and white space
// that, read again, is not the white space read before (255: the file changed, or it is a pipe that
// cannot be read again).
class TextLines {
 public:
  explicit TextLines(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) failedRead(254);
  }
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  // Hands the next non-empty line to `handler`: begin(comment), then text(piece) for pieces whose
  // concatenation is the trimmed line (of a data line its data text), then end(). A piece is valid
  // only during its call. False at the end of the file.
  template <class Handler>
  bool next(Handler& handler) {
    for (;;) {
      while (pos_ != end_ && isSpace(*pos_)) ++pos_;
      if (pos_ != end_) break;
      if (!fill()) return false;
    }
    const bool comment = *pos_ == '%';
    handler.begin(comment);
    // White space at the end of the blocks read so far, waiting for what follows it on the line:
    // where it starts in the file and how long it is.
    std::uint64_t spaceAt = 0;
    std::uint64_t spaces = 0;
    for (;;) {
      if (pos_ == end_ && !fill()) break;
      const char* const newline = find(pos_, end_, '\n');
      const char* const cut = comment ? newline : find(pos_, newline, '%');
      // White space before an inline comment is data text; at the end of the line it is trimmed.
      const bool inlineComment = cut != newline;
      const char* last = cut;
      if (!inlineComment) {
        while (last != pos_ && isSpace(last[-1])) --last;
      }
      if (last != pos_ || inlineComment) {
        if (spaces != 0) replay(spaceAt, spaces, handler);
        spaces = 0;
        if (last != pos_) handler.text(std::string_view(pos_, static_cast<std::size_t>(last - pos_)));
      }
      if (cut == newline && newline != end_) {
        // The line ends in this block: the next starts after its line feed.
        pos_ = newline + 1;
        handler.end();
        return true;
      }
      if (cut != end_) {
        pos_ = cut;
        break;
      }
      if (last != end_) {
        if (spaces == 0) spaceAt = offsetOf(last);
        hold(last, spaces);
        spaces += static_cast<std::uint64_t>(end_ - last);
      }
      pos_ = end_;
    }
    skipLine();
    handler.end();
    return true;
  }

 private:
  // Reads the next block; false at the end of the file.
  bool fill() {
    blockOffset_ += static_cast<std::uint64_t>(end_ - block_.data());
    in_.read(block_.data(), static_cast<std::streamsize>(block_.size()));
    if (in_.bad()) failedRead(254);
    const auto got = static_cast<std::size_t>(in_.gcount());
    pos_ = block_.data();
    end_ = pos_ + got;
    return got != 0;
  }

  std::uint64_t offsetOf(const char* at) const { return blockOffset_ + static_cast<std::uint64_t>(at - block_.data()); }

  // Passes the rest of the line, up to and including its line feed.
  void skipLine() {
    for (;;) {
      if (pos_ == end_ && !fill()) return;
      pos_ = find(pos_, end_, '\n');
      if (pos_ != end_) {
        ++pos_;
        return;
      }
    }
  }

  // Keeps what room is left of the white space from `from` to the end of the block, `before`
  // characters of the run having come before it.
  void hold(const char* from, std::uint64_t before) {
    if (before >= held_.size()) return;
    const auto room = static_cast<std::size_t>(held_.size() - before);
    const auto count = std::min(room, static_cast<std::size_t>(end_ - from));
    std::copy_n(from, count, held_.data() + before);
  }

  // Hands over the `count` characters of white space at `at` in the file: those held, then the rest
  // read again from the file a piece at a time; and returns to where the reading stands.
  template <class Handler>
  void replay(std::uint64_t at, std::uint64_t count, Handler& handler) {
    const auto held = static_cast<std::size_t>(std::min<std::uint64_t>(count, held_.size()));
    handler.text(std::string_view(held_.data(), held));
    if (count == held) return;
    const std::uint64_t resume = offsetOf(end_);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at + held));
    for (count -= held; count != 0;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, held_.size()));
      in_.read(held_.data(), static_cast<std::streamsize>(want));
      const std::string_view text(held_.data(), static_cast<std::size_t>(in_.gcount()));
      if (text.size() != want || !std::all_of(text.begin(), text.end(), isSpace)) failedRead(255);
      handler.text(text);
      count -= want;
    }
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(resume));
    if (!in_) failedRead(255);
  }

  [[noreturn]] void failedRead(std::int32_t code) const { throw CsvException(formatCompilerMessage(code, path_)); }

  std::string path_;
  std::ifstream in_;
  Padded<kCsvReadBlock> block_;
  // The characters of the block not read yet.
  const char* pos_ = block_.data();
  const char* end_ = block_.data();
  // Where the block starts in the file.
  std::uint64_t blockOffset_ = 0;
  // The first characters of the white space waiting at the end of the blocks read so far.
  Padded<kCsvHeldSpace> held_;
};

// Sixteen characters, and the flags (0 or -1) a comparison of them gives, in the vector types GCC
// and Clang lower on every target (on x86-64 to SSE2).
typedef char Chars16 __attribute__((vector_size(16)));
typedef signed char Flags16 __attribute__((vector_size(16)));

// Counts the fields of a line, split at runs of the characters of `Separators`, without holding
// any: a field starts at each character that is no separator where the one before it is one or
// the line starts. The scan counts the values of every line of a plain table, so the characters
// are taken 16 at a time and without a branch on them, which a line's values would make hard to
// predict; TextLines leaves room to read 16 characters past either end of a piece.
template <const std::string_view& Separators>
class FieldCount {
 public:
  void begin() {
    count_ = 0;
    afterSeparator_ = true;
  }
  void text(std::string_view piece) {
    const char* const p = piece.data();
    const std::size_t n = piece.size();
    if (n == 0) return;
    // What comes before the piece is the line's, not the character before it in memory.
    Flags16 first = kFirstLane;
    Flags16 carried = afterSeparator_ ? first : Flags16{};
    for (std::size_t i = 0; i < n; i += 16) {
      Chars16 before;
      Chars16 at;
      std::memcpy(&before, p + i - 1, sizeof before);
      std::memcpy(&at, p + i, sizeof at);
      Flags16 starts = ((separators(before) & ~first) | carried) & ~separators(at);
      if (n - i < 16) starts &= lanesBelow(n - i);
      count_ += flagsSet(starts);
      first = Flags16{};
      carried = Flags16{};
    }
    afterSeparator_ = isSeparator(p[n - 1]);
  }
  std::uint64_t count() const { return count_; }

 private:
  static constexpr Flags16 kFirstLane = {-1};

  // The flags of the first `count` (below 16) lanes set, the others clear.
  static Flags16 lanesBelow(std::size_t count) {
    static constexpr signed char kSetThenClear[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    Flags16 flags;
    std::memcpy(&flags, kSetThenClear + 16 - count, sizeof flags);
    return flags;
  }

  static bool isSeparator(char c) {
    bool separator = false;
    for (char s : Separators) separator |= c == s;
    return separator;
  }
  static Flags16 separators(Chars16 chars) {
    Flags16 separator = {};
    for (char s : Separators) separator |= chars == s;
    return separator;
  }
  // How many of the flags are set: their low bits, the two halves added bytewise (at most 2 a
  // byte), then summed by one multiplication.
  static std::uint64_t flagsSet(Flags16 flags) {
    constexpr std::uint64_t kLowBits = 0x0101010101010101;
    std::uint64_t halves[2];
    std::memcpy(halves, &flags, sizeof halves);
    return ((halves[0] & kLowBits) + (halves[1] & kLowBits)) * kLowBits >> 56;
  }

  std::uint64_t count_ = 0;
  bool afterSeparator_ = true;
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
  void text(std::string_view piece) {
    for (char c : piece) {
      if (found_) return;
      while (matched_ > 0 && c != pattern_[matched_]) matched_ = fallback_[matched_];
      if (c == pattern_[matched_]) ++matched_;
      if (matched_ == pattern_.size()) found_ = true;
    }
  }
  bool found() const { return found_; }

 private:
  std::string_view pattern_;
  std::vector<std::size_t> fallback_;
  std::size_t matched_ = 0;
  bool found_ = false;
};

// The word a number is read from, as the pieces of its line go by: the characters from its first
// one to the white space or separator that ends it. The standard conversions skip white space
// before a number and stop at the first character that cannot continue it, which white space and
// the separators never do; so the word is all they need of the text, and all that is held of it.
class Word {
 public:
  // Empty, and closed.
  void clear() {
    text_.clear();
    open_ = false;
  }
  // The word starts at `at`.
  void start(const char* at) {
    text_.clear();
    from_ = at;
    open_ = true;
  }
  // A piece of the line begins at `at`: an open word goes on there.
  void resume(const char* at) { from_ = at; }
  // The piece ends at `at`: an open word keeps what the piece holds of it.
  void suspend(const char* at) {
    if (open_) text_.append(from_, at);
  }
  // The word ends at `at`, in the piece it goes on in.
  void finish(const char* at) {
    text_.append(from_, at);
    open_ = false;
  }
  // Its text, terminated for the standard conversions.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  const char* from_ = nullptr;
  bool open_ = false;
};

// The time of a time-value line (the text before its first time separator) and its value (the text
// after it, trimmed; the whole line when it has none), each as the number word it starts with:
// white space, ',' and ';' end a value's word.
class TimeAndValue {
 public:
  // Reads the times only, when `withValues` is false.
  explicit TimeAndValue(bool withValues = true) : withValues_(withValues) {}

  void begin(bool isComment) {
    comment = isComment;
    state_ = State::TimeAhead;
    time_.clear();
    value_.clear();
  }
  void text(std::string_view piece) {
    if (comment || state_ == State::Done) return;
    const char* p = piece.data();
    const char* const end = p + piece.size();
    time_.resume(p);
    value_.resume(p);
    // Each state reads the run of characters it keeps to, then takes the one that ends the run.
    while (p != end) {
      switch (state_) {
        case State::TimeAhead:
          p = kTimeClasses.skip(p, end, CharClass::Space);
          if (p == end) break;
          if (kTimeClasses(*p) == CharClass::Separator) {
            state_ = State::ValueAhead;
            ++p;
          } else {
            time_.start(p);
            state_ = State::Time;
          }
          break;
        case State::Time:
          p = kTimeClasses.skip(p, end, CharClass::Other);
          if (p == end) break;
          time_.finish(p);
          state_ = !withValues_                               ? State::Done
                   : kTimeClasses(*p) == CharClass::Separator ? State::ValueAhead
                                                              : State::TimeDone;
          ++p;
          break;
        case State::TimeDone:
          p = kTimeClasses.seek(p, end, CharClass::Separator);
          if (p == end) break;
          state_ = State::ValueAhead;
          ++p;
          break;
        case State::ValueAhead:
          // All white space, a tab included: a tab separates a time from its value, but the value
          // itself is trimmed.
          while (p != end && isSpace(*p)) ++p;
          if (p == end) break;
          if (kTimeClasses(*p) == CharClass::Separator) {
            state_ = State::Done;
          } else {
            value_.start(p);
            state_ = State::Value;
          }
          break;
        case State::Value:
          p = kTimeClasses.skip(p, end, CharClass::Other);
          if (p == end) break;
          value_.finish(p);
          state_ = State::Done;
          break;
        case State::Done:
          p = end;
          break;
      }
    }
    time_.suspend(end);
    value_.suspend(end);
  }
  void end() {}

  // Terminated, for the standard conversions.
  const std::string& time() const { return time_.text(); }
  const std::string& value() const { return separated() ? value_.text() : time_.text(); }

  // The line is a comment line, to be passed over.
  bool comment = false;

 private:
  enum class State : std::uint8_t { TimeAhead, Time, TimeDone, ValueAhead, Value, Done };

  bool separated() const { return state_ == State::ValueAhead || state_ == State::Value || state_ == State::Done; }

  bool withValues_;
  State state_ = State::TimeAhead;
  Word time_;
  Word value_;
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
  std::vector<std::uint64_t> blockLengths{0};
  double previous = 0.0;
  std::uint64_t i = 0;
  TimeAndValue line(false);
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
  TextLines in(file.path);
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
    Contains header{"% Time (s)"};
    FieldCount<kTimeSeparators> headerFields{};
    // Data lines of a plain table: their values (until a line disagrees with the first), and
    // whether the data text starts with "0x" or holds a '.' or an 'e' (integer mode).
    FieldCount<kPlainSeparators> values{};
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

// A data line whose fields, between runs of separators, are values: fields `first` to `last` - 1
// (counted from 0) are handed to `store` with their position after `first`, each as the word its
// number is read from (white space before it skipped); the others are only counted. A line is
// converted as its values are read; the first value refused ends the conversion, and its refusal is
// kept for the caller to raise once the line's count of fields is known to fit (a count that does
// not is the line's fault, refused first).
template <class Store>
class ValueLine {
 public:
  ValueLine(const CharClasses& classes, std::uint64_t first, std::uint64_t last, Store store)
      : classes_(classes), first_(first), last_(last), store_(std::move(store)) {}

  void begin(bool isComment) {
    comment = isComment;
    state_ = State::Between;
    count_ = 0;
    word_.clear();
    refusal_.reset();
  }
  void text(std::string_view piece) {
    if (comment) return;
    const char* p = piece.data();
    const char* const end = p + piece.size();
    word_.resume(p);
    // Each state reads the run of characters it keeps to, then takes the one that ends the run.
    while (p != end) {
      switch (state_) {
        case State::Between:
          p = classes_.skip(p, end, CharClass::Separator);
          if (p == end) break;
          ++count_;
          state_ = State::Ahead;
          break;
        case State::Ahead:
          p = classes_.skip(p, end, CharClass::Space);
          if (p == end) break;
          if (classes_(*p) == CharClass::Separator) {
            field();
            state_ = State::Between;
          } else {
            word_.start(p);
            state_ = State::InWord;
          }
          break;
        case State::InWord:
          p = classes_.skip(p, end, CharClass::Other);
          if (p == end) break;
          word_.finish(p);
          field();
          state_ = classes_(*p) == CharClass::Separator ? State::Between : State::Past;
          break;
        case State::Past:
          p = classes_.seek(p, end, CharClass::Separator);
          if (p == end) break;
          state_ = State::Between;
          break;
      }
    }
    word_.suspend(end);
  }
  void end() {
    if (comment) return;
    if (state_ == State::Ahead || state_ == State::InWord) field();
  }

  // Fields of the line.
  std::uint64_t fields() const { return count_; }
  const std::optional<CsvException>& refusal() const { return refusal_; }

  bool comment = false;

 private:
  // Between fields; in a field before its word (white space only so far); in its word; past it.
  enum class State : std::uint8_t { Between, Ahead, InWord, Past };

  // The current field ends: its word (empty when the field is white space only) is a value.
  void field() {
    const std::uint64_t index = count_ - 1;
    if (!refusal_ && index >= first_ && index < last_) {
      try {
        store_(word_.text(), index - first_);
      } catch (const CsvException& e) {
        refusal_ = e;
      }
    }
    word_.clear();
  }

  const CharClasses& classes_;
  std::uint64_t first_;
  std::uint64_t last_;
  Store store_;
  State state_ = State::Between;
  std::uint64_t count_ = 0;
  Word word_;
  std::optional<CsvException> refusal_;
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
  ValueLine values(kPlainClasses, 0, valuesPerLine, [&](const std::string& value, std::uint64_t j) {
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
  TextLines in(file.path);
  std::uint64_t i = 0;
  TimeAndValue line;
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
  TextLines in(file.path);
  std::uint64_t k = 0;
  // The first field is the time, not stored; each later one a channel's value.
  ValueLine line(kTimeClasses, 1, std::uint64_t{channels} + 1, [&](const std::string& text, std::uint64_t channel) {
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
