#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "files/save_file_base.hpp"

namespace orvane {

class AtomicFile;
class DeviceType;
class H5File;
struct ChunkHeader;
struct ContinuousTime;
struct CoreSweeperWave;

// The output file of one HDF5 save: names and numbering of the save directory and its files,
// the file open while one chunk group is written, and the root attributes. Shared by the
// `HDF5Interface` that made it and the visitors of its writes; used by one thread at a time.
// A file that `openFile` creates is built as an `AtomicFile` and takes the final name only when
// `closeFile` succeeds; `abandonFile` removes it instead. An existing file that `openFile`
// opens keeps its former content until `closeFile` succeeds; `abandonFile`, a failed write or
// an ended process leave it as it was (see hdf5/rollback_driver.hpp), so a file holds whole
// chunk groups only.
class HDF5FileCreator : public SaveFileBase {
 public:
  // Takes the local time now as the "file creation date"; creates nothing on disk.
  HDF5FileCreator(std::string directory, std::string directoryFileName, std::uint64_t directoryNumber,
                  std::string fileName, std::uint64_t fileIndex, bool autosave, const std::string& moduleName,
                  const DeviceType* deviceType);
  ~HDF5FileCreator() override;

  // The save directory: `baseDirectory`/`numberedDirectory` (the base's directory name and
  // number, moved with `setDirectoryNumber`).
  std::string saveDirectory() const;

  // The file to write now: save directory/<`h5FileName`>_<`fileIndex`, five digits>.h5.
  // Names are checked as `makeNumberedFileName` checks them. Creates nothing.
  std::string outputPath() const;

  // Opens the HDF5 file at `outputPath` for this chunk group: an existing file is opened,
  // never truncated (one that is not HDF5 is refused untouched); a missing one is created
  // under a temporary name in the save directory.
  void openFile();

  // Closes the open file; a file this creator created takes its final name now.
  void closeFile();

  // Closes the open file without throwing after another error: a file this creator created
  // is removed, an opened one keeps the content it had when opened.
  void abandonFile() noexcept;

  // The open file; `openFile` must have been called.
  H5File& h5();
  bool isOpen() const { return file_ != nullptr; }

  // The one-record compound dataset "chunkheader" in `groupPath`, from `header` and `status`,
  // unless the group has one already.
  void writeChunkHeader(const std::shared_ptr<ChunkHeader>& header, const ContinuousTime& status,
                        const std::string& groupPath);

  // The attributes "nodetype" (`nodeType`) and "timebase" (`timeBase`) of the existing group
  // `groupPath`, unless `nodeType` is empty or the group has a "nodetype" already; neither is
  // ever rewritten. Throws "Unable to check for attribute in group" when the test fails.
  void writeNodeAttributes(const std::string& groupPath, const std::string& nodeType, double timeBase);

  // Each entry of `rootAttributes` that the root group lacks, as a text attribute.
  void writeRootAttributes();

  std::string h5FileName;       // the name the files are numbered after
  std::uint64_t fileIndex = 0;  // the number of the file within the save directory
  bool appendMode = false;      // columns are appended (nodes that are not module nodes)
  std::map<std::string, std::string> rootAttributes;
  bool numberedGroups = true;  // chunk groups are named after their number, else "000"

 private:
  std::unique_ptr<H5File> file_;
  std::unique_ptr<AtomicFile> replacement_;  // the file being created; empty for an opened one
};

// The one-record compound dataset "sweeperheader" in `groupPath` from `wave`'s header, unless
// the group has one already.
void writeSweeperHeader(H5File& file, const CoreSweeperWave& wave, const std::string& groupPath);

}  // namespace orvane
