// The worker loop: receiving and recording events, running the trigger of the trigger node,
// the once-per-buffer pass over the trigger events, the read hand-over and the restart.

#include <regex>

#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/saturating_cast.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/time_utils.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/daq/fft_calc.hpp"
#include "modules/framework/module_value_ref.hpp"
#include "nodes/node_factory.hpp"
#include "nodes/vq_data.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

constexpr auto kReadTimeout = std::chrono::seconds(8);

bool isDemodOrImpedanceBuffer(const VqNode& buffer) {
  return dynamic_cast<const vqData<CoreDemodSample>*>(&buffer) != nullptr ||
         dynamic_cast<const vqData<CoreImpedanceSample>*>(&buffer) != nullptr;
}

// The value of the last element of a settings event, as a double.
double lastValue(const VQEvent& event) {
  const std::size_t n = checkedElementCount(event);
  if (n == 0) return std::nan("");
  switch (event.valueType) {
    case VQ_VALUE_TYPE_INTEGER:
    case VQ_VALUE_TYPE_TIMESTAMPED_INTEGER:
      return static_cast<double>(CoreInteger(event, n - 1).value);
    case VQ_VALUE_TYPE_DOUBLE:
    case VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE:
      return CoreDouble(event, n - 1).value;
    default:
      return std::nan("");
  }
}

}  // namespace

// ---- Start, restart, finish

void DataAcquisitionModule::onStart() {
  setPriorityOfCurrentThread(threading::threadPriorityTimeCritical);
  saver_.start(*this);
  addChild(fftCalc_);
}

void DataAcquisitionModule::checkDevice() const {
  if (!device_.empty() && std::isfinite(timeBase_) && timeBase_ > 0.0) return;
  ORVANE_THROW(VQAPIException(
      "The parameter 'dataAcquisitionModule/device' must name a connected device with a valid time base before "
      "the module can record."));
}

std::string DataAcquisitionModule::runDevice(const DeviceChoices& choices) {
  if (!choices.nodeDevice.empty() && (choices.callerDevice.empty() || choices.nodeLater)) return choices.nodeDevice;
  if (!choices.callerDevice.empty()) return choices.callerDevice;
  return choices.inForce;
}

std::string DataAcquisitionModule::chosenDevice() const {
  std::string nodeDevice;
  if (const std::string& node = triggerSettings_.triggerNode; !node.empty()) {
    nodeDevice = extractDeviceId(PathSignalPair(node).path);
    if (!isDeviceId(nodeDevice)) nodeDevice.clear();
  }
  return runDevice({callerDevice_, nodeDevice, nodeChosenAt_ > deviceChosenAt_, device_});
}

DataAcquisitionModule::DeviceInForce DataAcquisitionModule::deviceInForce() {
  std::lock_guard lock(deviceTypeMutex_);
  return {device_, deviceType_, deviceFamily_, timeBase_};
}

void DataAcquisitionModule::putInForce(const DeviceInForce& device) {
  deviceParam_->setString(device.device, true);
  putDeviceInForce(device.type, device.family, device.timeBase);
}

void DataAcquisitionModule::resetState() {
  if (settingsTransferActive_) return;
  const DeviceInForce before = deviceInForce();
  try {
    // The device of the run comes from the caller's choices, before the node is taken: taken
    // from the node in force, a node change would reach the device one run late. It is read
    // afresh, whoever chose it: the server may have lost it since it was chosen or last run.
    if (const std::string device = chosenDevice(); !device.empty()) putInForce(readDevice(device));
    // Without a device every tick conversion would divide by a time base of 0.
    checkDevice();
    transferTriggerSettings();
  } catch (...) {
    // A run that cannot start leaves the module as it was: the device in force before stays in
    // force, a recording goes on with the node it had (nothing of it has been touched yet), and a
    // finished module stays finished and disabled.
    if (device_ != before.device) putInForce(before);
    if (finishedFlag) {
      enable_ = false;
      enableParam_->setSilently(0);
    }
    throw;
  }
  fitColumnsToSpectrum();

  gridCount_ = framesInGrid_ = completedGrids_ = 0;
  progress_ = 0.0;
  gridBuffers_.clear();
  results_.clear();
  recordings_.clear();
  stepKnown_ = false;
  currentRow_ = 0;
  rowDone_ = true;
  newestTimestamp_ = 1;
  continuousStarted_ = false;
  lastPseudoTrigger_ = 0;
  heldSince_ = 0;
  newestAtPass_ = 1;
  samplesAtPass_ = recordedSamples_.load(std::memory_order_relaxed);
  triggerEvents_.clear();
  detail::clearMetaDataQueues(*queues_.first, *queues_.second);
  clearResults(0);
  triggers_.clear();
  // The new trigger's level search begins afresh, after every set applied so far.
  levelSearchTaken_ = false;
  passFactor_ = 1.0;

  enable_ = true;
  enableParam_->setSilently(1);

  const std::string device = toLowerAscii(device_);
  if (const auto found = demodInfos_.find(device); found != demodInfos_.end()) {
    for (std::size_t k = 0; k < found->second.size(); ++k) {
      DemodInfo& info = found->second[k];
      if (!info.watched) continue;
      PlaceholderFormatter formatter("device", device);
      formatter.add("demod", std::to_string(k));
      info.timeConstant = session().getDouble(formatter.format("/$device$/demods/$demod$/timeconstant"));
      info.order = session().getInt(formatter.format("/$device$/demods/$demod$/order"));
    }
  }
  forceDemodulatorRates();
  session().echoDevice(device);
}

void DataAcquisitionModule::finishSpecifics() {
  if (!triggerSettings_.nodePath.empty()) performUnsubscribe(triggerSettings_.nodePath, true);
}

void DataAcquisitionModule::clearResults(std::size_t chunkCount) {
  for (auto& [path, node] : results_) node->setChunkCount(chunkCount);
  detail::clearMetaDataQueues(*queues_.first, *queues_.second);
  gridBuffers_.clear();
  currentRow_ = 0;
  rowDone_ = true;
}

void DataAcquisitionModule::saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName,
                                               const SaveRequest& request, LazyDeviceType&) {
  DeviceType type;
  {
    std::lock_guard lock(deviceTypeMutex_);
    type = deviceType_;
  }
  LazyDeviceType deviceType(type);
  saver_.saveChunk(nodes, chunkName, request, deviceType);
}

// ---- The loop

void DataAcquisitionModule::run() {
  handleRequests();
  if (clearHistory) {
    std::lock_guard lock(moduleMutex);
    if (!results_.empty()) clearResults(0);
    clearHistory = false;
    clearHistoryParam_->set(std::int64_t{0});
  }
  if (finishedFlag) {
    if (triggeredParam_->get() != 0) {
      triggered_ = false;
      triggeredParam_->set(std::int64_t{0});
    }
    // Keep the session drained; an idle wait ends early when a request arrives.
    const int received = receiveEvent(5);
    if (received == 2) {
      waitForRequests(std::chrono::milliseconds(20));
    } else {
      sleepMilliseconds(1);
    }
  } else {
    recordData();
    if (newestTimestamp_ > 1 || deviceFamily_ == DeviceFamily::VRN) processTriggers();
    fillGrids();
    if (!eventHasData(*event_)) sleepMilliseconds(1);
  }
  saver_.update(results_, saveDeviceType_);
  // A reader sets and withdraws its request under the transfer lock.
  bool handOverDue = false;
  {
    std::lock_guard lock(transferMutex);
    handOverDue = transferRequested;
  }
  if (handOverDue) handOver();
}

int DataAcquisitionModule::receiveEvent(std::int64_t timeoutMs) {
  if (!unpacker_.take(*event_)) {
    session().pollEvent(*event_, timeoutMs);
    unpacker_.feed(*event_);
    unpacker_.take(*event_);
  }
  if (TrvVectorUnpacker::consumeVectorPiece(*event_)) return 1;
  return eventHasData(*event_) ? 0 : 2;
}

void DataAcquisitionModule::recordData() {
  timeTracker_->update();
  receiveTimer_->restart();
  while (receiveEvent(500) == 1 && !receiveTimer_->check()) {
  }
  if (!eventHasData(*event_)) return;

  const std::string path = getEventPathLowerCase(*event_);
  if (const auto known = recordings_.find(path); known != recordings_.end()) {
    VqNode& buffer = *known->second;
    buffer.appendData(*event_);
    recordedSamples_.fetch_add(event_->count, std::memory_order_relaxed);
    updateNewestTimestamp(buffer);
  } else if (const auto record = subscriptions.find(path); record == subscriptions.end()) {
    ORVANE_LOG(warning) << "Found not subscribed node '" << path << "'.";
  } else {
    if (record->second.userUse) {
      if (recordings_.empty() && !device_.empty()) createRecordingBuffer(lowpassPath(), VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, false);
      createRecordingBuffer(path, event_->valueType, true);
      recordedSamples_.fetch_add(event_->count, std::memory_order_relaxed);
    }
    if (record->second.internalUse) {
      reactToWatchedValue(path);
    } else if (!record->second.userUse) {
      ORVANE_LOG(warning) << "Found not subscribed node '" << path << "'.";
    }
  }
  if (triggerSettings_.type != kContinuousTrigger) runTrigger(path);
}

void DataAcquisitionModule::updateNewestTimestamp(VqNode& buffer) {
  if (!buffer.timestamped()) {
    buffer.setLastTimestamp(newestTimestamp_);
    return;
  }
  if (deviceFamily_ == DeviceFamily::VRN && !isDemodOrImpedanceBuffer(buffer)) return;
  // An empty buffer (the trigger low-pass output when it is made) has no time to report.
  if (buffer.hasNoSamples()) return;
  newestTimestamp_ = buffer.getLastChunkTimestamp();
}

void DataAcquisitionModule::createRecordingBuffer(const std::string& path, std::uint32_t valueType, bool prime) {
  std::shared_ptr<VqNode> buffer = makeNodeWithChunk(valueType, session().getApiLevel());
  static const std::regex equisampled("/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)|/dev[0-9]+/boxcars/[0-9]+/sample",
                                      std::regex::icase);
  if (std::regex_search(path, equisampled)) buffer->setEquisampled(true);
  buffer->setTimeBase(session().getTimeBase(path));
  buffer->setChunkCount(bufferCount_);
  buffer->setDetectSampleLoss((recordFlags_ & kFlagDetect) != 0);
  if (prime) buffer->appendData(*event_);
  updateNewestTimestamp(*buffer);
  recordings_[path] = std::move(buffer);
}

void DataAcquisitionModule::reactToWatchedValue(const std::string& path) {
  if (equalsIgnoringAsciiCase(path, triggerSettings_.nodePath)) return;
  static const std::regex rate("/(dev[0-9]+)/demods/([0-9]+)/rate", std::regex::icase);
  static const std::regex filter("/(dev[0-9]+)/demods/([0-9]+)/(order|timeconstant)", std::regex::icase);
  const auto restarting = [&] { ORVANE_LOG(status) << "Received update for '" << path << "' - restarting."; };
  // A restart the module makes itself is refused as a caller's run is (its device or trigger node
  // may have gone from the server): the recording goes on as it was, and the loop serves on.
  const auto restart = [&] {
    try {
      resetState();
    } catch (const VQException& e) {
      ORVANE_LOG(error) << "The restart for the update of '" << path << "' was refused; the recording goes on as it "
                        << "was: " << e.what();
    }
  };
  const auto demodInfo = [&](const std::string& device, std::uint64_t k) -> DemodInfo* {
    const auto found = demodInfos_.find(device);
    if (found == demodInfos_.end() || k >= found->second.size()) return nullptr;
    return &found->second[k];
  };
  std::smatch match;
  if (std::regex_search(path, match, rate)) {
    restarting();
    const DemodInfo* info = demodInfo(toLowerAscii(match[1].str()), extractIndexFromPathLevel(path, 2));
    if (info == nullptr || !info->watched || !spectrumEnable_) return;
    const double newRate = lastValue(*event_);
    ORVANE_LOG(status) << "Detected sampling rate change on subscribed demodulator " << path << ": " << newRate
                       << " Hz";
    if (!valueChanged(frequencySpan_, newRate)) return;
    std::lock_guard lock(moduleMutex);
    frequencySpan_ = newRate;
    frequencySpanParam_->setSilently(newRate);
    restart();
    return;
  }
  if (std::regex_search(path, match, filter)) {
    if (DemodInfo* info = demodInfo(extractDeviceId(path), extractIndexFromPathLevel(path, 2))) {
      if (toLowerAscii(match[3].str()) == "order") {
        info->order = static_cast<std::int64_t>(lastValue(*event_));
      } else {
        info->timeConstant = lastValue(*event_);
      }
    }
    if (spectrumEnable_ && autoBandwidth_) {
      restarting();
      restart();
    }
    for (const auto& [recordPath, record] : subscriptions) {
      const bool spectrum = std::any_of(record.signals.begin(), record.signals.end(), [](const auto& entry) {
        const auto* info = dynamic_cast<const DataAcquisitionModuleSigInfo*>(entry.second.handler.get());
        return info != nullptr && info->fft;
      });
      if (!spectrum) continue;
      restarting();
      restart();
    }
    return;
  }
  restarting();
  restart();
}

void DataAcquisitionModule::runTrigger(const std::string& path) {
  const bool isTriggerPath = path == triggerSettings_.nodePath;
  auto found = triggers_.find(path);
  if (found == triggers_.end()) {
    const double timeBase = session().getTimeBase(path);
    std::shared_ptr<vqTrigger> trigger = isTriggerPath ? makeTrigger(event_->valueType, triggerSettings_, timeBase)
                                                       : std::make_shared<vqTrigger>(timeBase, triggerSettings_);
    found = triggers_.emplace(path, std::move(trigger)).first;
  }
  if (!isTriggerPath) return;
  vqTrigger& trigger = *found->second;
  const TriggerSettings& ts = triggerSettings_;
  const std::uint64_t limit = static_cast<std::uint64_t>(ts.count) * ts.gridRepetitions * ts.gridRows;
  // A level search runs over many blocks, and so over many applications of the caller's sets.
  if (!ts.findLevel) {
    levelSearchTaken_ = false;
  } else if (!levelSearchTaken_) {
    levelSearch_.take({findLevelParam_.get()});
    levelSearchTaken_ = true;
  }
  trigger.evaluate(*event_, triggerEvents_, limit, newestTimestamp_);
  if (ts.findLevel && trigger.levelFinderDone()) {
    triggerSettings_.level = trigger.foundLevel();
    triggerSettings_.setHysteresis(trigger.foundHysteresis());
    // A "findlevel" the caller set while the search ran stands, and the next block begins the
    // search it asks for. The level and hysteresis found are what the caller asked for: they are
    // written whatever was set meanwhile.
    levelSearch_.endCommand(*findLevelParam_);
    levelSearchTaken_ = false;
    levelParam_->set(triggerSettings_.level);
    hysteresisParam_->setSilently(triggerSettings_.hysteresis);
  }
}

// ---- Read hand-over

void DataAcquisitionModule::handOver() {
  saver_.saveOnRead(results_, saveDeviceType_);
  {
    std::lock_guard lock(transferMutex);
    std::swap(transferTree_, results_);
    results_.clear();
    for (const auto& [path, node] : transferTree_) {
      if (node->chunkCount() == 0) continue;
      if (!node->getLastChunkHeader()->isFinished() || (endless_ && overwrite_)) {
        results_[path] = node->cloneWithLastChunk();
      }
    }
    if (finishedFlag) clearResults(0);
    transferRequested = false;
    transferDone = true;
  }
  transferCondition.notify_all();
}

void DataAcquisitionModule::readSpecifics(CoreNodeTree& tree) {
  std::unique_lock lock(transferMutex);
  if (isStopped()) return;
  std::swap(tree, transferTree_);
  transferRequested = true;
  wakeWorker();
  const bool done = transferCondition.wait_for(lock, kReadTimeout, [this] { return transferDone || isStopped(); });
  if (!transferDone && isStopped()) {
    ORVANE_LOG(warning) << "Thread exited during transfer lock of data acquisition module.";
  } else if (!done) {
    // Withdraw the request and give the caller its tree back, so that the next read gets the
    // module's results rather than this read's tree.
    transferRequested = false;
    std::swap(tree, transferTree_);
    ORVANE_THROW(VQAPIException("Timeout during read."));
  }
  transferDone = false;
  std::swap(tree, transferTree_);
}

}  // namespace orvane
