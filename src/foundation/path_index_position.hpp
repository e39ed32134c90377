#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// Position of one level in a tree of node-path levels: its depth (root 0), its own segment
// and the path of the levels down to it ("/dev1/demods" for the segment "demods" at depth 2).
struct PathIndexPosition {
  std::uint64_t depth = 0;
  std::string segment;
  std::string path;

  // The position of the child level `childSegment`: one deeper, its path this path + "/" + it.
  PathIndexPosition child(std::string_view childSegment) const {
    std::string childPath;
    childPath.reserve(path.size() + 1 + childSegment.size());
    childPath.append(path).append("/").append(childSegment);
    return {depth + 1, std::string(childSegment), std::move(childPath)};
  }

  friend bool operator==(const PathIndexPosition&, const PathIndexPosition&) = default;
};

}  // namespace orvane
