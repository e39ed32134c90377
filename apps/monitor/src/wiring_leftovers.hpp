#pragma once

#include <cstddef>
#include <filesystem>

namespace orvane::brevixmon {

// Removes the temporary files that a save cut short by a crash left in the wiring directory:
// files named "<name>.tmp.<process id>.<number>" whose process no longer runs (a live process,
// another monitor sharing the directory, may still be writing its own). Each removal is logged;
// a directory that cannot be read, or a file that cannot be removed, is logged and left.
// Returns the number of files removed.
std::size_t removeLeftoverTemporaries(const std::filesystem::path& wiringDirectory);

}  // namespace orvane::brevixmon
