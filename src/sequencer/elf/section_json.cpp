#include "sequencer/elf/section_json.hpp"

namespace orvane::sequencer {

namespace {

// Appends `value` in double quotes, escaped as the class comment says.
void appendJsonString(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Printable ASCII but for '"', '/' and '\\', and every byte from 0x7F up, stays as it is.
    if (c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) || c >= 0x5D) {
      out += ch;
      continue;
    }
    out += '\\';
    switch (ch) {
      case '\b': out += 'b'; break;
      case '\f': out += 'f'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      case '\t': out += 't'; break;
      case '/':
      case '"':
      case '\\': out += ch; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

}  // namespace

SectionJson::SectionJson() : text_("{"), first_{true} {}

void SectionJson::separate() {
  if (!first_.back()) text_ += ',';
  first_.back() = false;
}

void SectionJson::key(std::string_view key) {
  separate();
  appendJsonString(text_, key);
  text_ += ':';
}

void SectionJson::member(std::string_view key, std::string_view value) {
  this->key(key);
  appendJsonString(text_, value);
}

void SectionJson::stringList(std::string_view key, const std::vector<std::string>& items) {
  this->key(key);
  if (items.empty()) {
    text_ += "\"\"";
    return;
  }
  text_ += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) text_ += ',';
    appendJsonString(text_, items[i]);
  }
  text_ += ']';
}

void SectionJson::beginObjectList(std::string_view key) {
  this->key(key);
  text_ += '[';
  first_.push_back(true);
}

void SectionJson::beginObject() {
  separate();
  text_ += '{';
  first_.push_back(true);
}

void SectionJson::endObject() {
  text_ += '}';
  first_.pop_back();
}

void SectionJson::endObjectList() {
  text_ += ']';
  first_.pop_back();
}

std::string SectionJson::finish() {
  text_ += "}\n";
  return std::move(text_);
}

}  // namespace orvane::sequencer
