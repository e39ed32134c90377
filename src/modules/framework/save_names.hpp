#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// How saved module results are named on disk: the file name a user gives becomes one path
// component, and every save of a name goes into the next free numbered folder of that name.
namespace orvane {

// The save file name as it is used: decoded and escaped for XML ("a<b" gives "a&lt;b"), with
// '/', '\' and control characters turned into '_' and leading dots removed, so it is always a
// single path component below the save directory ("../x" gives "_x", "/abs" gives "_abs").
// An empty result becomes "_". Cleaning a cleaned name changes nothing.
std::string cleanSaveFileName(std::string name);

// The number of the next folder for saves of `name` in `folder`: one more than the largest
// number of the sub-folders named exactly `name` + "_" + decimal digits, 0 when there are none
// or the folder does not exist. Folders with another suffix, or a number beyond 32 bits, are
// skipped. Throws std::filesystem::filesystem_error when the folder cannot be read.
std::uint64_t nextFreeSaveNumber(const std::filesystem::path& folder, const std::string& name);

}  // namespace orvane
