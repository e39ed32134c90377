#pragma once

#include <cstdint>
#include <string>

#include "modules/framework/save_request.hpp"

namespace orvane {

class CoreNodeTree;
class DeviceType;

// The save dispatch of one module: picks the numbered folder and the first file index of a
// save and hands the tree to the writer of its file format. Saves of a name go into
// `<directory>/<extra path>/<name>_NNN/`, a new folder per plain save (the next free number)
// and per autosave start (the next free number of `<name>_autosave`); a continuous autosave
// keeps writing into the folder of the last autosave start, its file index running on.
//
// A caller must know: `save` throws every failure (a directory that cannot be made, a writer's
// error, an unknown file format); a failed save changes the numbers as far as it got, so the
// next save still picks a free folder. Used by one thread at a time.
class SaveInterface {
 public:
  // `extraPath` goes between every save directory and the numbered folders; empty adds nothing.
  explicit SaveInterface(std::string extraPath);

  // Makes `directory` (with its parents) when it is not the one made last, then writes `tree`,
  // unless it is empty, under the cleaned `name` (one path component: see cleanSaveFileName).
  // `moduleLabel` and `deviceType` are recorded by the HDF5 writer. The tree's chunks may be
  // moved out. Throws VQException with code 0x8011 for a directory that cannot be made or
  // written, VQAPIException "Invalid file format: <n>." for a format without a writer, and what
  // the writers throw.
  void save(CoreNodeTree& tree, const std::string& directory, const std::string& name, const SaveRequest& request,
            const std::string& moduleLabel, const DeviceType& deviceType);

  // The folder number of the last plain save.
  std::uint64_t lastNumber() const { return lastNumber_; }
  // The folder number of the current autosave series (0 before the first autosave start).
  std::uint64_t autosaveNumber() const { return autosaveNumber_; }
  // The index the next file of the current folder gets.
  std::uint64_t fileIndex() const { return fileIndex_; }
  // The save directory made last.
  const std::string& currentDirectory() const { return currentDirectory_; }

 private:
  // Hands `tree` to the writer of the request's format and moves the file index on by the count
  // of files (or chunk groups) the writer reports.
  void write(CoreNodeTree& tree, const std::string& folder, const std::string& name, std::uint64_t number,
                      const SaveRequest& request, const std::string& moduleLabel, const DeviceType& deviceType);

  std::uint64_t lastNumber_ = 0;
  std::uint64_t autosaveNumber_ = 0;
  std::string currentDirectory_;
  std::string extraPath_;
  std::uint64_t fileIndex_ = 0;
};

}  // namespace orvane
