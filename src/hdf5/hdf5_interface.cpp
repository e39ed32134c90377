#include "hdf5/hdf5_interface.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <vector>

#include "device/device_type.hpp"
#include "files/save_file_base.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "foundation/logging.hpp"
#include "hdf5/hdf5_core_node_visitor.hpp"
#include "hdf5/hdf5_file_creator.hpp"
#include "nodes/vq_node.hpp"

namespace orvane {
namespace {

using KeyLists = std::map<std::string, std::vector<std::uint64_t>>;

// Numbers the distinct non-zero keys of all lists in ascending order from 0 and replaces
// every key by its number; key 0 (nodes that are not module nodes) takes the count of
// distinct keys, one past the module chunks.
KeyLists chunkGroupsOf(const KeyLists& keys) {
  std::vector<std::uint64_t> sorted;
  for (const auto& [path, list] : keys)
    for (const std::uint64_t key : list)
      if (key != 0) sorted.push_back(key);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  KeyLists groups;
  for (const auto& [path, list] : keys) {
    std::vector<std::uint64_t>& indices = groups[path];
    indices.reserve(list.size());
    for (const std::uint64_t key : list) {
      const auto found = std::lower_bound(sorted.begin(), sorted.end(), key);
      indices.push_back(key != 0 && found != sorted.end() && *found == key
                            ? static_cast<std::uint64_t>(found - sorted.begin())
                            : sorted.size());
    }
  }
  return groups;
}

bool fileLargerThan(const std::string& path, std::uint64_t limit) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return !error && size > limit;
}

}  // namespace

HDF5Interface::HDF5Interface(std::string directory, std::string fileName, std::uint64_t fileNumber,
                             std::string moduleName, std::unique_ptr<DeviceType> deviceType,
                             std::uint64_t firstChunkGroup, bool autosave, int fileSplitMode)
    : directory(std::move(directory)),
      fileName(std::move(fileName)),
      fileNumber(fileNumber),
      autosave(autosave),
      fileSplitMode(fileSplitMode),
      moduleName(std::move(moduleName)),
      deviceType(std::move(deviceType)),
      firstChunkGroup(firstChunkGroup) {
  creator = std::make_shared<HDF5FileCreator>(this->directory, this->fileName, fileNumber, this->fileName,
                                              fileSplitMode != 0 ? firstChunkGroup : 0, autosave, this->moduleName,
                                              this->deviceType.get());
}

HDF5Interface::~HDF5Interface() = default;

std::string HDF5Interface::saveDirectory() const {
  return directory + "/" + makeNumberedDirectoryName(fileName, fileNumber);
}

std::uint64_t HDF5Interface::write(const CoreNodeTree& tree) {
  makeDirectories(saveDirectory());
  KeyLists keys;
  for (const auto& [path, node] : tree) {
    if (!node) continue;
    HDF5CoreNodeVisitor visitor(path, nullptr);
    visitor.collectKeys = true;
    node->accept(visitor);
    for (auto& [keyPath, list] : visitor.chunkKeys) keys.emplace(keyPath, std::move(list));
  }
  const KeyLists groups = chunkGroupsOf(keys);
  // Module nodes without chunks have empty lists; the chunk groups come from the others.
  bool any = false;
  std::uint64_t last = 0;
  for (const auto& [path, list] : groups) {
    if (list.empty()) continue;
    last = any ? std::max(last, list.back()) : list.back();
    any = true;
  }
  if (!any) return 0;

  for (std::uint64_t i = 0; i <= last; ++i) {
    creator->setDirectoryNumber(fileNumber);
    std::error_code error;
    const std::string path = creator->outputPath();
    const bool present = std::filesystem::exists(path, error);
    if (present && fileSplitMode == 1) ++creator->fileIndex;
    creator->numberedGroups = fileSplitMode == 0;
    if (present && fileLargerThan(path, maxFileSize)) ++creator->fileIndex;
    try {
      creator->openFile();
      for (const auto& [nodePath, node] : tree) {
        if (!node) continue;
        HDF5CoreNodeVisitor visitor(nodePath, creator);
        visitor.chunkGroups = groups;
        visitor.chunkGroupIndex = i;
        visitor.groupNumber = i + firstChunkGroup;
        node->accept(visitor);
      }
      creator->closeFile();
    } catch (...) {
      creator->abandonFile();
      throw;
    }
    if (autosave && fileSplitMode == 1) ++creator->fileIndex;
  }
  return last + 1;
}

std::uint64_t HDF5Interface::savedBytes() const {
  try {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(saveDirectory())) {
      if (!entry.is_directory()) total += entry.file_size();
    }
    return total;
  } catch (...) {
    ORVANE_LOG(warning) << "Getting streaming folder size failed. " << describeException(std::current_exception());
    return 0;
  }
}

}  // namespace orvane
