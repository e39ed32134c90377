#pragma once

#include <string>

#include "foundation/exceptions.hpp"

namespace orvane::brevixmon {

// A file of the monitor (a wiring document, a static file) that cannot be read, written or
// removed. The message names the file.
class FileException : public VQException {
 public:
  explicit FileException(std::string message) : VQException(std::move(message)) {}
};

// The whole content of the file at `path`, read in binary mode. Throws FileException "Cannot
// open file <path> for reading." when it cannot be opened.
std::string loadFile(const std::string& path);

// Replaces the file at `path` with `text` through an `AtomicFile`, so a reader sees either the
// old or the new content, never a part; the former file's mode is kept and a symbolic link's
// target is replaced. Throws FileException
// ("Cannot open file <path> for writing." when the file cannot be created or an existing one is
// not writable; "Cannot write file <path> (error: <reason>)." for a failure after that) and then
// leaves `path` as it was. The directory is never created.
void saveFile(const std::string& path, const std::string& text);

// Removes the file at `path`; a missing file is no error. Throws FileException "Cannot delete
// file <path> (error: <reason>).".
void deleteFile(const std::string& path);

}  // namespace orvane::brevixmon
