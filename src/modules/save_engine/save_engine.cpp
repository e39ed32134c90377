#include "modules/save_engine/save_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <typeinfo>
#include <utility>

#include "device/device_type.hpp"
#include "device/node_path_utils.hpp"
#include "files/csv_interface.hpp"
#include "files/zview_interface.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/time_utils.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "mat/mat_interface.hpp"
#include "nodes/vq_node.hpp"

namespace orvane {
namespace {

constexpr const char* kItemName = "stream";
// Without input the engine waits in steps of 100 ms (a queued chunk wakes it at once), and
// after 2 s without a chunk it lets go of the kept chunks, once.
constexpr std::chrono::milliseconds kIdleWait{100};
constexpr std::chrono::seconds kIdleTimeBeforeClear{2};
constexpr std::size_t kRecycledChunks = 2;

// Chunks held by a tree whose nodes all hold as many: those of its first node.
std::size_t chunksIn(const CoreNodeTree& tree) { return tree.empty() ? 0 : tree.begin()->second->chunkCount(); }

std::string itemName(std::uint64_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%s_%03llu", kItemName, static_cast<unsigned long long>(number));
  return text;
}

std::filesystem::path joinExtraPath(const std::string& directory, const std::string& extraPath) {
  return extraPath.empty() ? std::filesystem::path(directory) : std::filesystem::path(directory) / extraPath;
}

}  // namespace

// The four writers' states, each continuing its files across writes.
struct SaveEngine::Writers {
  explicit Writers(const std::string& directory)
      : csv(directory, kItemName, 0, 0, "", false),
        mat(directory, kItemName, 0, 0),
        zview(directory, kItemName, 0, false),
        hdf5(directory, kItemName, 0, kModuleName, std::make_unique<DeviceType>(), 0, false, 0) {}

  void setDirectory(const std::string& directory) {
    csv.baseDirectory = directory;
    mat.setDirectory(directory);
    zview.baseDirectory = directory;
    hdf5.directory = directory;
  }

  CSVInterface csv;
  MATInterface mat;
  ZViewInterface zview;
  HDF5Interface hdf5;
};

SaveEngine::SaveEngine(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                       const std::string& extraPath)
    : BasicCoreModule(kModuleName, carrier, session, baseDirectory, extraPath),
      savePath_(joinExtraPath(this->baseDirectory, this->extraPath)),
      writers_(std::make_unique<Writers>(savePath_.string())),
      currentItemPath_(savePath_) {
  ModuleParamFactory f = paramFactory();
  savedBytesParam_ = declare<std::int64_t>(f, "savedbytes", readOnly);
  queuedChunksParam_ = declare<std::int64_t>(f, "queuedchunks", readOnly);
  fileFormatParam_ = declare<std::int64_t>(f, "fileformat", readOnly);
  directoryParam_ = declare<std::string>(f, "directory", byDefault(savePath_.string()), readOnly);
}

SaveEngine::~SaveEngine() {
  // The structure document of a CSV item still open when the engine goes.
  if (fileFormat_ != SAVE_FILE_FORMAT_CSV || !writtenBefore_ || itemEnded_) return;
  try {
    writers_->csv.close();
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "SaveEngine: closing the last CSV item failed: " << describeException(e);
  }
}

void SaveEngine::queueChunk(CoreNodeTree chunk, SegmentMarkers markers, std::vector<std::string> paths) {
  if (markers.empty()) ORVANE_THROW(VQAPIException("A chunk queued for saving needs at least one segment marker."));
  for (const SegmentMarker& marker : markers) {
    // The file system would take the folder's name only up to the NUL.
    if (marker.settings.directory.find('\0') != std::string::npos) {
      ORVANE_THROW(VQAPIException("The directory of a chunk queued for saving holds a NUL byte."));
    }
  }
  CoreNodeTree nodes;  // node trees are keyed by lower-case paths
  for (auto& [path, node] : chunk) {
    if (!node || node->chunkCount() != 1) {
      ORVANE_THROW(VQAPIException("Every node of a chunk queued for saving must hold one chunk: " + path + "."));
    }
    nodes[toLowerAscii(path)] = std::move(node);
  }
  for (std::string& path : paths) path = toLowerAscii(path);
  {
    std::lock_guard lock(queueMutex_);
    // Checked before anything moves, so a refused chunk leaves the queue as it was.
    for (const auto& [path, node] : nodes) {
      const auto queued = queued_.find(path);
      if (queued == queued_.end()) continue;
      const auto& queuedNode = *queued->second;
      const auto& newNode = *node;
      if (typeid(queuedNode) != typeid(newNode)) {
        ORVANE_THROW(VQAPIException("A chunk queued for saving changes the data type of " + path + "."));
      }
    }
    const std::size_t queuedChunks = chunksIn(queued_);
    // Every queued node holds as many chunks: nodes this chunk lacks get an empty one, and a
    // node new to the queue starts with empty chunks for the ones queued before it.
    for (auto& [path, node] : queued_) {
      if (!nodes.contains(path)) node->growBy(1);
    }
    for (auto& [path, node] : nodes) {
      auto& target = queued_[path];
      if (!target) {
        target = node->cloneEmpty();
        if (queuedChunks > 0) target->growBy(queuedChunks);
      }
      node->transfer(target, 1);
    }
    markerQueue_.push_back(std::move(markers));
    if (!paths.empty()) offeredPaths_ = std::move(paths);
  }
  wakeWorker();
}

void SaveEngine::onStart() { setPriorityOfCurrentThread(threading::threadPriorityNormal); }

void SaveEngine::run() {
  handleRequests();
  bool pathsChanged = false;
  bool statusChanged = false;
  std::optional<SegmentMarkers> markers;
  {
    std::lock_guard lock(queueMutex_);
    if (!offeredPaths_.empty()) {
      pathsChanged = !currentPaths_.empty() && currentPaths_ != offeredPaths_;
      currentPaths_ = std::exchange(offeredPaths_, {});
    }
  }
  {
    std::lock_guard lock(queueMutex_);
    if (chunksIn(queued_) > 0) {
      if (chunksIn(working_) > 0 && chunksIn(recycler_) < kRecycledChunks) {
        recycle();
      } else {
        working_.clear();
      }
      transferNodeTree(queued_, working_, 1);
      markers = std::move(markerQueue_.front());
      markerQueue_.pop_front();
    }
    if (!idleCleared_ && std::chrono::steady_clock::now() - lastWrite_ >= kIdleTimeBeforeClear) {
      ORVANE_LOG(debug) << "SaveEngine: Long idle time -> recycler clear.";
      recycler_.clear();
      working_.clear();
      idleCleared_ = true;
    }
    const auto waiting = static_cast<std::int64_t>(chunksIn(queued_) + chunksIn(working_));
    if (waiting != chunksQueued_) {
      chunksQueued_ = waiting;
      queuedChunksParam_->set(waiting);
      statusChanged = true;
    }
  }
  if (!markers) {
    waitForRequests(kIdleWait);
    return;
  }
  const std::uint64_t bytes = writeWorkingChunk(*markers, pathsChanged);
  lastWrite_ = std::chrono::steady_clock::now();
  idleCleared_ = false;

  const std::filesystem::path itemPath = savePath_ / itemName(fileNumber_);
  if (itemPath != currentItemPath_ && markers->back().mark.opensSegment) {
    currentItemPath_ = itemPath;
    directoryParam_->set(currentItemPath_.string());
    statusChanged = true;
  }
  if (static_cast<std::int64_t>(bytes) != bytesSaved_) {
    bytesSaved_ = static_cast<std::int64_t>(bytes);
    savedBytesParam_->set(bytesSaved_);
    ++changeCounter_;
  } else if (statusChanged) {
    ++changeCounter_;
  }
  sleepMilliseconds(1);
}

std::uint64_t SaveEngine::writeWorkingChunk(const SegmentMarkers& markers, bool pathsChanged) {
  std::vector<const SaveRequest*> settings{&markers.front().settings};
  for (std::size_t i = 1; i < markers.size(); ++i) {
    if (markers[i].mark.opensSegment) settings.push_back(&markers[i].settings);
  }
  const SplitMark& last = markers.back().mark;
  std::uint64_t bytes = 0;
  try {
    if (last.opensSegment && last.withholdsUntimed) {
      // The whole chunk continues the current item.
      CoreNodeTree piece;
      for (const std::string& path : currentPaths_) {
        if (const auto found = working_.find(path); found != working_.end()) piece.insert(*found);
      }
      bytes = writePiece(piece, *settings.back(), pathsChanged);
      itemEnded_ = false;
      writtenBefore_ = true;
      return bytes;
    }
    std::vector<SplitMark> marks;
    marks.reserve(markers.size());
    for (const SegmentMarker& marker : markers) marks.push_back(marker.mark);
    std::vector<CoreNodeTree> pieces;
    for (const auto& [path, node] : working_) {
      if (std::find(currentPaths_.begin(), currentPaths_.end(), path) == currentPaths_.end()) continue;
      std::vector<std::shared_ptr<VqNode>> parts;
      node->split(parts, marks, extractDeviceId(path));
      if (pieces.size() < parts.size()) pieces.resize(parts.size());
      for (std::size_t k = 0; k < parts.size(); ++k) pieces[k][path] = std::move(parts[k]);
    }
    const bool lastOpen = !last.opensSegment && !last.withholdsUntimed;
    const bool ended = settings.size() > 1 || lastOpen;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      // Parts beyond the settings given are saved as the last settings say.
      const SaveRequest& entry = *settings[std::min(k, settings.size() - 1)];
      bytes = writePiece(pieces[k], entry, pathsChanged && k == 0);
      writtenBefore_ = true;
      if (fileFormat_ == SAVE_FILE_FORMAT_CSV && ended) writers_->csv.close();
      itemEnded_ = ended;
    }
  } catch (const std::exception& e) {
    // Writer errors are VQExceptions; a file-system error of a writer is one too for the
    // stream: either loses this chunk only, never the engine.
    logWriteError(describeException(e));
  }
  return bytes;
}

std::uint64_t SaveEngine::writePiece(const CoreNodeTree& piece, const SaveRequest& settings, bool pathsChanged) {
  Writers& w = *writers_;
  if (fileFormat_ == SAVE_FILE_FORMAT_CSV && pathsChanged) w.csv.close();
  const std::int32_t previousFormat = fileFormat_;
  fileFormat_ = settings.fileFormat;
  fileFormatParam_->set(std::int64_t{fileFormat_});
  const bool separatorChanged = !w.csv.separator.empty() && w.csv.separator != settings.csvSeparator;
  w.csv.separator = settings.csvSeparator;
  const bool directoryChanged = updateDirectory(settings.directory);
  if (writtenBefore_ &&
      (pathsChanged || fileFormat_ != previousFormat || separatorChanged || directoryChanged || itemEnded_)) {
    ++fileNumber_;
  }
  w.csv.setDirectoryNumber(fileNumber_);
  w.mat.setDirectoryNumber(fileNumber_);
  w.hdf5.fileNumber = fileNumber_;
  switch (fileFormat_) {
    case SAVE_FILE_FORMAT_MAT:
      w.mat.save(piece);
      return w.mat.bytesWritten();
    case SAVE_FILE_FORMAT_CSV:
      w.csv.write(piece, settings.csvLocale);
      return w.csv.bytesWritten();
    case SAVE_FILE_FORMAT_ZVIEW:
      w.zview.write(piece);
      return w.zview.bytesWritten();
    case SAVE_FILE_FORMAT_HDF5:
      w.hdf5.write(piece);
      return w.hdf5.savedBytes();
    default:
      // A streamed chunk in a format the engine cannot write is lost: say so every time.
      logWriteError("Invalid file format: " + std::to_string(fileFormat_) + ". The chunk is not written.");
      return 0;
  }
}

bool SaveEngine::updateDirectory(const std::string& directory) {
  // Settings without a directory keep the current one, so a chunk never lands in the
  // process's working directory by omission.
  const bool changed = !directory.empty() && directory != baseDirectory;
  if (changed) {
    baseDirectory = directory;
    savePath_ = joinExtraPath(baseDirectory, extraPath);
    writers_->setDirectory(savePath_.string());
  }
  std::error_code error;
  if (!std::filesystem::exists(savePath_, error)) makeDirectories(savePath_);
  return changed;
}

void SaveEngine::recycle() { transferNodeTree(working_, recycler_, 1, NodeTreeTransfer::MoveAndClear); }

void SaveEngine::logWriteError(const std::string& description) {
  ORVANE_LOG_RATE_LIMITED(error, 1) << "SaveEngine: " << description;
}

bool SaveEngine::doHasNewData(std::uint64_t& timestamp) { return hasNewData(timestamp, changeCounter_.load()); }

}  // namespace orvane
