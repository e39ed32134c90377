#include "config_paths.hpp"

#include <algorithm>

namespace orvane::brevixmon {

std::vector<std::filesystem::path> expandConfigPaths(const std::vector<std::filesystem::path>& arguments) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const fs::path& argument : arguments) {
    if (!fs::is_directory(fs::status(argument))) {
      files.push_back(argument);
      continue;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(argument)) {
      if (!fs::is_directory(entry.status())) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace orvane::brevixmon
