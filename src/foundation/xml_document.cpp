#include "foundation/xml_document.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;

// The character classes of the parser (boost's rapidxml); a NUL never reaches them.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameChar(char c) { return !isSpace(c) && c != '/' && c != '>' && c != '?'; }
bool isAttributeNameChar(char c) {
  return !isSpace(c) && c != '/' && c != '<' && c != '>' && c != '=' && c != '?' && c != '!';
}

// Walks the markup of a document the way the parser does, far enough to know how deep it
// descends: the parser recurses once per element it opens and returns at its closing tag, so
// its depth at every point is the count of elements open here. Where the parser would fail the
// walk stops, since the parser fails there too before it goes any deeper.
class NestingWalk {
 public:
  explicit NestingWalk(std::string_view text) : text_(text) {}

  // Where an element opens more than `limit` levels deep, or npos when none does.
  std::size_t findTooDeep(std::size_t limit) {
    std::size_t depth = 0;
    while ((at_ = text_.find('<', at_)) != std::string_view::npos) {
      const std::size_t open = at_;
      const char next = peek(1);
      if (next == '/') {
        // Outside every element a closing tag is a parse error.
        if (depth == 0 || !closingTag()) return std::string_view::npos;
        --depth;
      } else if (next == '?') {
        if (!skipPast("?>", at_ + 2)) return std::string_view::npos;
      } else if (next == '!') {
        if (!declaration()) return std::string_view::npos;
      } else {
        bool opened = false;
        if (!elementTag(opened)) return std::string_view::npos;
        if (opened && ++depth > limit) return open;
      }
    }
    return std::string_view::npos;
  }

 private:
  char peek(std::size_t offset) const { return at_ + offset < text_.size() ? text_[at_ + offset] : '\0'; }
  bool startsWith(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }
  void skipWhile(bool (*test)(char)) {
    while (at_ < text_.size() && test(text_[at_])) ++at_;
  }

  // Moves past the first `end` at or after `from`.
  bool skipPast(std::string_view end, std::size_t from) {
    const std::size_t found = text_.find(end, from);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  // "</" name spaces ">".
  bool closingTag() {
    at_ += 2;
    skipWhile(isNameChar);
    skipWhile(isSpace);
    if (peek(0) != '>') return false;
    ++at_;
    return true;
  }

  // A comment, a character-data section, a document type or another "<!" form.
  bool declaration() {
    if (startsWith("<!--")) return skipPast("-->", at_ + 4);
    if (startsWith("<![CDATA[")) return skipPast("]]>", at_ + 9);
    if (startsWith("<!DOCTYPE") && isSpace(peek(9))) {
      // Up to the first ">" outside the nested brackets of the internal subset.
      at_ += 10;
      std::size_t brackets = 0;
      for (; at_ < text_.size(); ++at_) {
        const char c = text_[at_];
        if (c == '[') ++brackets;
        if (c == ']' && brackets > 0) --brackets;
        if (c == '>' && brackets == 0) {
          ++at_;
          return true;
        }
      }
      return false;
    }
    return skipPast(">", at_ + 2);
  }

  // "<" name, attributes with quoted values, then ">" (`opened`) or "/>".
  bool elementTag(bool& opened) {
    ++at_;
    const std::size_t name = at_;
    skipWhile(isNameChar);
    if (at_ == name) return false;
    skipWhile(isSpace);
    while (at_ < text_.size() && isAttributeNameChar(text_[at_])) {
      ++at_;
      skipWhile(isAttributeNameChar);
      skipWhile(isSpace);
      if (peek(0) != '=') return false;
      ++at_;
      skipWhile(isSpace);
      const char quote = peek(0);
      if (quote != '"' && quote != '\'') return false;
      if (!skipPast(std::string_view(&quote, 1), at_ + 1)) return false;
      skipWhile(isSpace);
    }
    if (peek(0) == '>') {
      ++at_;
      opened = true;
      return true;
    }
    if (peek(0) == '/' && peek(1) == '>') {
      at_ += 2;
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

unsigned long lineAt(std::string_view text, std::size_t position) {
  return 1 + static_cast<unsigned long>(std::count(text.begin(), text.begin() + position, '\n'));
}

}  // namespace

pt::ptree readXmlText(std::string_view text, int flags, const std::string& documentName) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw pt::xml_parser_error("the document holds a NUL byte", documentName, lineAt(text, nul));
  }
  if (const std::size_t deep = NestingWalk(text).findTooDeep(kMaxXmlNesting); deep != std::string_view::npos) {
    throw pt::xml_parser_error("elements nested deeper than " + std::to_string(kMaxXmlNesting) + " levels",
                               documentName, lineAt(text, deep));
  }
  std::istringstream in{std::string(text)};
  pt::ptree tree;
  try {
    pt::read_xml(in, tree, flags);
  } catch (const pt::xml_parser_error& e) {
    // The stream has no name: the error names the document.
    throw pt::xml_parser_error(e.message(), documentName, e.line());
  }
  return tree;
}

pt::ptree readXml(const std::filesystem::path& file, int flags) {
  std::ifstream in(file, std::ios::binary);
  if (!in) ORVANE_THROW(VQException("Failed to open file '" + file.string() + "' for reading."));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return readXmlText(text, flags, file.string());
}

}  // namespace orvane
