#pragma once

// The save engine: a module that writes chunks of node trees to files while they arrive.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/shared_maker.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/save_request.hpp"
#include "nodes/split_mark.hpp"

namespace orvane {

// Where a queued chunk is cut, and how its parts are saved. `mark.opensSegment` is the
// marker's first flag, `mark.withholdsUntimed` its second (`VqNode::split` gives both their
// meaning). The settings of the first marker of a list and of every later one that opens a
// segment are used in that order; of them the engine reads the file format, the CSV separator
// and locale, and the directory.
struct SegmentMarker {
  SplitMark mark;
  SaveRequest settings;
};
using SegmentMarkers = std::vector<SegmentMarker>;

// Streams node data into numbered items ("stream_000", "stream_001", ...) below a save
// directory: chunks queued with `queueChunk` are taken one per step by the worker thread, cut
// where their markers say and written with the MAT, CSV, ZView or HDF5 writer. A write with
// another format, CSV separator, directory or path list than the one before, or after an
// item ended, starts the next item. Its four parameters are read-only status values:
// "savedbytes", "queuedchunks", "fileformat" and "directory" (the current item).
//
// A caller must know: a failed write (a format that writes nothing, an unwritable directory,
// a writer's error) is logged at error severity and its chunk is dropped; the engine goes on
// with the next one. Execute and finish change nothing. After 2 s without a chunk the engine
// lets go of the chunks it keeps for reuse. Made only through the module factory (type name
// "saveEngine").
class SaveEngine final : public BasicCoreModule, public SharedMaker<SaveEngine> {
 public:
  static constexpr const char* kModuleName = "saveEngine";

  ~SaveEngine() override;

  // Queues one chunk: every node of `chunk` must hold exactly one chunk, which moves into the
  // queue (the nodes are left without chunks). `markers` must not be empty; when the cut
  // gives more parts than the markers carry settings, the surplus parts are saved with the
  // last settings. A non-empty `paths` becomes the list of node paths the engine saves from
  // this chunk on; nodes outside that list are not written. Throws VQAPIException for a node
  // without exactly one chunk, a node of another data type than the one queued under its path,
  // an empty marker list and a directory that holds a NUL byte, before anything is queued. Any
  // thread.
  void queueChunk(CoreNodeTree chunk, SegmentMarkers markers, std::vector<std::string> paths);

 private:
  friend class SharedMaker<SaveEngine>;
  struct Writers;

  SaveEngine(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
             const std::string& extraPath);

  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }
  bool doHasNewData(std::uint64_t& timestamp) override;

  // Writes the working tree's chunk as `markers` say; returns the byte count of the last
  // write that succeeded.
  std::uint64_t writeWorkingChunk(const SegmentMarkers& markers, bool pathsChanged);
  std::uint64_t writePiece(const CoreNodeTree& piece, const SaveRequest& settings, bool pathsChanged);
  // Moves the writers to `directory` (when it is not empty and differs from the current one)
  // and makes the save path; true when the directory changed.
  bool updateDirectory(const std::string& directory);
  // Moves the working tree's chunk into the recycler, emptied.
  void recycle();
  void logWriteError(const std::string& description);

  CoreNodeTree working_;   // the chunk being written
  CoreNodeTree queued_;    // queued chunks, as many in every node
  std::deque<SegmentMarkers> markerQueue_;  // one list per queued chunk
  CoreNodeTree recycler_;  // written chunks kept for their storage
  std::filesystem::path savePath_;
  std::int64_t bytesSaved_ = 0;
  std::int64_t chunksQueued_ = 0;
  std::vector<std::string> offeredPaths_;
  std::vector<std::string> currentPaths_;
  std::mutex queueMutex_;  // queued_, markerQueue_, offeredPaths_
  std::int32_t fileFormat_ = SAVE_FILE_FORMAT_MAT;
  std::unique_ptr<Writers> writers_;
  bool itemEnded_ = false;
  bool writtenBefore_ = false;
  std::filesystem::path currentItemPath_;
  std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
  bool idleCleared_ = false;  // the kept chunks were let go since the last write
  std::atomic<std::uint64_t> changeCounter_{0};
  std::uint64_t fileNumber_ = 0;
  std::shared_ptr<ModuleParamInt> savedBytesParam_, queuedChunksParam_, fileFormatParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
};

}  // namespace orvane
