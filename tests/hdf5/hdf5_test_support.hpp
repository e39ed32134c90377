#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "../files/files_test_support.hpp"

namespace orvane::testing {

// `text` as one single-quoted shell word.
inline std::string shellWord(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// What h5py reads from the file at `path` (see read_h5.py): "groups", "datasets" (type,
// shape, chunks, maxshape, values, compound offsets) and "attributes" per object path.
inline nlohmann::json readH5(const std::filesystem::path& path) {
  const CommandResult result =
      run("/usr/bin/python3 " + shellWord(ORVANE_H5_READER) + " " + shellWord(path.string()) + " 2>&1");
  if (result.status != 0) return nlohmann::json{{"error", result.output}};
  return nlohmann::json::parse(result.output);
}

// h5dump's header and storage properties of the dataset `dataset` in `path`.
inline std::string h5dumpProperties(const std::filesystem::path& path, const std::string& dataset) {
  return run("h5dump -p -H -d " + shellWord(dataset) + " " + shellWord(path.string()) + " 2>&1").output;
}

}  // namespace orvane::testing
