#include "modules/framework/save_interface.hpp"

#include <filesystem>
#include <memory>
#include <vector>

#include "device/device_type.hpp"
#include "files/csv_interface.hpp"
#include "files/sxm_interface.hpp"
#include "files/zview_interface.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "mat/mat_interface.hpp"
#include "modules/framework/save_names.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_node.hpp"

namespace orvane {

namespace {

bool isAutosave(std::int32_t mode) {
  return mode == SAVE_MODE_CONTINUOUS_AUTOSAVE || mode == SAVE_MODE_AUTOSAVE_START;
}

// The tree cut by chunk for the MAT files of an autosave: piece i holds the i-th chunk of every
// node, so each chunk becomes a file of its own. The chunks move out of `tree`.
std::vector<CoreNodeTree> splitByChunk(CoreNodeTree& tree) {
  std::vector<CoreNodeTree> pieces;
  for (const auto& [path, node] : tree) {
    for (std::size_t position = 0; !node->hasNoChunks(); ++position) {
      if (position == pieces.size()) pieces.emplace_back();
      std::shared_ptr<VqNode> piece = node->cloneEmpty();
      piece->growBy(1);
      piece->setLastChunkHeader(node->getLastChunkHeader());
      node->moveFirstChunkData(piece);
      pieces[position][path] = std::move(piece);
    }
  }
  return pieces;
}

}  // namespace

SaveInterface::SaveInterface(std::string extraPath) : extraPath_(std::move(extraPath)) {}

void SaveInterface::save(CoreNodeTree& tree, const std::string& directory, const std::string& name,
                         const SaveRequest& request, const std::string& moduleLabel, const DeviceType& deviceType) {
  if (directory != currentDirectory_) {
    makeDirectories(directory);
    currentDirectory_ = directory;
  }
  if (tree.empty()) return;

  // The module's own extra path never leaves the save directory, even when given absolute.
  const std::filesystem::path folder =
      std::filesystem::path(currentDirectory_) / std::filesystem::path(extraPath_).relative_path();
  std::string cleanName = cleanSaveFileName(name);
  std::uint64_t number = 0;
  if (isAutosave(request.mode)) {
    cleanName += "_autosave";
    if (request.mode == SAVE_MODE_AUTOSAVE_START) autosaveNumber_ = nextFreeSaveNumber(folder, cleanName);
    number = autosaveNumber_;
  } else {
    lastNumber_ = nextFreeSaveNumber(folder, cleanName);
    number = lastNumber_;
  }
  if (request.mode != SAVE_MODE_CONTINUOUS_AUTOSAVE) fileIndex_ = 0;
  write(tree, folder.string(), cleanName, number, request, moduleLabel, deviceType);
}

void SaveInterface::write(CoreNodeTree& tree, const std::string& folder, const std::string& name,
                                   std::uint64_t number, const SaveRequest& request, const std::string& moduleLabel,
                                   const DeviceType& deviceType) {
  const bool autosave = isAutosave(request.mode);
  switch (request.fileFormat) {
    case SAVE_FILE_FORMAT_MAT: {
      if (!autosave) {
        fileIndex_ += static_cast<std::uint64_t>(MATInterface(folder, name, number, fileIndex_).save(tree));
        return;
      }
      // Every chunk of an autosave a file of its own. The index moves on with each file, so a
      // failure part way never lets a later save replace the files written before it.
      for (const CoreNodeTree& piece : splitByChunk(tree)) {
        fileIndex_ += static_cast<std::uint64_t>(MATInterface(folder, name, number, fileIndex_).save(piece));
      }
      return;
    }
    case SAVE_FILE_FORMAT_CSV: {
      CSVInterface writer(folder, name, number, fileIndex_, request.csvSeparator, false);
      const std::uint64_t written = writer.write(tree, request.csvLocale);
      writer.close();
      fileIndex_ += written;
      return;
    }
    case SAVE_FILE_FORMAT_ZVIEW:
      fileIndex_ += ZViewInterface(folder, name, number, !autosave).write(tree);
      return;
    case SAVE_FILE_FORMAT_SXM:
      fileIndex_ += SxmInterface(folder, name, number, fileIndex_).write(tree);
      return;
    case SAVE_FILE_FORMAT_HDF5:
      fileIndex_ += HDF5Interface(folder, name, number, moduleLabel, std::make_unique<DeviceType>(deviceType),
                                  fileIndex_, autosave, request.extra)
                        .write(tree);
      return;
    default:
      ORVANE_THROW(VQAPIException("Invalid file format: " + std::to_string(request.fileFormat) + "."));
  }
}

}  // namespace orvane
