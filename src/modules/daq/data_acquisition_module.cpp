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
constexpr std::int32_t kSettable = ModuleParam::kSettable;
constexpr std::int32_t kReadOnly = ModuleParam::kReadOnly;

template <class M>
std::unique_ptr<ModuleValueRefBase<std::int64_t>> intRef(M& member) {
  return std::make_unique<ModuleValueIntRef<M>>(member);
}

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
  const auto restart = [this] { restartIfRunning(); };
  TriggerSettings& ts = triggerSettings_;

  f.makeUnboundInt64ParamWithCallback(enableParam_, "enable", {0, 1}, 0, *this, &DataAcquisitionModule::onEnable,
                                      kSettable);
  f.makeUnboundDoubleParam(bufferSizeParam_, "buffersize", {}, bufferSize_, kReadOnly);
  f.makeUnboundInt64Param(bufferCountParam_, "buffercount", {}, static_cast<std::int64_t>(bufferCount_), kReadOnly);
  f.makeBoundDoubleParamWithCallback(
      refreshRateParam_, "refreshrate",
      {0.1, 200.0,
       "A refresh rate smaller than %3$.1f Hz is not beneficial due to long refresh times. Will clamp refresh rate.",
       "A refresh rate larger than %3$.1f Hz is not beneficial due to large processing load. Will clamp refresh "
       "rate."},
      refreshRate_, *this, &DataAcquisitionModule::updateBufferForDuration, kSettable);
  f.makeUnboundInt64ParamWithCallback(flagsParam_, "flags", {}, recordFlags_, *this, &DataAcquisitionModule::onFlags,
                                      kSettable);
  f.makeBoundStringParamWithCallback(deviceParam_, "device", device_, *this, &DataAcquisitionModule::onChangeDevice,
                                     kSettable);
  f.makeBoundBoolParam(clearHistoryParam_, "clearhistory", {0, 1}, clearHistory, kSettable);
  f.makeBoundUint64Param(historyLengthParam_, "historylength", {0, 1000000}, historyLength, kSettable);
  f.makeBoundBoolParamWithCallback(endlessParam_, "endless", {0, 1}, endless_, *this, &DataAcquisitionModule::onEndless,
                                   kSettable);
  f.makeUnboundInt64Param(triggeredParam_, "triggered", {0, 1}, 0, kReadOnly);
  f.makeBoundBoolParamWithCallback(forceTriggerParam_, "forcetrigger", {0, 1}, forceTrigger_, *this,
                                   &DataAcquisitionModule::onForceTrigger, kSettable);
  f.makeBoundBoolParam(awgControlParam_, "awgcontrol", {0, 1}, awgControl_, kSettable);
  f.makeBoundBoolParam(previewParam_, "preview", {0, 1}, preview_, kSettable);
  f.makeBoundBoolParamWithCallback(fftAbsoluteParam_, "fft/absolute", {0, 1}, fftAbsolute_, *this,
                                   &DataAcquisitionModule::onFftAbsolute, kSettable);
  f.makeUnboundInt64ParamWithCallback(fftWindowParam_, "fft/window", {0, kInt64Max}, fftWindow_, *this,
                                      &DataAcquisitionModule::onFftWindow, kSettable);
  f.makeBoundBoolParamWithCallback(spectrumEnableParam_, "spectrum/enable", {0, 1}, spectrumEnable_, *this,
                                   &DataAcquisitionModule::onSpectrumEnable, kSettable);
  f.makeBoundDoubleParamWithCallback(frequencySpanParam_, "spectrum/frequencyspan", {0.1, 6e8}, frequencySpan_,
                                     *this, &DataAcquisitionModule::onFrequencySpan, kSettable);
  f.makeBoundBoolParamWithCallback(autoBandwidthParam_, "spectrum/autobandwidth", {0, 1}, autoBandwidth_, *this,
                                   &DataAcquisitionModule::onAutoBandwidth, kSettable);
  f.makeBoundBoolParamWithCallback(overlappedParam_, "spectrum/overlapped", {0, 1}, overlapped_, *this,
                                   &DataAcquisitionModule::onOverlapped, kSettable);
  f.makeStringParam(triggerNodeParam_, "triggernode", ts.triggerNode, makeStringValueRef(ts.triggerNode), restart,
                    kSettable);
  f.makeInt64Param(typeParam_, "type", {0, 8}, ts.type, intRef(ts.type), restart, kSettable);
  f.makeInt64Param(edgeParam_, "edge", {1, 3}, ts.edge, intRef(ts.edge), {}, kSettable);
  f.makeInt64Param(countParam_, "count", {1, kInt64Max}, ts.count, intRef(ts.count), {}, kSettable);
  f.makeBoundDoubleParam(levelParam_, "level", {}, ts.level, ts.level, kSettable);
  f.makeUnboundDoubleParamWithCallback(hysteresisParam_, "hysteresis", {}, ts.hysteresis, *this,
                                       &DataAcquisitionModule::onHysteresis, kSettable);
  f.makeBoundBoolParam(findLevelParam_, "findlevel", {0, 1}, ts.findLevel, kSettable);
  f.makeInt64Param(holdoffCountParam_, "holdoff/count", {0, kInt64Max}, ts.holdoffCount, intRef(ts.holdoffCount), {},
                   kSettable);
  f.makeBoundDoubleParam(holdoffTimeParam_, "holdoff/time", {0.0, kDoubleMax}, ts.holdoffTime, ts.holdoffTime,
                         kSettable);
  f.makeBoundDoubleParamWithCallback(delayParam_, "delay", {}, ts.delay, *this,
                                     &DataAcquisitionModule::readjustDelayAndDuration, kSettable);
  f.makeBoundDoubleParamWithCallback(durationParam_, "duration", {0.0, kDoubleMax}, ts.duration, *this,
                                     &DataAcquisitionModule::updateBufferForDuration, kSettable);
  f.makeBoundDoubleParam(bandwidthParam_, "bandwidth", {0.0, kDoubleMax}, ts.bandwidth, ts.bandwidth, kSettable);
  f.makeInt64Param(bitsParam_, "bits", {}, ts.bits, intRef(ts.bits), {}, kSettable);
  f.makeBoundUint32Param(bitMaskParam_, "bitmask", {}, ts.bitMask, kSettable);
  f.makeBoundDoubleParam(pulseMinParam_, "pulse/min", {0.0, kDoubleMax}, ts.pulseMin, ts.pulseMin, kSettable);
  f.makeBoundDoubleParam(pulseMaxParam_, "pulse/max", {0.0, kDoubleMax}, ts.pulseMax, ts.pulseMax, kSettable);
  // One mapping for the event-count rule, the vocabulary's: 0 every sample, 1 incrementing.
  f.makeInt64Param(eventCountModeParam_, "eventcount/mode", {0, 1}, ts.eventCountMode, intRef(ts.eventCountMode), {},
                   kSettable);
  f.makeUnboundInt64ParamWithCallback(gridModeParam_, "grid/mode", {1, 4}, ts.gridMode, *this,
                                      &DataAcquisitionModule::onGridMode, kSettable);
  f.makeBoundUint32ParamWithCallback(gridColsParam_, "grid/cols", {2, 8388608}, ts.gridCols, *this,
                                     &DataAcquisitionModule::onGridCols, kSettable);
  f.makeBoundUint32ParamWithCallback(gridRowsParam_, "grid/rows", {1, 16381}, ts.gridRows, *this,
                                     &DataAcquisitionModule::onGridRows, kSettable);
  f.makeBoundUint32ParamWithCallback(gridRepetitionsParam_, "grid/repetitions", {1, kInt64Max}, ts.gridRepetitions,
                                     *this, &DataAcquisitionModule::onGridRepetitions, kSettable);
  f.makeBoundBoolParamWithCallback(rowRepetitionParam_, "grid/rowrepetition", {0, 1}, ts.gridRowRepetition, *this,
                                   &DataAcquisitionModule::onRowRepetitionOrWaterfall, kSettable);
  f.makeUnboundInt64ParamWithCallback(gridDirectionParam_, "grid/direction", {0, 2}, ts.gridDirection, *this,
                                      &DataAcquisitionModule::onGridDirection, kSettable);
  f.makeBoundBoolParamWithCallback(waterfallParam_, "grid/waterfall", {0, 1}, waterfall_, *this,
                                   &DataAcquisitionModule::onRowRepetitionOrWaterfall, kSettable);
  f.makeBoundBoolParam(overwriteParam_, "grid/overwrite", {0, 1}, overwrite_, kSettable);

  // The exact mode is the default; its setter runs once so that the mode reaches the settings.
  gridModeParam_->set(std::int64_t{4});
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
  return hasNewData(timestamp, lastFilledTimestamp_);
}

// ---- Change reactions

void DataAcquisitionModule::onChangeDevice() {
  if (device_.empty()) return;
  static const std::regex serial("dev[0-9]+", std::regex::icase);
  if (!std::regex_match(device_, serial)) {
    ORVANE_THROW(VQAPIException("Device serial '" + device_ + "' is ill formed"));
  }
  const std::string device = toLowerAscii(device_);
  const DeviceType type = getDeviceType(device);
  const std::string nodePath = NodePath(PlaceholderFormatter("device", device).format("/$device$/system/properties/timebase")).str();
  const double timeBase = session().getDouble(nodePath);
  // Every tick conversion divides by the time base, and vector samples are spaced by the
  // maximum demodulator rate: a device that reports neither usably is refused here.
  if (!(std::isfinite(timeBase) && timeBase > 0.0)) {
    ORVANE_THROW(VQAPIException("Device '" + device + "' reports the time base " + std::to_string(timeBase) +
                                ", which is not a finite positive number of seconds."));
  }
  const double maxRate = session().getMaxDemodRate("/" + device);
  if (!(std::isfinite(maxRate) && maxRate > 0.0)) {
    ORVANE_THROW(VQAPIException("Device '" + device + "' reports the maximum demodulator rate " +
                                std::to_string(maxRate) + ", which is not a finite positive rate."));
  }
  {
    std::lock_guard lock(deviceTypeMutex_);
    deviceType_ = type;
  }
  saveDeviceType_ = LazyDeviceType(type);
  deviceFamily_ = type.getFamily();
  timeBase_ = timeBase;
}

void DataAcquisitionModule::onEnable() {
  enable_ = enableParam_->get() != 0;
  if (!enable_) {
    finishedFlag = true;
    return;
  }
  finishedFlag = false;
  restartIfRunning();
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
