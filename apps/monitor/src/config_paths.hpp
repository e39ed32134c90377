#pragma once

#include <filesystem>
#include <vector>

namespace orvane::brevixmon {

// The configuration files that command-line arguments name: a directory stands for every entry
// in it that is not a directory (not recursive; links followed), anything else for itself,
// also when it does not exist (loading it then fails). Sorted, each path once. Throws
// std::filesystem::filesystem_error when a status cannot be read for another reason than a
// missing file, or a directory cannot be listed.
std::vector<std::filesystem::path> expandConfigPaths(const std::vector<std::filesystem::path>& arguments);

}  // namespace orvane::brevixmon
