// The module thread's pass: the compensation state machine and what a compensation sets on
// the instrument when it starts and around every step.

#include <chrono>
#include <exception>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "modules/impedance/module/impedance_internal.hpp"
#include "modules/impedance/module/impedance_module.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(10);

}  // namespace

void ImpedanceModule::run() {
  handleRequests();
  try {
    runPass();
  } catch (const std::exception& e) {
    // The instrument went away or refused something outside a step: report it, end the
    // command and keep serving. A lasting failure repeats every pass; it is shown once.
    ORVANE_LOG_RATE_LIMITED(error, 10) << "Impedance module: " << e.what();
    if (messages_.empty() || messages_.back().text != e.what()) addMessage(2, e.what());
    switch (state_) {
      case CompensationState::InternalStep:
      case CompensationState::UserStep:
      case CompensationState::InternalStepDone:
      case CompensationState::UserStepDone:
        fail({calibrateParam_.get()});
        break;
      case CompensationState::Transfer:
        fail({toDeviceParam_.get()});
        break;
      case CompensationState::Failed:
        break;  // the failure pending ends what it ends
      default:
        // Outside a command's work: every command in force ends with the message.
        fail({calibrateParam_.get(), toDeviceParam_.get()});
        break;
    }
    // The next pass would most likely meet the same failure: never spin on it.
    waitForRequests(kIdleWait);
  }
  try {
    dispatch();
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "Impedance module: " << e.what();
    state_ = CompensationState::Idle;
  }
}

void ImpedanceModule::runPass() {
  if (!device_.empty()) refreshDeviceInputs();
  if (finishedFlag || device_.empty()) {
    waitForRequests(kIdleWait);
    return;
  }
  switch (state_) {
    case CompensationState::Transfer:
      if (transferToDevice()) {
        state_ = CompensationState::TransferDone;
      } else {
        fail({toDeviceParam_.get()});
      }
      break;
    case CompensationState::Save:
      saveUserCompensation();
      state_ = CompensationState::SaveDone;
      break;
    case CompensationState::Load:
      loadUserCompensation();
      state_ = CompensationState::LoadDone;
      break;
    case CompensationState::Idle:
      waitForRequests(kIdleWait);
      break;
    case CompensationState::InternalStep:
    case CompensationState::UserStep:
      runStep();
      break;
    default:
      break;
  }
}

void ImpedanceModule::dispatch() {
  if (finishedFlag) return;
  if (device_.empty()) {
    // A command without an instrument cannot run: say so instead of leaving it pending.
    if (calibrate_ || toDevice_ || saveParam_->get() != 0 || loadParam_->get() != 0) {
      messages_.clear();
      addMessage(2, "No device selected. Set device to the instrument to compensate.");
      publishMessage(false);
      calibrateParam_->set(std::int64_t{0});
      toDeviceParam_->set(std::int64_t{0});
      saveParam_->set(std::int64_t{0});
      loadParam_->set(std::int64_t{0});
    }
    return;
  }
  switch (state_) {
    case CompensationState::Idle:
      if (calibrate_) {
        messages_.clear();
        if (!familySupported()) {
          addMessage(2, "Impedance Analyzer not implemented for KEX device family.");
          ORVANE_LOG(warning) << "Impedance Analyzer not implemented for KEX device family.";
          fail({calibrateParam_.get()});
        } else if (checkLoadValues()) {
          progressParam_->set(progress_.load());
          state_ = modeParam_->get() == CALIB_MODE_INTERNAL ? CompensationState::InternalStep : CompensationState::UserStep;
        } else {
          fail({calibrateParam_.get()});
        }
      } else if (toDevice_) {
        // Complete means the steps of the mode itself, not the client-writable expectation.
        const std::int64_t expected = expectedStatusFor(effectiveMode_, highImpedance_);
        ORVANE_LOG(status) << "Status " << statusBits_ << ", expected " << expected;
        if (statusBits_ == expected && expected != 0) {
          state_ = CompensationState::Transfer;
        } else {
          fail({toDeviceParam_.get()});
        }
      } else if (saveParam_->get() == 1) {
        state_ = CompensationState::Save;
      } else if (loadParam_->get() == 1) {
        state_ = CompensationState::Load;
      }
      break;
    case CompensationState::InternalStepDone:
    case CompensationState::UserStepDone:
      progressParam_->set(progress_.load());
      publishedProgress_ = progress_.load();
      statusBits_ |= std::int64_t{1} << step_;
      stepParam_->set(nextStep());
      state_ = CompensationState::Idle;
      statusParam_->set(statusBits_);
      publishMessage(false);
      // Last, so a client that sees "calibrate" back at 0 finds status and messages complete.
      calibrateParam_->set(std::int64_t{0});
      return;
    case CompensationState::TransferDone:
      state_ = CompensationState::Idle;
      statusParam_->set(statusBits_);
      publishMessage(false);
      toDeviceParam_->set(std::int64_t{0});
      return;
    case CompensationState::SaveDone:
      state_ = CompensationState::Idle;
      publishMessage(false);
      saveParam_->set(std::int64_t{0});
      return;
    case CompensationState::LoadDone:
      state_ = CompensationState::Idle;
      publishMessage(false);
      loadParam_->set(std::int64_t{0});
      return;
    case CompensationState::Failed:
      state_ = CompensationState::Idle;
      statusParam_->set(statusBits_);
      publishMessage(false);
      try {
        sweeper_->finish();
      } catch (const std::exception& e) {
        ORVANE_LOG(warning) << "Impedance module: the sweeper could not be finished: " << e.what();
      }
      // The failure ends the commands whose work failed. One found while dispatching is published
      // only here, in the next pass, after the caller's sets that came meanwhile: a command the
      // caller set since stands, and a later pass carries it out.
      for (ModuleParamInt* command : {calibrateParam_.get(), toDeviceParam_.get()}) {
        failedCommands_.endCommand(*command);
      }
      return;
    default:
      break;
  }
  statusParam_->set(statusBits_);
  publishMessage(false);
}

void ImpedanceModule::runStep() {
  const bool internal = state_ == CompensationState::InternalStep;
  const std::int64_t s = step_;
  statusBits_ &= ~(std::int64_t{1} << s);
  PlaceholderFormatter formatter("device", device_);
  if (statusBits_ == 0) startCompensation(formatter);
  formatter.add("sigout", std::to_string(outputIndex_));
  formatter.add("amplitude", std::to_string(amplitudeIndex_));
  ClientSession& io = session();
  io.setInt(formatter.format("/$device$/sigouts/$sigout$/enables/$amplitude$"), 1);
  if (statusBits_ == 0) {
    savedAmplitude_ = io.getDouble(formatter.format("/$device$/sigouts/$sigout$/amplitudes/$amplitude$"));
    savedOutputRange_ = io.getDouble(formatter.format("/$device$/sigouts/$sigout$/range"));
  }
  if (internal) {
    io.setInt(path("/imps/0/calib/internal/enable"), 0);
    io.setInt(path("/imps/0/calib/user/enable"), 0);
  } else {
    if (!currentInputIsAux_ && !voltageInputIsAux_) io.setInt(path("/imps/0/calib/internal/enable"), 1);
    io.setInt(path("/imps/0/calib/user/enable"), 0);
  }
  const bool ok = runCalibrationStep(s);
  if (ok) {
    state_ = internal ? CompensationState::InternalStepDone : CompensationState::UserStepDone;
  } else {
    fail({calibrateParam_.get()});
  }
  if (savedAmplitude_ != 0.0) {
    io.setDouble(formatter.format("/$device$/sigouts/$sigout$/range"), savedOutputRange_);
    io.setDouble(formatter.format("/$device$/sigouts/$sigout$/amplitudes/$amplitude$"), savedAmplitude_);
  }
}

void ImpedanceModule::startCompensation(const PlaceholderFormatter&) {
  ClientSession& io = session();
  voltageDemod_ = io.getInt(path("/imps/0/voltage/demodselect"));
  currentDemod_ = io.getInt(path("/imps/0/current/demodselect"));
  amplitudeIndex_ = io.getInt(path("/imps/0/output/demod"));
  outputIndex_ = io.getInt(path("/imps/0/output/select"));
  std::vector<double> delays;
  if (deviceFamily_ != DeviceFamily::VRN) {
    delays.push_back(io.getDouble(path("/system/compdelay/delays/0")));
    delays.push_back(io.getDouble(path("/system/compdelay/delays/1")));
  }
  io.setInt(path("/imps/0/enable"), 1);
  if (io.getInt(path("/system/impedance/filter")) == 0) io.setInt(path("/system/impedance/application"), 0);
  sweepStop_ = std::min(sweepStop_, maxFrequency_);
  sweepStart_ = std::min(sweepStart_, maxFrequency_ - 10);
  voltageInvert_ = io.getInt(path("/imps/0/voltage/invert")) != 0;
  currentInvert_ = io.getInt(path("/imps/0/current/invert")) != 0;

  CalibData data;
  data.device = device_;
  data.compDelay = delays;
  data.setDefaultFreqLimits();
  const bool internal = modeParam_->get() == CALIB_MODE_INTERNAL;
  std::size_t n = 0;
  std::int64_t mode = effectiveMode_;
  if (internal) {
    io.setInt(path("/imps/0/mode"), 0);
    io.setInt(path("/imps/0/auto/inputrange"), 0);
    io.setInt(path("/imps/0/auto/bw"), 0);
    mode = CALIB_MODE_INTERNAL;
    n = internalRanges_.size();
  } else {
    updateAuxInputFlags();
    io.setInt(path("/imps/0/auto/inputrange"), 1);
    io.setInt(path("/imps/0/auto/bw"), 0);
    n = effectiveMode_ == CALIB_MODE_LLL || effectiveMode_ == CALIB_MODE_SO || currentInputIsAux_ ? 1 : conditionTable().size();
  }
  data.mode = static_cast<std::uint32_t>(mode);
  data.traces.resize(n);
  for (CalibTrace& trace : data.traces) {
    trace = CalibTrace(static_cast<std::size_t>(sampleCount_));
    std::pair<double, double> open{1e18, 0.0};
    if (mode == CALIB_MODE_LLL) open = loads_[1];
    if (mode == CALIB_MODE_INTERNAL) open = {openModel_.r, openModel_.cb + openModel_.cf};
    trace.openRC = trace.open2TRC = open;
    trace.loadRC = trace.load2TRC = loads_[2];
    trace.short2TRL = mode == CALIB_MODE_LLL ? loads_[0] : std::pair<double, double>{0.0, 0.0};
  }
  std::lock_guard lock(moduleMutex);
  calib_ = std::move(data);
}

void ImpedanceModule::fail(std::initializer_list<const ModuleParam*> commands) {
  failedCommands_.take(commands);
  state_ = CompensationState::Failed;
}

std::int64_t ImpedanceModule::nextStep() const {
  const std::int64_t expected = expectedStatusParam_->get();
  if (statusBits_ == expected || expected == 0) return std::min<std::int64_t>(step_, 3);
  for (std::int64_t i = 0; i < 4; ++i) {
    const std::int64_t bit = std::int64_t{1} << i;
    if ((expected & bit) != 0 && (statusBits_ & bit) == 0) return i;
  }
  return std::min<std::int64_t>(step_, 3);
}

void ImpedanceModule::refreshDeviceInputs() {
  ClientSession& io = session();
  const std::int64_t mode = io.getInt(path("/imps/0/mode"));
  if (mode != lastImpedanceMode_) {
    lastImpedanceMode_ = mode;
    const double r = loadRParams_[2]->get();
    if (mode == 0 && std::abs(r - 100000) < 1e-12) loadRParams_[2]->set(1000.0);
    if (mode == 1 && std::abs(r - 1000) < 1e-12) loadRParams_[2]->set(100000.0);
  }
  voltageInputSelect_ = io.getInt(path("/imps/0/voltage/inputselect"));
  currentInputSelect_ = io.getInt(path("/imps/0/current/inputselect"));
}

}  // namespace orvane
