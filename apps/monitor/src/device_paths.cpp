#include "device_paths.hpp"

#include <algorithm>
#include <regex>

#include "foundation/text_utils.hpp"
#include "nodes/vq_node.hpp"

namespace orvane::brevixmon {

std::optional<std::string> deviceIdOfPath(const std::string& path) {
  static const std::regex pattern("^/(dev\\d+)/", std::regex::ECMAScript);
  const std::string lower = toLowerAscii(path);
  std::smatch match;
  if (!std::regex_search(lower, match, pattern)) return std::nullopt;
  return match[1].str();
}

std::vector<std::string> deviceIdsOfPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> ids;
  for (const auto& path : paths) {
    if (auto id = deviceIdOfPath(path)) ids.push_back(std::move(*id));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool pathBelongsToDevice(const std::string& path, const std::string& devid) {
  return !devid.empty() && path.size() > devid.size() + 1 && path[0] == '/' &&
         path.compare(1, devid.size(), devid) == 0 && path[devid.size() + 1] == '/';
}

bool pathBelongsToAnyDevice(const std::string& path, const std::vector<std::string>& devids) {
  return std::any_of(devids.begin(), devids.end(),
                     [&path](const std::string& devid) { return pathBelongsToDevice(path, devid); });
}

std::vector<std::string> pathsOfDevice(const std::vector<std::string>& paths, const std::string& devid) {
  std::vector<std::string> result;
  for (const auto& path : paths) {
    if (pathBelongsToDevice(path, devid)) result.push_back(path);
  }
  return result;
}

}  // namespace orvane::brevixmon
