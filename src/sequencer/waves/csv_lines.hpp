#pragma once

// The lines of a text waveform file as the reader takes them: a block of characters at a time, a
// line handed over in pieces, never held; and the handlers that count, find and split what a
// piece holds. Only the text reader (waveform_file.cpp) includes this.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform_file.hpp"

namespace orvane::sequencer::csv {

constexpr std::string_view kPlainSeparators = ",; \t";
constexpr std::string_view kTimeSeparators = ",;\t";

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
inline const char* find(const char* from, const char* to, char c) {
  const void* at = std::memchr(from, c, static_cast<std::size_t>(to - from));
  return at ? static_cast<const char*>(at) : to;
}

// Sixteen characters, and the flags (0 or -1) a comparison of them gives, in the vector types GCC
// and Clang lower on every target (on x86-64 to SSE2).
typedef char Chars16 __attribute__((vector_size(16)));
typedef signed char Flags16 __attribute__((vector_size(16)));
// The lane of a flag is found from the bytes of the two 64-bit halves, lowest address first.
static_assert(std::endian::native == std::endian::little, "the lane arithmetic of Flags16 is little-endian");

// Where the text of a line stops within a block: at its line feed, at the '%' of an inline comment,
// or at the end of the block (the line goes on in the next).
struct Stop {
  enum class Kind : std::uint8_t { LineFeed, Comment, BlockEnd };
  const char* at;
  Kind kind;
};

// The first line feed in [from, to), or for a data line the first line feed or '%', whichever
// comes first. Most lines are short: the characters are taken 16 at a time, one comparison of a
// vector for both, which is cheaper than a search for each; there must be room to read 16
// characters past `to` (TextLines leaves it).
inline Stop findStop(const char* from, const char* to, bool dataLine) {
  for (const char* p = from; p < to; p += 16) {
    Chars16 chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    Flags16 hits = chunk == '\n';
    if (dataLine) hits |= chunk == '%';
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    const int lane = halves[0] != 0 ? __builtin_ctzll(halves[0]) / 8 : 8 + __builtin_ctzll(halves[1]) / 8;
    const char* const at = p + lane;
    if (at >= to) break;
    return {at, *at == '\n' ? Stop::Kind::LineFeed : Stop::Kind::Comment};
  }
  return {to, Stop::Kind::BlockEnd};
}

// `N` characters with room on either side to read 16 characters past the ends of any piece of
// them (findStop and FieldCount do).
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
// file did not give: reading that fails (254, from the source), and white space that, read again,
// is short or not the white space read before, or after which the reading cannot return to where
// it stood (255: the file changed, or it is a pipe that cannot be read again).
class TextLines {
 public:
  TextLines(const std::string& path, std::unique_ptr<CsvTextSource> source)
      : path_(path), source_(std::move(source)) {}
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
      const Stop stop = findStop(pos_, end_, !comment);
      // White space before an inline comment is data text; at the end of the line it is trimmed.
      const bool inlineComment = stop.kind == Stop::Kind::Comment;
      const char* last = stop.at;
      if (!inlineComment) {
        while (last != pos_ && isSpace(last[-1])) --last;
      }
      if (last != pos_ || inlineComment) {
        if (spaces != 0) replay(spaceAt, spaces, handler);
        spaces = 0;
        if (last != pos_) handler.text(std::string_view(pos_, static_cast<std::size_t>(last - pos_)));
      }
      if (stop.kind == Stop::Kind::LineFeed) {
        // The line ends in this block: the next starts after its line feed.
        pos_ = stop.at + 1;
        handler.end();
        return true;
      }
      if (inlineComment) {
        pos_ = stop.at;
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
    const std::size_t got = source_->read(block_.data(), block_.size());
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
    if (!source_->seek(at + held)) failedRead(255);
    for (count -= held; count != 0;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, held_.size()));
      const std::string_view text(held_.data(), source_->read(held_.data(), want));
      if (text.size() != want || !std::all_of(text.begin(), text.end(), isSpace)) failedRead(255);
      handler.text(text);
      count -= want;
    }
    if (!source_->seek(resume)) failedRead(255);
  }

  [[noreturn]] void failedRead(std::int32_t code) const { throw CsvException(formatCompilerMessage(code, path_)); }

  std::string path_;
  std::unique_ptr<CsvTextSource> source_;
  Padded<kCsvReadBlock> block_;
  // The characters of the block not read yet.
  const char* pos_ = block_.data();
  const char* end_ = block_.data();
  // Where the block starts in the file.
  std::uint64_t blockOffset_ = 0;
  // The first characters of the white space waiting at the end of the blocks read so far.
  Padded<kCsvHeldSpace> held_;
};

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

}  // namespace orvane::sequencer::csv
