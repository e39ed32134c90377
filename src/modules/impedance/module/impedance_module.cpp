#include "modules/impedance/module/impedance_module.hpp"

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/time_utils.hpp"
#include "modules/devicesettings/device_settings_save.hpp"
#include "modules/impedance/module/impedance_internal.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

constexpr std::int64_t kMaxSampleCount = 1500;
constexpr std::int64_t kMinSampleCount = 2;

}  // namespace

ImpedanceModule::ImpedanceModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& baseDirectoryIn, const std::string& extraPathIn)
    : BasicCoreModule("impedanceModule", carrier, session, baseDirectoryIn, extraPathIn) {
  // The sweeper measures over a connection of its own, so its streams never mix with the
  // module's reads and writes.
  sweeperSession_ = session.clone();
  sweeperSession_->connect();
  sweeper_ = Sweeper::make(carrier, *sweeperSession_, baseDirectoryIn, extraPathIn);

  ModuleParamFactory f = paramFactory();
  const auto command = range(0, 1);
  using M = ImpedanceModule;

  directoryParam_ = declare<std::string>(f, "directory", bindTo(baseDirectory), namesFile);
  calibrateParam_ = declare<std::int64_t>(f, "calibrate", bindTo(calibrate_), command);
  deviceParam_ = declare<std::string>(f, "device", bindTo(device_), onChange(&M::onChangeDevice));
  stepParam_ = declare<std::int64_t>(f, "step", bindTo(step_), onChange(&M::onChangeStep));
  modeParam_ = declare<std::int64_t>(f, "mode", onChange(&M::onChangeMode));
  statusParam_ = declare<std::int64_t>(f, "status", readOnly);
  const std::array<void (M::*)(), 4> loadChanges{&M::onChangeLoad0, &M::onChangeLoad1, &M::onChangeLoad2,
                                                 &M::onChangeLoad3};
  for (std::size_t i = 0; i < 4; ++i) {
    loadRParams_[i] = declare<double>(f, "loads/" + std::to_string(i) + "/r", bindTo(loads_[i].first),
                                      onChange(loadChanges[i]));
  }
  // The load capacitances and the sweep start where callers have always read them, while their
  // members start at the module's working values; the two meet at the first set, a device's
  // defaults or a caller's.
  for (std::size_t i = 0; i < 4; ++i) {
    loadCParams_[i] = declare<double>(f, "loads/" + std::to_string(i) + "/c", bindTo(loads_[i].second),
                                      byDefault(i == 0 ? 0.0 : kLoadCapacitance), onChange(loadChanges[i]));
  }
  const auto sweepChange = onChange(&M::onChangeSweepSettings);
  startParam_ = declare<double>(f, "freq/start", bindTo(sweepStart_), byDefault(0.0), sweepChange);
  stopParam_ = declare<double>(f, "freq/stop", bindTo(sweepStop_), byDefault(0.0), sweepChange);
  sampleCountParam_ = declare<std::int64_t>(f, "freq/samplecount", bindTo(sampleCount_), byDefault(201), sweepChange);
  highImpedanceParam_ = declare<std::int64_t>(f, "highimpedanceload", onChange(&M::onChangeMode));
  openStepParam_ = declare<std::int64_t>(f, "openstep", onChange(&M::onChangeMode));
  expectedStatusParam_ = declare<std::int64_t>(f, "expectedstatus");
  messageParam_ = declare<std::string>(f, "message", readOnly);
  commentParam_ = declare<std::string>(f, "comment");
  validationParam_ = declare<std::int64_t>(f, "validation", bindTo(validation_));
  precisionParam_ = declare<std::int64_t>(f, "precision", onChange(&M::onChangePrecision));
  toDeviceParam_ = declare<std::int64_t>(f, "todevice", bindTo(toDevice_), command);
  progressParam_ = declare<double>(f, "progress", readOnly);
  saveParam_ = declare<std::int64_t>(f, "save", command);
  loadParam_ = declare<std::int64_t>(f, "load", command);
  fileNameParam_ = declare<std::string>(f, "filename", namesFile);
  pathParam_ = declare<std::string>(f, "path", byDefault(defaultSettingsDirectory()), namesFile);
}

ImpedanceModule::~ImpedanceModule() {
  // The sweeper measures over the session this module owns: it ends before the session goes.
  try {
    sweeper_->stop();
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Impedance module: the sweeper did not stop cleanly: " << e.what();
  }
}

CalibData ImpedanceModule::calibrationData() {
  std::lock_guard lock(moduleMutex);
  return calib_;
}

void ImpedanceModule::onStart() {
  addChild(sweeper_);
  setPriorityOfCurrentThread(threading::threadPriorityNormal);
}

// ---- Parameter callbacks

void ImpedanceModule::onChangeDevice() {
  statusBits_ = 0;
  if (device_.empty()) return;  // nothing to read: keep the tables of the last device
  ClientSession& s = session();
  deviceFamily_ = readDeviceType(s, device_).getFamily();
  if (deviceFamily_ == DeviceFamily::PZ) {
    const std::vector<std::uint8_t> bytes = s.getByte(path("/system/boardrevisions/0"));
    boardRevision_.assign(bytes.begin(), bytes.end());
  }
  applyDeviceTables();
  applyFrequencyDefaults();
}

void ImpedanceModule::applyDeviceTables() {
  if (deviceFamily_ == DeviceFamily::VRN) {
    sweepStart_ = 1000;
    sweepStop_ = 1e8;
    sampleCount_ = 201;
    openModel_ = {5e10, 2e-14, kLoadCapacitance};
    voltageInputSelect_ = 1;
    currentInputSelect_ = 0;
    internalOpenCurve_.clear();
    internalRanges_ = vrnInternalRanges();
    userRanges_ = vrnUserRanges();
    highImpedanceRanges_.clear();
  } else if (deviceFamily_ == DeviceFamily::PZ) {
    sweepStart_ = 80;
    sweepStop_ = 1e7;
    sampleCount_ = 201;
    openModel_.r = 1e14;
    openModel_.cf = kLoadCapacitance;
    voltageInputSelect_ = 0;
    currentInputSelect_ = 0;
    internalOpenCurve_.clear();
    if (boardRevisionMatches(boardRevision_, "1.3")) {
      openModel_.cb = 3.09e-13;
      internalOpenCurve_ = internalOpenCurveA();
    } else if (boardRevisionMatches(boardRevision_, "1.4")) {
      openModel_.cb = 3.33e-13;
      internalOpenCurve_ = internalOpenCurveB();
    } else if (boardRevisionMatches(boardRevision_, "1.5")) {
      ORVANE_LOG(warning) << "Found hardware version 1.5. This should not happen. Please report.";
    } else {
      openModel_.cb = 3.33e-13;
      internalOpenCurve_ = internalOpenCurveB();
    }
    internalRanges_ = pzInternalRanges();
    userRanges_ = pzUserRanges();
    highImpedanceRanges_ = pzHighImpedanceRanges();
  } else if (deviceFamily_ == DeviceFamily::KEX) {
    ORVANE_LOG(warning) << "Impedance Analyzer not implemented for KEX device family";
  } else {
    ORVANE_LOG(error) << "Illegal device type";
  }
}

void ImpedanceModule::applyFrequencyDefaults() {
  maxFrequency_ = session().getDouble(path("/system/properties/maxfreq"));
  double start = 1000;
  double stop = 1e8;
  if (deviceFamily_ == DeviceFamily::PZ) {
    start = 80;
    stop = std::min(maxFrequency_, 1e7);
  } else if (deviceFamily_ == DeviceFamily::KEX) {
    ORVANE_LOG(warning) << "Impedance Analyzer not implemented for KEX device family";
  } else if (deviceFamily_ != DeviceFamily::VRN) {
    ORVANE_LOG(error) << "Illegal device type";
  }
  startParam_->set(start);
  stopParam_->set(stop);
  expectedStatusParam_->set(expectedStatusFor(effectiveMode_, highImpedance_));
}

void ImpedanceModule::onChangeMode() {
  const std::int64_t mode = modeParam_->get();
  std::int64_t newMode = mode;
  if (openStepParam_->get() != 0) {
    if (mode == CALIB_MODE_S) newMode = CALIB_MODE_SO;
    if (mode == CALIB_MODE_L) newMode = CALIB_MODE_OL;
    if (mode == CALIB_MODE_SL) newMode = CALIB_MODE_SOL;
  }
  const bool previousFlag = highImpedance_;
  highImpedance_ = highImpedanceParam_->get() != 0;
  const std::int64_t previousMode = effectiveMode_;
  if (previousMode == mode && previousFlag == highImpedance_ && newMode == mode) return;
  effectiveMode_ = newMode;
  messages_.clear();
  statusBits_ = 0;
  const std::int64_t expected = expectedStatusFor(effectiveMode_, highImpedance_);
  expectedStatusParam_->set(expected);
  for (std::int64_t bit = 0; bit < 4; ++bit) {
    if ((expected & (std::int64_t{1} << bit)) != 0) {
      stepParam_->set(bit);
      break;
    }
  }
  if (previousMode == CALIB_MODE_INTERNAL && effectiveMode_ != CALIB_MODE_INTERNAL) {
    for (auto& c : loadCParams_) c->set(0.0);
  } else if (effectiveMode_ == CALIB_MODE_INTERNAL && previousMode != CALIB_MODE_INTERNAL) {
    loadCParams_[0]->set(0.0);
    for (std::size_t i = 1; i < 4; ++i) loadCParams_[i]->set(kLoadCapacitance);
  }
}

void ImpedanceModule::onChangeLoad(int index) { statusBits_ &= ~(std::int64_t{1} << index); }

void ImpedanceModule::onChangeSweepSettings() {
  if (statusBits_ != 0) {
    messages_.clear();
    const std::string text = "Calibration data were invalidated due to change in calibration settings.";
    addMessage(0, text);
    ORVANE_LOG(status) << text;
    statusBits_ = 0;
  }
  if (sweepStop_ > maxFrequency_) {
    const SiPrefix prefix = siPrefix(maxFrequency_, "&#8486;");
    const std::string text =
        fmt::format("Please choose a stop frequency below {:.0f} {}Hz.", maxFrequency_ * prefix.scale, prefix.prefix);
    addMessage(0, text);
    ORVANE_LOG(status) << htmlEntitiesToPlainText(text);
  }
  if (sampleCount_ > kMaxSampleCount) {
    sampleCountParam_->set(kMaxSampleCount);
    const std::string text = "Maximum 1500 points are allowed for the user compensation.";
    addMessage(0, text);
    ORVANE_LOG(status) << text;
  } else if (sampleCount_ < kMinSampleCount) {
    // A trace needs a grid of at least two frequencies.
    sampleCountParam_->set(kMinSampleCount);
    const std::string text = "Minimum 2 points are required for the user compensation.";
    addMessage(1, text);
    ORVANE_LOG(status) << text;
  }
}

void ImpedanceModule::onChangePrecision() { precision_ = precisionParam_->get(); }

void ImpedanceModule::onChangeStep() {
  // The step is a bit number of "status": only steps 0 to 3 exist.
  if (step_ >= 0 && step_ <= 3) return;
  const std::int64_t clamped = step_ < 0 ? 0 : 3;
  const std::string text = "Compensation step " + std::to_string(step_) + " does not exist; steps are 0 to 3. Step set to " +
                           std::to_string(clamped) + ".";
  stepParam_->set(clamped);
  addMessage(1, text);
  ORVANE_LOG(warning) << text;
}

void ImpedanceModule::updateAuxInputFlags() {
  currentInputIsAux_ = currentInputSelect_ >= 8;
  voltageInputIsAux_ = voltageInputSelect_ >= 8;
}

bool ImpedanceModule::familySupported() const {
  return deviceFamily_ == DeviceFamily::VRN || deviceFamily_ == DeviceFamily::PZ;
}

// ---- Messages

void ImpedanceModule::addMessage(std::int32_t code, const std::string& text) { messages_.push_back({code, text}); }

std::string ImpedanceModule::messageText(bool withProgress) const {
  std::string text;
  for (const ModuleMessage& m : messages_) {
    if (!text.empty()) text += '\n';
    text += m.text;
  }
  if (withProgress) {
    if (!messages_.empty()) text += '\n';
    text += fmt::format("Progress: {:.0f}%", publishedProgress_ * 100);
  }
  return text;
}

void ImpedanceModule::publishMessage(bool withProgress) { messageParam_->set(messageText(withProgress)); }

std::shared_ptr<CoreModule> makeImpedanceModuleInstance(threading::ExceptionCarrier& carrier, ClientSession& session,
                                                        const std::string& baseDirectory,
                                                        const std::string& extraPath) {
  return ImpedanceModule::make(carrier, session, baseDirectory, extraPath);
}

}  // namespace orvane
