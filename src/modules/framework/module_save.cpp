#include "modules/framework/module_save.hpp"

#include <mutex>

#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/result_copy.hpp"
#include "modules/framework/save_background.hpp"
#include "modules/framework/save_names.hpp"

namespace orvane {

namespace {

// "SaveBackground" and the module's name with its first letter in upper case.
std::string backgroundName(const std::string& moduleName) {
  std::string name = "SaveBackground" + moduleName;
  if (!moduleName.empty()) name[14] = toUpperAscii(name[14]);
  return name;
}

// The module's device type, or the default type when it cannot be read: the type only labels
// an HDF5 file, and a save is not given up for it.
DeviceType deviceTypeOf(LazyDeviceType& source) {
  try {
    return source.get();
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Saving without the device type, which could not be read: " << e.what();
    return DeviceType();
  }
}

}  // namespace

ModuleSave::ModuleSave(BasicCoreModule& module, threading::ExceptionHandler& handler, const std::string& extraPath,
                       std::string& baseDirectory, std::string defaultFileName, std::string moduleLabel)
    : module_(module),
      background_(detail::SaveBackground::make(backgroundName(module.name()), handler, extraPath)),
      directory_(baseDirectory),
      fileName_(std::move(defaultFileName)),
      moduleLabel_(std::move(moduleLabel)) {
  ModuleParamFactory f = module.paramFactory();
  fileFormatParam_ = declare<std::int64_t>(f, "save/fileformat", bindTo(fileFormat_), range(0, 4));
  directoryParam_ = declare<std::string>(f, "save/directory", bindTo(directory_),
                                         onChange(&BasicCoreModule::restartIfRunning), namesFile);
  fileNameParam_ =
      declare<std::string>(f, "save/filename", bindTo(fileName_), onChange([this] { onFileNameChanged(); }), namesFile);
  csvSeparatorParam_ = declare<std::string>(f, "save/csvseparator", bindTo(csvSeparator_));
  csvLocaleParam_ = declare<std::string>(f, "save/csvlocale", bindTo(csvLocale_));
  saveParam_ = declare<std::int64_t>(f, "save/save", onChange([this] { onSaveRequested(); }), range(0, 1));
  saveOnReadParam_ = declare<std::int64_t>(f, "save/saveonread", bindTo(saveOnRead_), range(0, 1));
  // A finished job lets the worker put save/save back to 0 without waiting for its next pass.
  background_->setJobFinishedHandler([&module] { module.wakeWorker(); });
}

ModuleSave::~ModuleSave() {
  background_->setJobFinishedHandler({});
  try {
    background_->stop();
  } catch (const std::exception& e) {
    // Its thread did not end in time and may still be writing: nothing more is taken here.
    ORVANE_LOG(warning) << "Stopping " << background_->displayName() << ": " << e.what();
    return;
  }
  // A module stopped before its worker had started the save thread leaves its jobs queued.
  background_->writeQueuedAfterStop();
}

void ModuleSave::start(BasicCoreModule& module) { module.addChild(background_); }

std::uint64_t ModuleSave::pendingCount() const { return background_->pendingCount(); }

void ModuleSave::onSaveRequested() {
  const bool requested = saveParam_->get() != 0;
  saveRequested_ = requested;
  idle_.exchange(!requested);
}

void ModuleSave::onFileNameChanged() {
  const std::string cleaned = cleanSaveFileName(fileName_);
  if (cleaned != fileNameParam_->get()) {
    // Stores the cleaned name and runs this callback again, which then finds nothing to change
    // and restarts the module.
    fileNameParam_->set(cleaned);
    return;
  }
  module_.restartIfRunning();
}

void ModuleSave::queueWholeSave(const CoreNodeTree& results, LazyDeviceType& deviceType) {
  SaveRequest request;
  std::string fileName;
  {
    // The bound members change under the parameter lock on the worker thread; a module may
    // save on read from its caller's thread.
    std::lock_guard lock(module_.paramMutex);
    request = SaveRequest{static_cast<std::int32_t>(fileFormat_), csvSeparator_, csvLocale_, directory_,
                          SAVE_MODE_PLAIN, 0};
    fileName = fileName_;
  }
  resultCopy_.clear();
  CoreNodeTree spare = background_->takeSpareTree();
  copyNodeTreeReusing(results, resultCopy_, spare);
  background_->queueWholeSave(resultCopy_, fileName, request, moduleLabel_, deviceTypeOf(deviceType));
}

void ModuleSave::update(const CoreNodeTree& results, LazyDeviceType& deviceType) {
  std::unique_lock<std::mutex> noLock;
  update(results, deviceType, noLock);
}

void ModuleSave::update(const CoreNodeTree& results, LazyDeviceType& deviceType,
                        std::unique_lock<std::mutex>& resultsLock) {
  if (saveRequested_) {
    queueWholeSave(results, deviceType);
    saveRequested_ = false;
  }
  if (resultsLock.owns_lock()) resultsLock.unlock();
  std::lock_guard lock(module_.moduleMutex);
  // A save on read shows save/save 1 before its job is queued: the count and the decision are
  // taken under the lock it announces itself with, so that no save can come between them.
  std::lock_guard announced(announcedMutex_);
  const std::uint64_t pending = background_->pendingCount();
  // Before save/save reads 0, so that whoever sees the save done also hears of its failure.
  reportFailure();
  if (pending == 0 && announcedOnRead_ == 0 && !idle_.exchange(true)) saveParam_->setDirect(0);
}

void ModuleSave::saveOnRead(const CoreNodeTree& results, LazyDeviceType& deviceType) {
  if (!saveOnRead_) return;
  {
    // The reader's thread shows the save at once, while the worker may be deciding that nothing
    // is left to write; until the job is queued, the announcement keeps save/save at 1.
    std::lock_guard announced(announcedMutex_);
    ++announcedOnRead_;
    saveParam_->setDirect(1);
    idle_.exchange(false);
  }
  struct Queued {
    ModuleSave& save;
    ~Queued() {
      std::lock_guard announced(save.announcedMutex_);
      --save.announcedOnRead_;
    }
  } queued{*this};
  queueWholeSave(results, deviceType);
}

void ModuleSave::saveChunk(const CoreNodeTree& tree, const std::string& chunkName, const SaveRequest& request,
                           LazyDeviceType& deviceType) {
  // A chunk is queued even while another save is under way: dropping it would lose results
  // without a word, and the queue limit bounds continuous autosave.
  SaveRequest chunkRequest = request;
  {
    std::lock_guard lock(module_.paramMutex);
    chunkRequest.directory = directory_;
  }
  background_->queueChunkSave(tree, chunkName, chunkRequest, moduleLabel_, deviceTypeOf(deviceType));
  idle_.exchange(false);
}

void ModuleSave::reportFailure() {
  if (std::exception_ptr failure = background_->takeFailure()) module_.deferFailure(std::move(failure));
}

}  // namespace orvane
