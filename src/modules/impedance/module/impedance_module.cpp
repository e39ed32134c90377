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
#include "modules/framework/module_value_ref.hpp"
#include "modules/impedance/module/impedance_internal.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

constexpr std::int32_t kSettable = ModuleParam::kSettable;
constexpr std::int32_t kReadOnly = ModuleParam::kReadOnly;
constexpr std::int32_t kSettableFile = ModuleParam::kSettable | ModuleParam::kNamesFile;
constexpr double kLoadCapacitance = 6.57e-15;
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
  const ModuleParamRange<double> anyDouble;
  const ModuleParamRange<std::int64_t> anyInt;
  const ModuleParamRange<std::int64_t> command(0, 1);
  const auto call = [this](void (ImpedanceModule::*fn)()) { return [this, fn] { (this->*fn)(); }; };

  f.makeStringParam(directoryParam_, "directory", baseDirectory, makeStringValueRef(baseDirectory), {},
                    kSettableFile);
  f.makeInt64Param(calibrateParam_, "calibrate", command, 0, makeBoolValueRef(calibrate_), {}, kSettable);
  f.makeStringParam(deviceParam_, "device", "", makeStringValueRef(device_), call(&ImpedanceModule::onChangeDevice),
                    kSettable);
  f.makeInt64Param(stepParam_, "step", anyInt, 0, std::make_unique<ModuleValueRef<std::int64_t>>(step_),
                   call(&ImpedanceModule::onChangeStep), kSettable);
  f.makeInt64Param(modeParam_, "mode", anyInt, 0, makeUnboundIntValueRef(), call(&ImpedanceModule::onChangeMode),
                   kSettable);
  f.makeInt64Param(statusParam_, "status", anyInt, 0, makeUnboundIntValueRef(), {}, kReadOnly);
  const std::array<void (ImpedanceModule::*)(), 4> loadCallbacks{
      &ImpedanceModule::onChangeLoad0, &ImpedanceModule::onChangeLoad1, &ImpedanceModule::onChangeLoad2,
      &ImpedanceModule::onChangeLoad3};
  constexpr std::array<double, 4> resistances{10.0, 100000.0, 1000.0, 1000000.0};
  for (std::size_t i = 0; i < 4; ++i) {
    f.makeDoubleParam(loadRParams_[i], "loads/" + std::to_string(i) + "/r", anyDouble, resistances[i],
                      makeDoubleValueRef(loads_[i].first), call(loadCallbacks[i]), kSettable);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    f.makeDoubleParam(loadCParams_[i], "loads/" + std::to_string(i) + "/c", anyDouble, i == 0 ? 0.0 : kLoadCapacitance,
                      makeDoubleValueRef(loads_[i].second), call(loadCallbacks[i]), kSettable);
  }
  f.makeDoubleParam(startParam_, "freq/start", anyDouble, 0.0, makeDoubleValueRef(sweepStart_),
                    call(&ImpedanceModule::onChangeSweepSettings), kSettable);
  f.makeDoubleParam(stopParam_, "freq/stop", anyDouble, 0.0, makeDoubleValueRef(sweepStop_),
                    call(&ImpedanceModule::onChangeSweepSettings), kSettable);
  f.makeInt64Param(sampleCountParam_, "freq/samplecount", anyInt, 201,
                   std::make_unique<ModuleValueRef<std::int64_t>>(sampleCount_),
                   call(&ImpedanceModule::onChangeSweepSettings), kSettable);
  f.makeInt64Param(highImpedanceParam_, "highimpedanceload", anyInt, 0, makeUnboundIntValueRef(),
                   call(&ImpedanceModule::onChangeMode), kSettable);
  f.makeInt64Param(openStepParam_, "openstep", anyInt, 0, makeUnboundIntValueRef(),
                   call(&ImpedanceModule::onChangeMode), kSettable);
  f.makeUnboundInt64Param(expectedStatusParam_, "expectedstatus", anyInt, 0, kSettable);
  f.makeUnboundStringParam(messageParam_, "message", "", kReadOnly);
  f.makeUnboundStringParam(commentParam_, "comment", "", kSettable);
  f.makeInt64Param(validationParam_, "validation", anyInt, 1, makeBoolValueRef(validation_), {}, kSettable);
  f.makeInt64Param(precisionParam_, "precision", anyInt, 0, makeUnboundIntValueRef(),
                   call(&ImpedanceModule::onChangePrecision), kSettable);
  f.makeInt64Param(toDeviceParam_, "todevice", command, 0, makeBoolValueRef(toDevice_), {}, kSettable);
  f.makeUnboundDoubleParam(progressParam_, "progress", anyDouble, 0.0, kReadOnly);
  f.makeUnboundInt64Param(saveParam_, "save", command, 0, kSettable);
  f.makeUnboundInt64Param(loadParam_, "load", command, 0, kSettable);
  f.makeUnboundStringParam(fileNameParam_, "filename", "", kSettableFile);
  f.makeUnboundStringParam(pathParam_, "path", defaultSettingsDirectory(), kSettableFile);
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
    openModel_ = {5e10, 2e-14, 6.57e-15};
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
    openModel_.cf = 6.57e-15;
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
    if (mode == 1) newMode = 3;
    if (mode == 4) newMode = 6;
    if (mode == 5) newMode = 7;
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
  if (previousMode == 16 && effectiveMode_ != 16) {
    for (auto& c : loadCParams_) c->set(0.0);
  } else if (effectiveMode_ == 16 && previousMode != 16) {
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
