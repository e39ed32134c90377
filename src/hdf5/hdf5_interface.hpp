#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nodes/core_node_tree.hpp"

namespace orvane {

class DeviceType;
class HDF5FileCreator;

// One HDF5 save: node trees into the numbered save directory `directory`/<`fileName`>_NNN,
// as files <`fileName`>_NNNNN.h5. Every write sorts the chunks of the tree's nodes into chunk
// groups by their created timestamps and writes each group into a group of its own ("/GGG")
// or a file of its own, as `fileSplitMode` says. Used by one thread at a time; no file is open
// between calls.
class HDF5Interface {
 public:
  // The largest size of a file that is still written to; a larger one makes the next chunk
  // group begin the next file.
  static constexpr std::uint64_t kMaxFileSize = 1'000'000'000;

  // `fileSplitMode` 0: every chunk group a numbered group of one file; 1: one file per chunk
  // group; other values: groups named "000", a file per size threshold. `firstChunkGroup` is
  // the number of chunk groups earlier saves wrote. Creates nothing on disk.
  HDF5Interface(std::string directory, std::string fileName, std::uint64_t fileNumber, std::string moduleName,
                std::unique_ptr<DeviceType> deviceType, std::uint64_t firstChunkGroup, bool autosave,
                int fileSplitMode);
  ~HDF5Interface();
  HDF5Interface(const HDF5Interface&) = delete;
  HDF5Interface& operator=(const HDF5Interface&) = delete;

  // Writes `tree` and returns the number of chunk groups written (the highest chunk group
  // index plus 1), 0 when no node has a chunk key. Makes the save directory. Throws
  // `VQException` for a file that cannot be made, opened (one that is not HDF5 is refused and
  // left as it is) or written; the open file is closed then, and a file this write created is
  // removed. Earlier chunk groups stay written.
  std::uint64_t write(const CoreNodeTree& tree);

  // Total size of every file below the save directory; 0, with the warning "Getting
  // streaming folder size failed.", when it cannot be read. Never throws.
  std::uint64_t savedBytes() const;

  // The save directory path of the current `fileNumber`.
  std::string saveDirectory() const;

  std::string directory;
  std::string fileName;
  std::uint64_t fileNumber;  // the number of the save directory; the save engine sets it
  std::shared_ptr<HDF5FileCreator> creator;
  bool autosave;
  int fileSplitMode;
  std::string moduleName;
  std::unique_ptr<DeviceType> deviceType;
  std::uint64_t firstChunkGroup;
  std::uint64_t maxFileSize = kMaxFileSize;
};

}  // namespace orvane
