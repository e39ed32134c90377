#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "modules/framework/module_param.hpp"
#include "modules/framework/save_request.hpp"
#include "nodes/core_node_tree.hpp"

namespace orvane {

class BasicCoreModule;
class LazyDeviceType;

namespace threading {
class ExceptionHandler;
}

namespace detail {
class SaveBackground;
}

// The save support of a module with results to store, held as a member. It declares the seven
// save parameters (save/fileformat, save/directory, save/filename, save/csvseparator,
// save/csvlocale, save/save, save/saveonread), queues whole saves of the module's results when
// save/save is set to 1 or a read asks for them, and single chunks for saveNodes. Files are
// written by the module's save thread, never by its worker.
//
// How a module uses it: construct it in the module's constructor (it declares the parameters),
// call `start` from the module's onStart, `update` on every pass of the worker loop,
// `saveOnRead` when a read asks for the results, and `saveChunk` from saveNodesSpecifics.
//
// What a user sees: save/save reads 1 from the set until every queued job has been written,
// then 0. A save that failed is logged at error severity and reported once, as a failed set
// would be, by the module's next public operation; save/save still returns to 0. The file name
// is kept as one path component below save/directory: save/filename reads back cleaned. Both
// refuse a text holding a NUL byte at the set.
class ModuleSave {
 public:
  // Declares the seven parameters into `module`. `handler` takes what escapes the save thread,
  // `extraPath` goes between the save directory and the numbered folders, `baseDirectory` is the
  // module's own base directory string (bound to save/directory), `defaultFileName` the default
  // of save/filename and `moduleLabel` the label the HDF5 writer records. `module`, `handler`
  // and `baseDirectory` must outlive this object (they are the module's own).
  ModuleSave(BasicCoreModule& module, threading::ExceptionHandler& handler, const std::string& extraPath,
             std::string& baseDirectory, std::string defaultFileName, std::string moduleLabel);
  ModuleSave(const ModuleSave&) = delete;
  ModuleSave& operator=(const ModuleSave&) = delete;

  // Writes what is still queued (for up to 10 s; the rest is logged and discarded) and stops
  // the save thread.
  ~ModuleSave();

  // Starts the save thread as a child of `module`. From the module's onStart.
  void start(BasicCoreModule& module);

  // One step of the module's worker loop, on every pass: queues a whole save of `results` when
  // save/save was set, reports a failed save to the module's callers, and puts save/save back
  // to 0 once everything queued is written. `deviceType` is read only when a save is queued.
  void update(const CoreNodeTree& results, LazyDeviceType& deviceType);
  // As update, for a module whose results have a lock of their own that requests, holding the
  // module mutex, also take: `resultsLock` guards `results` while a save copies them and is
  // released before the module mutex is taken, so the two are never taken in both orders.
  void update(const CoreNodeTree& results, LazyDeviceType& deviceType, std::unique_lock<std::mutex>& resultsLock);

  // When save/saveonread is set: queues a whole save of `results` and shows save/save 1 until
  // it is written. On the thread of the read that asked for the results (the worker's, or the
  // caller's where the module reads on it).
  void saveOnRead(const CoreNodeTree& results, LazyDeviceType& deviceType);

  // Queues a save of the chunks of `tree` named `chunkName`, into the module's base directory.
  // The body of a module's saveNodesSpecifics (caller thread).
  void saveChunk(const CoreNodeTree& tree, const std::string& chunkName, const SaveRequest& request,
                 LazyDeviceType& deviceType);

  // Change callback of save/save.
  void onSaveRequested();
  // Change callback of save/filename: stores the cleaned name, then restarts a running module.
  void onFileNameChanged();

  // No save started since save/save last returned to 0.
  bool isIdle() const { return idle_.load(); }
  // Jobs queued and not yet written.
  std::uint64_t pendingCount() const;
  // The current file name (worker thread).
  const std::string& fileName() const { return fileName_; }

 private:
  // Copies `results`, and queues the copy for a whole save.
  void queueWholeSave(const CoreNodeTree& results, LazyDeviceType& deviceType);
  // Hands a failed save, if there was one, to the module's callers.
  void reportFailure();

  BasicCoreModule& module_;
  CoreNodeTree resultCopy_;
  std::shared_ptr<detail::SaveBackground> background_;
  std::shared_ptr<ModuleParamInt> fileFormatParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
  std::shared_ptr<ModuleParamString> fileNameParam_;
  std::shared_ptr<ModuleParamString> csvSeparatorParam_;
  std::shared_ptr<ModuleParamString> csvLocaleParam_;
  std::shared_ptr<ModuleParamInt> saveParam_;
  std::shared_ptr<ModuleParamInt> saveOnReadParam_;
  bool saveRequested_ = false;
  std::atomic<bool> idle_{true};
  // Saves on read that show save/save 1 and have not yet queued their job (caller threads).
  std::mutex announcedMutex_;
  std::uint32_t announcedOnRead_ = 0;
  bool saveOnRead_ = false;
  std::uint32_t fileFormat_ = SAVE_FILE_FORMAT_MAT;
  std::string& directory_;
  std::string fileName_;
  std::string moduleLabel_;
  std::string csvSeparator_ = ";";
  std::string csvLocale_ = "C";
};

}  // namespace orvane
