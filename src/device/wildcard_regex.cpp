#include "device/wildcard_regex.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

constexpr std::string_view kOneLevel = R"([^\/]+)";

bool isPlainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

boost::regex makeWildcardRegex(std::string_view pattern, bool matchBelow) {
  std::string text;
  text.reserve(pattern.size() * 2 + 4);
  for (const char c : pattern) {
    if (c == '*') {
      text += kOneLevel;
    } else if (isPlainChar(c)) {
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += '\\';
      text += c;
    }
  }
  if (matchBelow) {
    if (text.size() >= kOneLevel.size() &&
        std::string_view(text).substr(text.size() - kOneLevel.size()) == kOneLevel) {
      text.replace(text.size() - kOneLevel.size(), kOneLevel.size(), ".*");
    } else {
      text += ".*";
    }
  }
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
