#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace orvane {

class CoreNodeTree;

// Saves node trees as MAT 5 files, one file per save: `directory`/<name>_NNN/<name>_NNNNN.mat,
// the file number moving on with every successful save. The element tree is built and measured
// before any file is touched, and the file is written under a temporary name and renamed, so a
// failed save throws, leaves no file and changes no counter. Used by one thread at a time.
class MATInterface {
 public:
  // Opens and creates nothing.
  MATInterface(std::string directory, std::string fileName, std::uint64_t directoryNumber, std::uint64_t fileNumber);

  // Moves to another numbered directory: a new number restarts the file number and `totalBytes`.
  void setDirectoryNumber(std::uint64_t number);

  // Writes `tree` as the next file and returns 1 (files written). Throws `VQAPIException` "Too
  // long path string '<path>'." for a path above 260 UTF-16 code units, `VQException` for an
  // empty directory, an element too large for the format, or a file that cannot be written.
  std::int64_t save(const CoreNodeTree& tree);

  // Sum of the sizes of the files written into the current directory, as of the last save.
  std::uint64_t bytesWritten() const { return bytesWritten_; }
  std::uint64_t totalBytes() const { return totalBytes_; }
  std::uint64_t fileNumber() const { return fileNumber_; }
  std::uint64_t directoryNumber() const { return directoryNumber_; }

  // Replaces the directory under which numbered directories are made.
  void setDirectory(std::string directory) { directory_ = std::move(directory); }

 private:
  std::string directory_;
  std::string fileName_;
  std::uint64_t directoryNumber_;
  std::uint64_t fileNumber_;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t bytesWritten_ = 0;
};

// Writes the 128-byte MAT 5 header.
void writeMATHeader(std::ostream& out);

}  // namespace orvane
