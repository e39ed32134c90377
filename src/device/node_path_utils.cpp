#include "device/node_path_utils.hpp"

#include <boost/lexical_cast.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The text given a leading '/' and stripped of one trailing '/'; empty when only slashes
// remain (an empty text included).
std::string slashFramedPath(std::string_view text) {
  if (text.find_first_not_of('/') == std::string_view::npos) return {};
  std::string result;
  result.reserve(text.size() + 1);
  if (text.front() != '/') result += '/';
  result += text;
  if (result.back() == '/') result.pop_back();
  return result;
}

// Length of a leading "/devN/" (any case), or 0.
std::size_t deviceLevelPrefixLength(std::string_view text) {
  if (!startsWithIgnoringAsciiCase(text, "/dev")) return 0;
  std::size_t i = 4;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i == 4 || i >= text.size() || text[i] != '/') return 0;
  return i + 1;
}

// Length of a leading "/devN/" or "/vq/" (any case), or 0.
std::size_t devicePrefixLength(std::string_view text) {
  if (const std::size_t n = deviceLevelPrefixLength(text)) return n;
  return startsWithIgnoringAsciiCase(text, "/vq/") ? 4 : 0;
}

}  // namespace

std::string stripDevicePrefix(std::string_view text) {
  return std::string(text.substr(devicePrefixLength(text)));
}

bool hasDevicePrefix(std::string_view text) { return devicePrefixLength(text) != 0; }

bool startsWithDeviceLevel(std::string_view text) { return deviceLevelPrefixLength(text) != 0; }

std::string firstPathLevel(std::string_view text) {
  if (text.empty()) return {};
  text.remove_prefix(1);
  return std::string(text.substr(0, text.find('/')));
}

PathLevelRange::iterator::iterator(std::string_view rest) : rest_(rest) { ++*this; }

PathLevelRange::iterator& PathLevelRange::iterator::operator++() {
  const std::size_t begin = rest_.find_first_not_of('/');
  if (begin == std::string_view::npos) {
    rest_ = {};
    level_ = {};
    return *this;
  }
  const std::size_t end = std::min(rest_.find('/', begin), rest_.size());
  level_ = rest_.substr(begin, end - begin);
  rest_ = rest_.substr(end);
  return *this;
}

PathLevelRange pathLevelRegex(std::string_view text) { return PathLevelRange(text); }

std::string joinPath(std::string_view level, std::string_view subPath) {
  std::string joined;
  joined.reserve(level.size() + subPath.size() + 2);
  joined += '/';
  joined += level;
  if (subPath.empty() || subPath.front() != '/') joined += '/';
  joined += subPath;
  return joined;
}

std::string toUpperNodePath(std::string_view text) {
  return toUpperAscii(slashFramedPath(trimBlanks(text)));
}

std::string normalizeNodePath(std::string_view text) {
  return toLowerAscii(slashFramedPath(text));
}

bool containsDemodsLevel(std::string_view text) {
  constexpr std::string_view needle = "/demods/";
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (startsWithIgnoringAsciiCase(text.substr(i), needle)) return true;
  }
  return false;
}

std::string extractDeviceId(std::string_view path) { return toLowerAscii(deviceIdLevel(path)); }

std::string_view deviceIdLevel(std::string_view path) {
  for (std::string_view level : pathLevelRegex(path)) {
    if (level.size() >= 4 && startsWithIgnoringAsciiCase(level, "dev") && isDigit(level[3])) return level;
  }
  return {};
}

bool isDeviceId(std::string_view text) {
  return text.size() > 3 && startsWithIgnoringAsciiCase(text, "dev") &&
         std::all_of(text.begin() + 3, text.end(), isDigit);
}

bool allDeviceIds(const std::vector<std::string>& items) {
  return std::all_of(items.begin(), items.end(),
                     [](const std::string& item) { return isDeviceId(trimBlanks(item)); });
}

bool isDeviceIdList(std::string_view text) {
  if (text.empty()) return true;
  const std::vector<std::string_view> items = splitAt(text, ',');
  return allDeviceIds(std::vector<std::string>(items.begin(), items.end()));
}

bool containsWildcard(std::string_view text) { return text.find('*') != std::string_view::npos; }

bool isMatchAllPath(std::string_view text) { return text == "*" || text == "/*"; }

bool isWildcardPath(std::string_view path) {
  if (isMatchAllPath(path)) return true;
  if (path.empty() || path.front() != '/') return false;
  const std::size_t star = path.find('*');
  if (star == std::string_view::npos) return false;
  const std::size_t slash = path.find('/', star);
  const std::size_t secondStar = path.find('*', star + 1);
  return slash != std::string_view::npos && slash < secondStar;
}

bool isPathExpression(std::string_view text) {
  text = trimBlanks(text);
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '/' || c == '_' || c == '*' || isDigit(c) || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  });
}

bool isValidPathExpression(std::string_view text) { return isPathExpression(text); }

bool containsComma(std::string_view text) { return text.find(',') != std::string_view::npos; }

std::vector<std::string> splitCommaList(std::string_view text) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(",\n", begin), text.size());
    const std::string_view item = trimBlanks(text.substr(begin, end - begin));
    if (!item.empty()) items.emplace_back(item);
    begin = end + 1;
  }
  return items;
}

std::uint64_t extractIndexFromPathLevel(std::string_view path, std::size_t level) {
  auto levels = pathLevelRegex(path);
  auto it = levels.begin();
  for (std::size_t i = 0; i < level && it != levels.end(); ++i) ++it;
  if (it == levels.end()) {
    ORVANE_THROW(VQAPIException(
        fmt::format("Index not found at level {} in path {}", level, path)));
  }
  if (!std::all_of(it->begin(), it->end(), isDigit)) {
    ORVANE_THROW(VQAPIException(
        fmt::format("Invalid index string at level {} in path {}", level, path)));
  }
  return boost::lexical_cast<std::uint64_t>(std::string(*it));
}

PathSignalPair::PathSignalPair(std::string_view text) { parseSignalPath(*this, text, true); }

std::string PathSignalPair::toString() const {
  return signal.empty() ? path : path + "." + signal;
}

void parseSignalPath(PathSignalPair& pair, std::string_view text, bool withPath) {
  const std::vector<std::string_view> pieces = splitAt(text, '.');

  std::size_t next = 0;
  if (withPath) {
    pair.path = std::string(pieces.front());
    next = 1;
  }

  static constexpr std::array<std::string_view, 7> kOperationWords = {
      "avg", "std", "pwr", "fft", "sd", "comp", "replace"};
  const bool local = startsWithIgnoringAsciiCase(pair.path, "/local");
  auto isOperationWord = [local](std::string_view piece) {
    return !local &&
           std::find(kOperationWords.begin(), kOperationWords.end(), piece) != kOperationWords.end();
  };

  if (next < pieces.size() && !isOperationWord(pieces[next])) {
    pair.signalName = std::string(pieces[next]);
    pair.signal = pair.signalName;
    ++next;
  }
  pair.operations.clear();
  for (; next < pieces.size(); ++next) {
    pair.operations.emplace_back(pieces[next]);
    if (!pair.signal.empty()) pair.signal += '.';
    pair.signal += pieces[next];
  }
}

}  // namespace orvane
