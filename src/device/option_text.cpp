#include "device/option_text.hpp"

#include "foundation/text_utils.hpp"

namespace orvane {

std::string composeOptionText(std::string_view description, const std::vector<std::string>& keywords) {
  if (keywords.empty()) return std::string(description);
  std::string text;
  for (const std::string& keyword : keywords) {
    if (!text.empty()) text += ", ";
    text += '"';
    text += keyword;
    text += '"';
  }
  text += ": ";
  text += description;
  return text;
}

namespace {

// Length of the keyword list at the front of `text` ("\"a\", \"b\""), when it is followed by
// ": "; 0 when the text does not begin with such a list. Each quoted keyword is non-empty.
std::size_t keywordListLength(std::string_view text) {
  std::size_t pos = 0;
  while (true) {
    if (pos >= text.size() || text[pos] != '"') return 0;
    const std::size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos || close == pos + 1) return 0;
    const std::string_view after = text.substr(close + 1);
    if (after.substr(0, 2) == ": ") return close + 1;
    if (after.substr(0, 3) != ", \"") return 0;
    pos = close + 3;
  }
}

std::string_view trimBlanksAndQuotes(std::string_view text) {
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
  while (!text.empty() && strip(text.front())) text.remove_prefix(1);
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

OptionText parseOptionText(std::string_view text) {
  const std::size_t listLength = keywordListLength(text);
  const std::string_view description = listLength == 0 ? text : text.substr(listLength + 2);
  // The description of a stored option text is one line; a text with line breaks after the
  // list is not of the stored form.
  if (listLength == 0 || description.find_first_of("\r\n") != std::string_view::npos) {
    return OptionText{std::string(text), {}};
  }

  OptionText result{std::string(description), {}};
  const std::string_view list = text.substr(0, listLength);
  for (const std::string_view keyword : splitAt(list, ',')) {
    result.keywords.emplace_back(trimBlanksAndQuotes(keyword));
  }
  return result;
}

}  // namespace orvane
