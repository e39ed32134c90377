// Construction, parameters, the interface operations the module answers itself, and the
// reactions to parameter changes.

#include "modules/daq/data_acquisition_module.hpp"

#include <cmath>
#include <limits>
#include <regex>

#include "device/node_path.hpp"
#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/time_utils.hpp"
#include "modules/daq/fft_calc.hpp"
#include "modules/fft/fft_window.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr double kDoubleMax = std::numeric_limits<double>::max();

}  // namespace

DataAcquisitionModule::DataAcquisitionModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             const std::string& baseDirectory, const std::string& extraPath)
    : BasicCoreModule(kName, carrier, session, baseDirectory, extraPath),
      event_(std::make_unique<VQEvent>()),
      unpacker_(session),
      timeTracker_(TimeTracker::make()),
      receiveTimer_(std::make_unique<TimeoutTimer>(timeTracker_, std::chrono::milliseconds(500))),
      processingTimes_(bufferCount_ - 1, 1),
      queues_(std::make_shared<detail::MetaDataProcessingQueue>(), std::make_shared<detail::MetaDataReadyQueue>()),
      fftCalc_(detail::FFTCalc::make(carrier, queues_)),
      filterCache_(std::make_shared<DemodFilterResponseCache>()),
      saver_(*this, carrier, this->extraPath, this->baseDirectory, kName, "DAQ") {
  clearEvent(*event_);
  bufferDeadline_ = steadyNanoseconds() + static_cast<std::int64_t>(bufferSize_ * 1e9);
  declareParameters();
  triggerSettings_.endless = endless_;
}

// The worker reads the members below: it stops before any of them goes.
DataAcquisitionModule::~DataAcquisitionModule() { stop(); }

void DataAcquisitionModule::declareParameters() {
  ModuleParamFactory f = paramFactory();
  using M = DataAcquisitionModule;
  const auto restart = onChange(&M::restartIfRunning);
  TriggerSettings& ts = triggerSettings_;

  enableParam_ = declare<std::int64_t>(f, "enable", onChange(&M::onEnable), range(0, 1));
  bufferSizeParam_ = declare<double>(f, "buffersize", byDefault(bufferSize_), readOnly);
  bufferCountParam_ = declare<std::int64_t>(f, "buffercount", byDefault(bufferCount_), readOnly);
  refreshRateParam_ = declare<double>(
      f, "refreshrate", bindTo(refreshRate_), onChange(&M::updateBufferForDuration),
      range(0.1, 200.0,
            "A refresh rate smaller than %3$.1f Hz is not beneficial due to long refresh times. Will clamp refresh "
            "rate.",
            "A refresh rate larger than %3$.1f Hz is not beneficial due to large processing load. Will clamp refresh "
            "rate."));
  flagsParam_ = declare<std::int64_t>(f, "flags", byDefault(recordFlags_), onChange(&M::onFlags));
  deviceParam_ = declare<std::string>(f, "device", bindTo(device_), onChange(&M::onChangeDevice));
  deviceParam_->onCallerSet([this] {
    callerDevice_ = device_;
    deviceChosenAt_ = ++choices_;
  });
  clearHistoryParam_ = declare<std::int64_t>(f, "clearhistory", bindTo(clearHistory), range(0, 1));
  historyLengthParam_ = declare<std::int64_t>(f, "historylength", bindTo(historyLength), range(0, 1000000));
  endlessParam_ = declare<std::int64_t>(f, "endless", bindTo(endless_), onChange(&M::onEndless), range(0, 1));
  triggeredParam_ = declare<std::int64_t>(f, "triggered", readOnly, range(0, 1));
  forceTriggerParam_ =
      declare<std::int64_t>(f, "forcetrigger", bindTo(forceTrigger_), onChange(&M::onForceTrigger), range(0, 1));
  awgControlParam_ = declare<std::int64_t>(f, "awgcontrol", bindTo(awgControl_), range(0, 1));
  previewParam_ = declare<std::int64_t>(f, "preview", bindTo(preview_), range(0, 1));
  fftAbsoluteParam_ =
      declare<std::int64_t>(f, "fft/absolute", bindTo(fftAbsolute_), onChange(&M::onFftAbsolute), range(0, 1));
  fftWindowParam_ =
      declare<std::int64_t>(f, "fft/window", byDefault(fftWindow_), onChange(&M::onFftWindow), range(0, kInt64Max));
  spectrumEnableParam_ = declare<std::int64_t>(f, "spectrum/enable", bindTo(spectrumEnable_),
                                               onChange(&M::onSpectrumEnable), range(0, 1));
  frequencySpanParam_ = declare<double>(f, "spectrum/frequencyspan", bindTo(frequencySpan_),
                                        onChange(&M::onFrequencySpan), range(0.1, 6e8));
  autoBandwidthParam_ = declare<std::int64_t>(f, "spectrum/autobandwidth", bindTo(autoBandwidth_),
                                              onChange(&M::onAutoBandwidth), range(0, 1));
  overlappedParam_ = declare<std::int64_t>(f, "spectrum/overlapped", bindTo(overlapped_), onChange(&M::onOverlapped),
                                           range(0, 1));
  triggerNodeParam_ =
      declare<std::string>(f, "triggernode", bindTo(ts.triggerNode), onChange(&M::onTriggerNode));
  // A set of the node it already holds is a choice as well (it changes nothing, so only this
  // sees it).
  triggerNodeParam_->onCallerSet([this] { nodeChosenAt_ = ++choices_; });
  typeParam_ = declare<std::int64_t>(f, "type", bindTo(ts.type), restart, range(0, 8));
  edgeParam_ = declare<std::int64_t>(f, "edge", bindTo(ts.edge), range(1, 3));
  countParam_ = declare<std::int64_t>(f, "count", bindTo(ts.count), range(1, kInt64Max));
  levelParam_ = declare<double>(f, "level", bindTo(ts.level));
  hysteresisParam_ = declare<double>(f, "hysteresis", byDefault(ts.hysteresis), onChange(&M::onHysteresis));
  findLevelParam_ = declare<std::int64_t>(f, "findlevel", bindTo(ts.findLevel), range(0, 1));
  holdoffCountParam_ = declare<std::int64_t>(f, "holdoff/count", bindTo(ts.holdoffCount), range(0, kInt64Max));
  holdoffTimeParam_ = declare<double>(f, "holdoff/time", bindTo(ts.holdoffTime), range(0.0, kDoubleMax));
  delayParam_ = declare<double>(f, "delay", bindTo(ts.delay), onChange(&M::readjustDelayAndDuration));
  durationParam_ = declare<double>(f, "duration", bindTo(ts.duration), onChange(&M::updateBufferForDuration),
                                   range(0.0, kDoubleMax));
  bandwidthParam_ = declare<double>(f, "bandwidth", bindTo(ts.bandwidth), range(0.0, kDoubleMax));
  bitsParam_ = declare<std::int64_t>(f, "bits", bindTo(ts.bits));
  bitMaskParam_ = declare<std::int64_t>(f, "bitmask", bindTo(ts.bitMask));
  pulseMinParam_ = declare<double>(f, "pulse/min", bindTo(ts.pulseMin), range(0.0, kDoubleMax));
  pulseMaxParam_ = declare<double>(f, "pulse/max", bindTo(ts.pulseMax), range(0.0, kDoubleMax));
  // One mapping for the event-count rule, the vocabulary's: 0 every sample, 1 incrementing.
  eventCountModeParam_ = declare<std::int64_t>(f, "eventcount/mode", bindTo(ts.eventCountMode), range(0, 1));
  // The settings record starts with the grid mode off (the recorder's); this module samples
  // exactly unless told otherwise.
  ts.gridMode = kExactGridMode;
  gridModeParam_ = declare<std::int64_t>(f, "grid/mode", byDefault(ts.gridMode), onChange(&M::onGridMode), range(1, 4));
  gridColsParam_ =
      declare<std::int64_t>(f, "grid/cols", bindTo(ts.gridCols), onChange(&M::onGridCols), range(2, 8388608));
  gridRowsParam_ =
      declare<std::int64_t>(f, "grid/rows", bindTo(ts.gridRows), onChange(&M::onGridRows), range(1, 16381));
  gridRepetitionsParam_ = declare<std::int64_t>(f, "grid/repetitions", bindTo(ts.gridRepetitions),
                                                onChange(&M::onGridRepetitions), range(1, kInt64Max));
  rowRepetitionParam_ = declare<std::int64_t>(f, "grid/rowrepetition", bindTo(ts.gridRowRepetition),
                                              onChange(&M::onRowRepetitionOrWaterfall), range(0, 1));
  gridDirectionParam_ = declare<std::int64_t>(f, "grid/direction", byDefault(ts.gridDirection),
                                              onChange(&M::onGridDirection), range(0, 2));
  waterfallParam_ = declare<std::int64_t>(f, "grid/waterfall", bindTo(waterfall_),
                                          onChange(&M::onRowRepetitionOrWaterfall), range(0, 1));
  overwriteParam_ = declare<std::int64_t>(f, "grid/overwrite", bindTo(overwrite_), range(0, 1));
}

// ---- Interface operations

void DataAcquisitionModule::doTrigger() { forcePending_ = true; }

double DataAcquisitionModule::doProgress() {
  const double perGrid = static_cast<double>(triggerSettings_.gridRows) * triggerSettings_.gridRepetitions;
  const double inGrid = (static_cast<double>(framesInGrid_) + progress_) / perGrid;
  const double quotient =
      endless_ ? inGrid : (static_cast<double>(completedGrids_) + inGrid) / static_cast<double>(triggerSettings_.count);
  return quotient < 1.0 ? quotient : 1.0;
}

bool DataAcquisitionModule::doHasNewData(std::uint64_t& timestamp) {
  return hasNewData(timestamp, lastFilledTimestamp_.load());
}

// ---- Change reactions

void DataAcquisitionModule::onChangeDevice() {
  if (device_.empty()) return;
  const DeviceInForce read = readDevice(device_);
  putDeviceInForce(read.type, read.family, read.timeBase);
}

DataAcquisitionModule::DeviceInForce DataAcquisitionModule::readDevice(const std::string& serial) {
  static const std::regex pattern("dev[0-9]+", std::regex::icase);
  if (!std::regex_match(serial, pattern)) {
    ORVANE_THROW(VQAPIException("Device serial '" + serial + "' is ill formed"));
  }
  const std::string device = toLowerAscii(serial);
  DeviceType type;
  double timeBase = 0.0;
  double maxRate = 0.0;
  try {
    type = getDeviceType(device);
    const std::string nodePath =
        NodePath(PlaceholderFormatter("device", device).format("/$device$/system/properties/timebase")).str();
    timeBase = session().getDouble(nodePath);
    maxRate = session().getMaxDemodRate("/" + device);
  } catch (const VQException& e) {
    // The server's answer may name only a node, or nothing: the caller learns which device failed
    // (one that is no longer connected answers "Device not found"), with the server's code.
    ORVANE_THROW(VQAPIException("Device '" + device + "' cannot be read: " + e.what(), e.code()));
  }
  // Every tick conversion divides by the time base, and vector samples are spaced by the
  // maximum demodulator rate: a device that reports neither usably is refused here.
  if (!(std::isfinite(timeBase) && timeBase > 0.0)) {
    ORVANE_THROW(VQAPIException("Device '" + device + "' reports the time base " + std::to_string(timeBase) +
                                ", which is not a finite positive number of seconds."));
  }
  if (!(std::isfinite(maxRate) && maxRate > 0.0)) {
    ORVANE_THROW(VQAPIException("Device '" + device + "' reports the maximum demodulator rate " +
                                std::to_string(maxRate) + ", which is not a finite positive rate."));
  }
  return {serial, type, type.getFamily(), timeBase};
}

void DataAcquisitionModule::putDeviceInForce(const DeviceType& type, DeviceFamily family, double timeBase) {
  {
    std::lock_guard lock(deviceTypeMutex_);
    deviceType_ = type;
  }
  saveDeviceType_ = LazyDeviceType(type);
  deviceFamily_ = family;
  timeBase_ = timeBase;
}

void DataAcquisitionModule::onTriggerNode() {
  // A changed node restarts a recording at once, on the node's device: the choice is noted before
  // the restart, which the caller-set hook would note only after it.
  const std::uint64_t before = nodeChosenAt_;
  nodeChosenAt_ = ++choices_;
  try {
    restartIfRunning();
  } catch (...) {
    // The node is refused and the one before it back in force: no choice was made.
    nodeChosenAt_ = before;
    throw;
  }
}

void DataAcquisitionModule::onEnable() {
  const bool wasEnabled = enable_;
  enable_ = enableParam_->get() != 0;
  if (!enable_) {
    finishedFlag = true;
    return;
  }
  const bool wasFinished = finishedFlag.exchange(false);
  try {
    resetState();
  } catch (...) {
    // A run that cannot start leaves the module as it was.
    finishedFlag = wasFinished;
    enable_ = wasEnabled;
    throw;
  }
}

void DataAcquisitionModule::onFlags() {
  const std::int64_t value = flagsParam_->get();
  recordFlags_ = static_cast<std::int32_t>(value);
  if ((value & kFlagAlign) != 0) {
    ORVANE_LOG(warning) << "Flag 'align' (" << kFlagAlign << ") is not supported by " << kName << " and will be ignored.";
  }
  if ((value & kFlagFill) != 0) {
    ORVANE_LOG(warning) << "Flag 'fill' (" << kFlagFill << ") is not supported by " << kName << " and will be ignored.";
  }
  if ((value & kFlagDetect) == 0) {
    flagsParam_->set(value | kFlagDetect);
    recordFlags_ = static_cast<std::int32_t>(value | kFlagDetect);
  }
}

void DataAcquisitionModule::onEndless() { triggerSettings_.endless = endless_; }

void DataAcquisitionModule::onForceTrigger() {
  if (!forceTrigger_) return;
  forcePending_ = true;
  forceTrigger_ = false;
  forceTriggerParam_->set(std::int64_t{0});
}

void DataAcquisitionModule::onFftAbsolute() {
  if (deviceFamily_ != DeviceFamily::TRV && deviceFamily_ != DeviceFamily::BLX) return;
  fftAbsolute_ = false;
  ORVANE_LOG(warning) << "Ignored node setting in the " << kName
                      << ": fft/absolute, the node is not supported for this device.";
  // The parameter follows the member, so that it never reads 1 without effect.
  fftAbsoluteParam_->set(std::int64_t{0});
}

void DataAcquisitionModule::onFftWindow() {
  const std::int64_t value = fftWindowParam_->get();
  if (FftWindow::isKnownType(value)) {
    fftWindow_ = static_cast<std::int32_t>(value);
    return;
  }
  // Every spectrum would fail on an unknown window: the setting keeps its previous value.
  ORVANE_LOG(warning) << "Unknown FFT window function " << value << " for " << kName
                      << "/fft/window. Keeping window " << fftWindow_ << ".";
  fftWindowParam_->set(static_cast<std::int64_t>(fftWindow_));
}

void DataAcquisitionModule::onGridDirection() {
  triggerSettings_.gridDirection = static_cast<std::int32_t>(gridDirectionParam_->get());
}

void DataAcquisitionModule::onGridMode() {
  const auto mode = static_cast<std::int32_t>(gridModeParam_->get());
  if (mode != triggerSettings_.gridMode) stepKnown_ = false;
  triggerSettings_.gridMode = mode;
}

void DataAcquisitionModule::onGridRows() {
  if (triggerSettings_.gridRows == 0) {
    triggerSettings_.gridRows = 1;
    gridRowsParam_->set(std::int64_t{1});
  }
  const std::uint64_t maxRows = kMaxCellsPerSignal / triggerSettings_.gridCols;
  if (triggerSettings_.gridRows > maxRows) {
    logParamClamped(static_cast<std::int64_t>(maxRows), static_cast<std::int64_t>(triggerSettings_.gridRows), nullptr,
                    gridRowsParam_->name());
    triggerSettings_.gridRows = static_cast<std::uint32_t>(maxRows);
    gridRowsParam_->set(static_cast<std::int64_t>(maxRows));
  }
  restartIfRunning();
}

void DataAcquisitionModule::onGridRepetitions() {
  if (triggerSettings_.gridRepetitions != 0) return;
  triggerSettings_.gridRepetitions = 1;
  gridRepetitionsParam_->set(std::int64_t{1});
}

void DataAcquisitionModule::onRowRepetitionOrWaterfall() {
  if (waterfall_ && !triggerSettings_.gridRowRepetition) {
    triggerSettings_.gridRowRepetition = true;
    rowRepetitionParam_->set(std::int64_t{1});
  }
  restartIfRunning();
}

void DataAcquisitionModule::onSpectrumEnable() {
  const std::uint32_t bounded = boundColumns(triggerSettings_.gridCols);
  if (bounded != triggerSettings_.gridCols) {
    triggerSettings_.gridCols = bounded;
    gridColsParam_->set(static_cast<std::int64_t>(bounded));
  }
  if (spectrumEnable_) restartIfRunning();
}

void DataAcquisitionModule::onFrequencySpan() {
  if (frequencySpan_ < refreshRate_) {
    refreshRate_ = frequencySpan_ / 2.0;
    refreshRateParam_->set(refreshRate_);
  }
  if (spectrumEnable_) restartIfRunning();
}

void DataAcquisitionModule::onAutoBandwidth() {
  const bool wasSet = autoBandwidth_;
  applyAutoBandwidth();
  autoBandwidth_ = false;
  autoBandwidthParam_->set(std::int64_t{0});
  if (wasSet) restartIfRunning();
}

void DataAcquisitionModule::onOverlapped() { continuousStarted_ = false; }

void DataAcquisitionModule::onHysteresis() { triggerSettings_.setHysteresis(hysteresisParam_->get()); }

}  // namespace orvane
