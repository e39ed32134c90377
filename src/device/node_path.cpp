#include "device/node_path.hpp"

#include <fmt/format.h>

#include <ostream>
#include <string_view>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

bool isAllowedPathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '*' ||
         c == '_';
}

// The first disallowed piece of a lower-cased path: one character outside the allowed set, or
// "//". Empty when the text is clean. Same leftmost answer as searching for
// "[^a-z0-9\/\.\*_]|//", without running a regular expression over caller text.
std::string_view firstDisallowed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isAllowedPathChar(text[i])) {
      return text.substr(i, 1);
    }
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      return text.substr(i, 2);
    }
  }
  return {};
}

}  // namespace

NodePath::NodePath(std::string text) : text_(std::move(text)) {
  text_ = toLowerAscii(text_);

  if (const std::string_view bad = firstDisallowed(text_); !bad.empty()) {
    ORVANE_THROW(VQIllegalPathException(
        fmt::format("Path: '{}' is an illegal node path. '{}' is disallowed.", text_, bad)));
  }
  if (text_.empty() || (text_.front() != '/' && text_ != "*")) {
    ORVANE_LOG(debug) << "Paths should start with leading '/': " << text_;
    text_.insert(text_.begin(), '/');
  }
  if (text_.size() > 1 && text_.back() == '/') {
    ORVANE_LOG(debug) << "Paths should not end with a trailing '/': " << text_;
    text_.pop_back();
  }
  if (const auto dot = text_.find('.');
      dot != std::string::npos && text_.find('/', dot) != std::string::npos) {
    ORVANE_THROW(VQIllegalPathException(fmt::format(
        "Path: '{}' is an illegal node path: Dots are only allowed in leaf nodes", text_)));
  }
}

NodePath::NodePath(const char* text) : NodePath(std::string(text)) {}

std::ostream& operator<<(std::ostream& out, const NodePath& path) { return out << path.str(); }

NodePaths::NodePaths(const std::string& text) {
  if (text.find(',') == std::string::npos) {
    paths_.emplace_back(text);
    return;
  }
  for (const std::string_view item : splitAt(text, ',')) {
    if (item.empty()) {
      ORVANE_THROW(VQIllegalPathException(fmt::format(
          "Path list: '{}' is an illegal node path list: empty items are disallowed", text)));
    }
    paths_.emplace_back(std::string(item));
  }
}

NodePaths::NodePaths(const char* text) : NodePaths(std::string(text)) {}

NodePaths::NodePaths(const NodePath& path) : paths_{path} {}

const std::string& NodePaths::toString() const {
  if (joined_) {
    return *joined_;
  }
  std::string joined;
  for (const NodePath& path : paths_) {
    if (!joined.empty()) {
      joined += ',';
    }
    joined += path.str();
  }
  joined_ = paths_.empty() ? std::string("/") : std::move(joined);
  return *joined_;
}

}  // namespace orvane
