#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::brevixmon {

// The device id of a node path ("/dev1234/sigouts/0/on" gives dev1234), in lower case; nothing
// when the path does not begin with "/dev", digits and "/".
std::optional<std::string> deviceIdOfPath(const std::string& path);

// The device ids of the paths that have one, sorted and without duplicates.
std::vector<std::string> deviceIdsOfPaths(const std::vector<std::string>& paths);

// True when `path` begins with "/", `devid` (exactly, case-sensitive) and "/": a path of
// dev1234 never belongs to dev123.
bool pathBelongsToDevice(const std::string& path, const std::string& devid);

// True when `path` belongs to one of `devids`.
bool pathBelongsToAnyDevice(const std::string& path, const std::vector<std::string>& devids);

// The paths that belong to `devid`, in their order.
std::vector<std::string> pathsOfDevice(const std::vector<std::string>& paths, const std::string& devid);

}  // namespace orvane::brevixmon
