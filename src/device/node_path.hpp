#pragma once

#include <compare>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// NodePath is one node address such as /dev1234/demods/0/sample, checked and brought into its
// one canonical form when the text enters the system.
//
// A caller must know: construction lower-cases the text, mends a missing leading '/' and one
// trailing '/' (both logged at debug), and throws VQIllegalPathException for anything else
// that is not a valid path. After construction the value is immutable and may be shared
// between threads.
class NodePath {
 public:
  // Validates and normalises `text`. Afterwards the text holds only a-z, 0-9, '/', '.', '*'
  // and '_', has no "//", begins with '/' unless it is exactly "*", does not end with '/'
  // unless it is exactly "/", and has dots only in its last level. The empty text becomes "/".
  // Throws VQIllegalPathException naming the first disallowed text, or the leaf-dots rule.
  NodePath(std::string text);  // NOLINT(google-explicit-constructor): paths are written as text
  NodePath(const char* text);  // NOLINT(google-explicit-constructor)

  // The normalised text.
  const std::string& str() const noexcept { return text_; }

  friend bool operator==(const NodePath&, const NodePath&) = default;
  friend std::strong_ordering operator<=>(const NodePath&, const NodePath&) = default;

 private:
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const NodePath& path);

// NodePaths is a list of node paths given as one comma-separated text, validated item by item.
//
// A caller must know: an empty item inside a list ("/a,,/b", or a leading or trailing comma)
// is refused rather than read as the root path, so that a doubled comma never widens a request
// to the whole tree. A text without any comma is a single path, so "" still means "/".
// `toString` fills a cache without a lock: one object is used by one thread at a time.
class NodePaths {
 public:
  // Splits `text` at every ',' (no trimming) and validates each item as a NodePath.
  // Throws VQIllegalPathException for the first bad item or for an empty item in a list.
  NodePaths(const std::string& text);  // NOLINT(google-explicit-constructor)
  NodePaths(const char* text);         // NOLINT(google-explicit-constructor)
  // A list holding a copy of `path`.
  NodePaths(const NodePath& path);  // NOLINT(google-explicit-constructor)

  // The paths in the order of the input text.
  const std::vector<NodePath>& paths() const noexcept { return paths_; }

  // The paths joined with "," (no blanks); "/" for an empty list. Computed on the first call.
  const std::string& toString() const;

 private:
  std::vector<NodePath> paths_;
  mutable std::optional<std::string> joined_;
};

}  // namespace orvane
