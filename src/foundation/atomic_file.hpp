#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/exceptions.hpp"

// Replacing a file as a whole: the one way the system writes a file that already may exist.

namespace orvane {

// A failure to replace a file. `errorNumber` is the system's error (errno) and `stage` what was
// being done; the message reads "Could not <stage> file '<path>': <reason>". The former file is
// untouched and no temporary file remains when this is thrown.
class FileReplaceException : public VQException {
 public:
  enum class Stage { open, write, commit };
  FileReplaceException(Stage stage, const std::filesystem::path& path, int errorNumber);
  Stage stage() const noexcept { return stage_; }
  int errorNumber() const noexcept { return errorNumber_; }

 private:
  Stage stage_;
  int errorNumber_;
};

// A new file that takes the place of the file at a path only when committed whole.
//
// The bytes go to a temporary file in the target's own folder (same file system, so the rename
// is atomic), created with O_EXCL and the umask's mode; `commit` syncs it, renames it over the
// target and syncs the folder, so a reader or a crash sees the former content or the new one,
// never a part. What a caller must know:
// - A replaced file keeps its former mode; a new file gets the umask's.
// - A path that is a symbolic link replaces the link's target (followed to its end); the link
//   stays a link.
// - An existing target that the caller may not write is refused, as writing in place would be.
// - Until `commit` succeeds the former file is untouched; a failure, `discard` or destruction
//   removes the temporary file.
// Writers that write through a library by path (HDF5) use `temporaryPath`; the others use
// `write` or the descriptor.
class AtomicFile {
 public:
  // Creates the temporary file for `path`. Throws FileReplaceException (stage open).
  explicit AtomicFile(const std::filesystem::path& path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless committed.
  ~AtomicFile();

  // Writes all of `bytes` at the descriptor's position, retrying short writes. Throws
  // FileReplaceException (stage write) and discards the file.
  void write(std::string_view bytes);

  // Syncs and closes the temporary file, renames it over the target and syncs the folder.
  // Throws FileReplaceException (stage write or commit) and discards the file; a failure to
  // sync the folder after the rename is not reported (the new content is in place).
  void commit();

  // Closes and removes the temporary file; the target stays as it was. Never throws.
  void discard() noexcept;

  // The open temporary file; -1 once committed or discarded.
  int fd() const noexcept { return fd_; }
  const std::filesystem::path& temporaryPath() const noexcept { return temporary_; }
  // The file that the commit replaces: the path given, or the end of its chain of links.
  const std::filesystem::path& targetPath() const noexcept { return target_; }
  // The path as given, for messages.
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  [[noreturn]] void fail(FileReplaceException::Stage stage, int error);

  std::filesystem::path path_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

// Replaces the file at `path` with `bytes` through an AtomicFile. Throws FileReplaceException.
void replaceFile(const std::filesystem::path& path, std::string_view bytes);

// The end of the chain of symbolic links that starts at `path` (relative link texts resolve
// against the folder of the link); `path` itself when it is no link. A chain longer than 40
// links throws FileReplaceException (ELOOP, stage open).
std::filesystem::path resolveLinkTarget(const std::filesystem::path& path);

}  // namespace orvane
