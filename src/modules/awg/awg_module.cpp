#include "modules/awg/awg_module.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "foundation/text_utils.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"
#include "sequencer/waves/cached_parser.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

constexpr std::int32_t kNoAction = 0;
constexpr std::int32_t kUploadAction = 1;
constexpr std::int32_t kCompileAction = 2;

// The size limit the compiler's waveform parse cache is given (also when it is reset).
constexpr std::uint64_t kParseCacheLimit = 0x8000000;

}  // namespace

AwgModule::AwgModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                     const std::string& extraPath)
    : BasicCoreModule(kModuleName, carrier, session, baseDirectory, extraPath), event_(std::make_unique<VQEvent>()) {
  ORVANE_LOG(status) << "New " << kModuleName << ": " << session.getHost() << ":" << session.getPort();
  directory_ = this->baseDirectory;
  ModuleParamFactory f = paramFactory();
  const auto deviceChange = onChange(&AwgModule::onDeviceChanged);
  sourceFileParam_ = declare<std::string>(f, "compiler/sourcefile", bindTo(settings_.sourceFile), namesFile);
  sourceStringParam_ = declare<std::string>(f, "compiler/sourcestring", bindTo(settings_.sourceString),
                                            onChange(&AwgModule::onSourceStringChanged));
  waveformsParam_ = declare<std::string>(f, "compiler/waveforms", bindTo(settings_.waveforms), namesFile);
  statusStringParam_ = declare<std::string>(f, "compiler/statusstring", readOnly);
  compilerStatusParam_ = declare<std::int64_t>(f, "compiler/status", byDefault(-1), readOnly);
  startParam_ = declare<std::int64_t>(f, "compiler/start", bindTo(settings_.compileRequest),
                                      onChange(&AwgModule::onStartChanged));
  uploadAfterCompileParam_ = declare<std::int64_t>(f, "compiler/upload", bindTo(settings_.uploadAfterCompile));
  deviceParam_ = declare<std::string>(f, "device", bindTo(settings_.device), deviceChange);
  indexParam_ = declare<std::int64_t>(f, "index", bindTo(settings_.index), deviceChange);
  sequencerTypeParam_ = declare<std::int64_t>(f, "sequencertype", bindTo(sequencerType_), deviceChange);
  directoryParam_ =
      declare<std::string>(f, "directory", bindTo(directory_), onChange(&AwgModule::onDirectoryChanged), namesFile);
  elfFileParam_ = declare<std::string>(f, "elf/file", bindTo(settings_.elfFile), namesFile);
  elfUploadParam_ = declare<std::int64_t>(f, "elf/upload", bindTo(settings_.uploadRequest),
                                          onChange(&AwgModule::onElfUploadChanged));
  elfStatusParam_ = declare<std::int64_t>(f, "elf/status", byDefault(-1), readOnly);
  checksumParam_ = declare<std::int64_t>(f, "elf/checksum", readOnly);
  progressParam_ = declare<double>(f, "progress", readOnly);
  mdsGroupParam_ = declare<std::int64_t>(f, "mds/group", bindTo(settings_.mdsGroup));
  enableParam_ = declare<std::int64_t>(f, "awg/enable", bindTo(enable_), onChange(&AwgModule::onEnableChanged),
                                       range(0, 1));
  // Kept for the scripts that set it; nothing reads it.
  mdsEnableParam_ = declare<std::int64_t>(f, "mds/enable", bindTo(mdsEnable_), range(0, 1));
  clearWaveformCache();
  createDirectories();
}

AwgModule::~AwgModule() { stop(); }

double AwgModule::doProgress() {
  std::lock_guard<std::mutex> lock(paramMutex);
  return progressParam_->get();
}

void AwgModule::run() {
  handleRequests();
  pollEnable();
  if (finishedFlag) {
    waitForRequests(std::chrono::milliseconds(10));
    return;
  }
  switch (pendingAction_) {
    case kUploadAction:
      uploadElf();
      break;
    case kCompileAction:
      if (compile() && settings_.uploadAfterCompile) {
        compilerStatusParam_->setInt(settings_.compileStatus, false);
        uploadElf();
      }
      break;
    default:
      waitForRequests(std::chrono::milliseconds(10));
      return;
  }
  finishAction();
  pendingAction_ = kNoAction;
}

void AwgModule::onStartChanged() {
  if (!settings_.compileRequest) return;
  resetStatus("Compilation started");
  pendingAction_ = kCompileAction;
}

void AwgModule::onSourceStringChanged() {
  if (settings_.sourceString.empty()) return;
  resetStatus("Compilation started");
  pendingAction_ = kCompileAction;
}

void AwgModule::onElfUploadChanged() {
  if (!settings_.uploadRequest) return;
  if (pendingAction_ == kCompileAction) {
    ORVANE_LOG(warning) << "AWG module: a compilation requested before the upload request was dropped.";
  }
  resetStatus("");
  pendingAction_ = kUploadAction;
}

void AwgModule::onDirectoryChanged() {
  clearWaveformCache();
  createDirectories();
}

void AwgModule::onDeviceChanged() {
  accessor_.update(session(), settings_.device, static_cast<std::int32_t>(sequencerType_));
  if (accessor_.hasValue()) {
    detectCores(false);
    performUnsubscribe("*", true);
    const std::string path = watchedEnablePath();
    performSubscribe(path, true);
    enableParam_->setSilently(session().getInt(path));
  }
  restartIfRunning();
}

void AwgModule::onEnableChanged() {
  const bool valid = settings_.coreCount != 0 && !settings_.coreDevices.empty() && !settings_.coreIndices.empty() &&
                     settings_.masterPosition < settings_.coreDevices.size();
  if (!valid && !detectCores(false)) return;
  const std::uint64_t master = settings_.masterPosition;
  const bool group = settings_.deviceNames.size() >= 2;
  if (enable_) {
    if (group) {
      for (std::uint64_t k = 0; k < settings_.coreDevices.size(); ++k) {
        if (k != master) session().setInt(enablePath(k), 1);
      }
      // The followers must be armed before the master starts them all.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    session().syncSetInt(enablePath(master), 1);
  } else {
    session().syncSetInt(enablePath(master), 0);
    if (group) {
      for (std::uint64_t k = 0; k < settings_.coreDevices.size(); ++k) {
        if (k != master) session().setInt(enablePath(k), 0);
      }
    }
  }
}

void AwgModule::appendStatus(const std::string& text) {
  if (!statusStringParam_->get().empty()) settings_.status << "\n";
  settings_.status << text;
  statusStringParam_->setString(settings_.status.str(), false);
}

void AwgModule::resetStatus(const std::string& text) {
  settings_.status.str("");
  settings_.status.clear();
  settings_.status << text;
  statusStringParam_->setString(text, false);
  progressParam_->setDouble(0.0, false);
  setCompileStatus(-1);
}

void AwgModule::setCompileStatus(std::int32_t status) {
  settings_.compileStatus = status;
  if (status == -1) compilerStatusParam_->setInt(-1, false);
}

void AwgModule::finishAction() {
  elfUploadParam_->setInt(0, false);
  sourceStringParam_->setString("", false);
  compilerStatusParam_->setInt(settings_.compileStatus, false);
  startParam_->setInt(0, false);
}

bool AwgModule::detectCores(bool apply) {
  settings_.coreDevices.clear();
  settings_.coreIndices.clear();
  settings_.masterPosition = 0;
  if (!accessor_.handleNoValue().collectCores(settings_, apply)) return false;
  settings_.firstEnableIndex = settings_.index;
  if (settings_.deviceNames.size() == 1 && settings_.coreCount == 2) settings_.firstEnableIndex = 2 * settings_.index;
  if (apply) {
    appendStatus("Detected " + std::to_string(settings_.deviceNames.size()) + " devices with a total of " +
                 std::to_string(settings_.coreCount) + " AWG cores.");
  }
  return true;
}

std::string AwgModule::enablePath(std::uint64_t core) const {
  const detail::AwgDevice& device = *settings_.coreDevices.at(core);
  return device.nodePath(device.props().enableNode, settings_.coreIndices.at(core));
}

std::string AwgModule::watchedEnablePath() const {
  PlaceholderFormatter formatter("device", settings_.device);
  formatter.add("index", std::to_string(settings_.firstEnableIndex));
  return formatter.format(accessor_.handleNoValue().props().enableNode);
}

void AwgModule::pollEnable() {
  session().pollEvent(*event_, 1);
  if (event_->valueType == 0 || event_->count == 0 || !accessor_.hasValue()) return;
  if (event_->valueType != VQ_VALUE_TYPE_TIMESTAMPED_INTEGER) return;
  if (getEventPathLowerCase(*event_) != toLowerAscii(watchedEnablePath())) return;
  enableParam_->setSilently(CoreInteger(*event_, event_->count - 1).value);
}

std::string AwgModule::awgDirectory() const { return (std::filesystem::path(directory_) / "awg").string(); }

std::string AwgModule::elfPath(std::uint64_t core) const {
  const std::string name = settings_.coreDevices.at(core)->device() + "_" +
                           std::to_string(settings_.coreIndices.at(core)) + "_" + settings_.elfFile;
  return (std::filesystem::path(awgDirectory()) / "elf" / name).string();
}

void AwgModule::clearWaveformCache() {
  const std::filesystem::path cache = std::filesystem::path(awgDirectory()) / "waves" / ".cache";
  if (clearedCaches_.contains(cache.string())) return;
  try {
    // Only the cache's own files go: the index and its waveform images, never anything a
    // user may have put there.
    if (std::filesystem::is_directory(cache)) sequencer::CachedParser(kParseCacheLimit, cache).reset();
    clearedCaches_.insert(cache.string());
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "Failed to clear waveform cache: " << cache.string() << ": " << e.what();
  }
}

void AwgModule::createDirectories() {
  const std::filesystem::path awg(awgDirectory());
  try {
    std::filesystem::create_directories(awg / "src");
    std::filesystem::create_directories(awg / "waves" / ".cache");
    std::filesystem::create_directories(awg / "elf");
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "Failed to create directory structure in AWG module data path " << awg.string() << ": "
                      << e.what();
  }
}

}  // namespace orvane
