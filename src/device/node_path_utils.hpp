#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Small functions that take node-path texts apart and put them together. They work on plain
// texts, not on NodePath, so they also serve texts that are not (yet) valid paths: module
// parameter values, path patterns, device lists. None of them validates a path.
namespace orvane {

// ---- Prefixes and levels ----

// The text without a leading "/devN/" or "/vq/" (any letter case), the prefix's trailing '/'
// included; other texts come back unchanged.
std::string stripDevicePrefix(std::string_view text);

// True when the text begins with "/devN/" or "/vq/" (any letter case).
bool hasDevicePrefix(std::string_view text);

// True when the text begins with a device level "/devN/" (any letter case); used to recognise
// a path given to a module that names a device.
bool startsWithDeviceLevel(std::string_view text);

// Drops the first character (the leading '/') and returns what follows up to the next '/' or
// the end. An empty text gives an empty text.
std::string firstPathLevel(std::string_view text);

// The non-empty levels between slashes of a path, produced lazily as views into the text
// (the text must outlive the range). An empty or all-slash text gives an empty range.
class PathLevelRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    iterator() = default;
    reference operator*() const { return level_; }
    pointer operator->() const { return &level_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.level_.data() == b.level_.data() && a.level_.size() == b.level_.size();
    }

   private:
    friend class PathLevelRange;
    iterator(std::string_view rest);

    std::string_view rest_;
    std::string_view level_;
  };

  explicit PathLevelRange(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  iterator end() const { return iterator(); }
  bool empty() const { return begin() == end(); }

 private:
  std::string_view text_;
};

// The successive non-empty levels of a path (the matches of "[^/]+").
PathLevelRange pathLevelRegex(std::string_view text);

// "/" + level, then subPath appended directly when it begins with '/', else "/" + subPath.
// An empty subPath gives "/level/".
std::string joinPath(std::string_view level, std::string_view subPath);

// Trimmed of blanks; empty when only slashes remain; given a leading '/', stripped of one
// trailing '/', and upper-cased. An empty text stays empty.
std::string toUpperNodePath(std::string_view text);

// The lower-case counterpart of toUpperNodePath without the trimming: lower-cased; empty when
// only slashes remain; otherwise given a leading '/' and stripped of one trailing '/'.
std::string normalizeNodePath(std::string_view text);

// True when "/demods/" occurs in the text in any letter case.
bool containsDemodsLevel(std::string_view text);

// ---- Device identifiers ----

// The first level of the path that is at least four characters long, begins with "dev" in any
// case and has a decimal digit as its fourth character, lower-cased; empty when there is none.
std::string extractDeviceId(std::string_view path);

// The level that `extractDeviceId` returns, as the path writes it (not lower-cased), without
// a copy; empty when there is none.
std::string_view deviceIdLevel(std::string_view path);

// True when the whole text is "dev" followed by at least one digit, in any letter case.
bool isDeviceId(std::string_view text);

// True when every item, trimmed of blanks, is a device id; an empty list gives true.
bool allDeviceIds(const std::vector<std::string>& items);

// True when every item of the comma-separated text is a device id (blanks around items are
// trimmed; an empty item fails); an empty text gives true.
bool isDeviceIdList(std::string_view text);

// ---- Wildcards and patterns ----

// True when the text contains '*'.
bool containsWildcard(std::string_view text);

// True when the text is exactly "*" or "/*".
bool isMatchAllPath(std::string_view text);

// True when the path is "*" or "/*", or begins with '/' and a '/' follows its first '*' before
// any second '*'. A path whose only '*' lies in its last level gives false.
bool isWildcardPath(std::string_view path);

// True when, after trimming blanks at both ends, every character is '/', an ASCII letter or
// digit, '_' or '*'. An empty or blank text gives true.
bool isPathExpression(std::string_view text);

// Whether a module listing accepts the text as a path expression; the same test as
// isPathExpression.
bool isValidPathExpression(std::string_view text);

// ---- Lists ----

// True when the text contains ','.
bool containsComma(std::string_view text);

// Splits at every ',' and line feed, trims blanks from each piece and drops empty pieces.
std::vector<std::string> splitCommaList(std::string_view text);

// ---- Indices and signal paths ----

// The number written as the level-th (from 0) non-empty level of the path.
// Throws VQAPIException "Index not found at level N in path P" when the levels run out, and
// "Invalid index string at level N in path P" for a level that is not all decimal digits;
// boost::bad_lexical_cast for a number above the range of 64 bits.
std::uint64_t extractIndexFromPathLevel(std::string_view path, std::size_t level);

// A signal path split into its parts: a node path followed by '.'-separated signal and
// operation names, as the measurement modules take them (/dev1/demods/0/sample.x.avg).
struct PathSignalPair {
  PathSignalPair() = default;
  // Parses `text` with the node path as its first piece (parseSignalPath with withPath set).
  explicit PathSignalPair(std::string_view text);

  // path + "." + signal when signal is not empty, else path.
  std::string toString() const;

  std::string path;         // text before the first '.', unchanged
  std::string signalName;   // the first signal name after the path
  std::string signal;       // signal name and operation names joined with '.'
  std::deque<std::string> operations;  // operation names in input order
};

// Fills `pair` from a signal-path text. With `withPath` the first '.'-piece becomes the path;
// otherwise the path is kept and the text holds only signal and operation names. Operation
// words are "avg", "std", "pwr", "fft", "sd", "comp" and "replace" (exact case); under a path
// beginning with "/local" (any case) no word counts as an operation word.
void parseSignalPath(PathSignalPair& pair, std::string_view text, bool withPath);

}  // namespace orvane
