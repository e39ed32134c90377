#include "device/wildcard_regex.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

constexpr std::string_view kOneLevel = R"([^\/]+)";

bool isPlainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Appends `c` to an expression so that it matches only itself.
void appendLiteral(std::string& text, char c) {
  if (isPlainChar(c)) {
    text += c;
  } else if (c == '\n') {
    text += "\\n";
  } else {
    text += '\\';
    text += c;
  }
}

}  // namespace

boost::regex makeWildcardRegex(std::string_view pattern, bool matchBelow) {
  // The pattern as literal pieces between its wildcards: pieces[i] stands before wildcard i.
  std::vector<std::string> pieces(1);
  for (const char c : pattern) {
    if (c == '*') {
      pieces.emplace_back();
    } else {
      appendLiteral(pieces.back(), c);
    }
  }
  const std::size_t wildcards = pieces.size() - 1;

  std::string text = pieces[0];
  for (std::size_t i = 1; i <= wildcards; ++i) {
    const std::string& literal = pieces[i];
    const bool last = i == wildcards;
    if (last && literal.empty()) {
      text += matchBelow ? ".*" : std::string(kOneLevel);
      return boost::regex(text, boost::regex::perl | boost::regex::icase);
    }
    if (last) {
      text += kOneLevel;
      text += literal;
      break;
    }
    // A wildcard with more wildcards after it takes the shortest run before its literal, once:
    // a level cannot hold '/', so the leftmost place of the literal never loses a match that a
    // later place would give, and committing to it keeps matching linear instead of letting
    // many wildcards in one level backtrack against each other.
    text += "(?>";
    text += kOneLevel;
    text += '?';
    text += literal;
    text += ')';
  }
  if (matchBelow) text += ".*";
  return boost::regex(text, boost::regex::perl | boost::regex::icase);
}

bool matchesPathRegex(std::string_view text, const boost::regex& expression) {
  try {
    return boost::regex_match(text.begin(), text.end(), expression);
  } catch (const std::runtime_error& e) {
    ORVANE_THROW(VQAPIException(fmt::format(
        "The path pattern is too complex to match against '{}': {}", text, e.what())));
  }
}

}  // namespace orvane
