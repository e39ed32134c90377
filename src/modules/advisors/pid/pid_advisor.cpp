#include "modules/advisors/pid/pid_advisor.hpp"

#include <cfloat>
#include <chrono>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/threading/runnable.hpp"
#include "samples/module_waves.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

constexpr std::int32_t kRw = ModuleParam::kSettable;
constexpr std::int32_t kRo = ModuleParam::kReadOnly;

std::unique_ptr<ModuleValueRefBase<std::int64_t>> intRef(std::int64_t& member) {
  return std::make_unique<ModuleValueIntRef<std::int64_t>>(member);
}

}  // namespace

PidAdvisor::PidAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                       const std::string& extraPath)
    : BasicCoreModule(kName, carrier, session, baseDirectory, extraPath) {
  params_.effectiveTargetBandwidth = 10000.0;
  ModuleParamFactory f = paramFactory();
  const auto model = [this] { onModelParamChange(); };
  using R = ModuleParamRange<double>;
  using I = ModuleParamRange<std::int64_t>;

  f.makeInt64Param(input_, "tf/input", I{0, 4}, 1, intRef(params_.input), model, kRw);
  f.makeInt64Param(output_, "tf/output", I{0, 4}, 1, intRef(params_.output), model, kRw);
  f.makeInt64Param(closedLoop_, "tf/closedloop", I{0, 1}, 1, intRef(params_.closedLoop), model, kRw);
  f.makeBoundStringParamWithCallback(pidType_, "pid/type", params_.pidType, *this, &PidAdvisor::onPidTypeChange, kRw);
  f.makeBoundDoubleParamWithCallback(p_, "pid/p", R{}, params_.p, *this, &PidAdvisor::onPChange, kRw);
  f.makeBoundDoubleParamWithCallback(i_, "pid/i", R{}, params_.i, *this, &PidAdvisor::onIChange, kRw);
  f.makeBoundDoubleParamWithCallback(d_, "pid/d", R{}, params_.d, *this, &PidAdvisor::onDChange, kRw);
  f.makeBoundDoubleParamWithCallback(dLimit_, "pid/dlimittimeconstant", R{0.0, DBL_MAX}, params_.dLimitTimeConstant,
                                     *this, &PidAdvisor::onDLimitChange, kRw);
  f.makeDoubleParam(rate_, "pid/rate", R{0.0, 1e9}, params_.rate, makeDoubleValueRef(params_.rate), model, kRw);
  f.makeInt64Param(mode_, "pid/mode", I{1, 15}, 3, intRef(params_.mode), model, kRw);
  f.makeDoubleParam(targetBandwidth_, "pid/targetbw", R{0.0, 1e9}, params_.targetBandwidth,
                    makeDoubleValueRef(params_.targetBandwidth), model, kRw);
  f.makeInt64Param(autoBandwidth_, "pid/autobw", I{0, 1}, 1, intRef(params_.autoBandwidth), model, kRw);
  f.makeInt64Param(autoLimit_, "pid/autolimit", I{0, 1}, 1, intRef(params_.autoLimit), model, kRw);
  f.makeDoubleParam(demodTimeConstant_, "demod/timeconstant", R{0.0, 1e6}, params_.demodTimeConstant,
                    makeDoubleValueRef(params_.demodTimeConstant), model, kRw);
  f.makeInt64Param(demodOrder_, "demod/order", I{0, 8}, 4, intRef(params_.demodOrder), model, kRw);
  f.makeInt64Param(demodHarmonic_, "demod/harmonic", I{1, 1023}, 1, intRef(params_.demodHarmonic), model, kRw);
  f.makeInt64Param(dutSource_, "dut/source", I{0, 6}, 0, intRef(params_.dutSource), model, kRw);
  f.makeDoubleParam(dutDelay_, "dut/delay", R{0.0, 1e6}, params_.dutDelay, makeDoubleValueRef(params_.dutDelay), model,
                    kRw);
  f.makeDoubleParam(dutGain_, "dut/gain", R{}, params_.dutGain, makeDoubleValueRef(params_.dutGain), model, kRw);
  f.makeDoubleParam(dutBandwidth_, "dut/bw", R{}, params_.dutBandwidth, makeDoubleValueRef(params_.dutBandwidth),
                    model, kRw);
  f.makeDoubleParam(dutCenterFrequency_, "dut/fcenter", R{}, params_.dutCenterFrequency,
                    makeDoubleValueRef(params_.dutCenterFrequency), model, kRw);
  f.makeDoubleParam(dutDamping_, "dut/damping", R{}, params_.dutDamping, makeDoubleValueRef(params_.dutDamping),
                    model, kRw);
  f.makeDoubleParam(dutQ_, "dut/q", R{}, params_.dutQ, makeDoubleValueRef(params_.dutQ), model, kRw);
  f.makeBoundDoubleParam(freqStart_, "display/freqstart", R{1e-15, 1e15}, params_.freqStart, params_.freqStart, kRw);
  f.makeBoundDoubleParam(freqStop_, "display/freqstop", R{1e-15, 1e15}, params_.freqStop, params_.freqStop, kRw);
  f.makeBoundDoubleParam(timeStart_, "display/timestart", R{0.0, 1e15}, params_.timeStart, params_.timeStart, kRw);
  f.makeBoundDoubleParam(timeStop_, "display/timestop", R{0.0, 1e15}, params_.timeStop, params_.timeStop, kRw);
  f.makeUnboundDoubleParam(bw_, "bw", R{}, 0.0, kRo);
  f.makeUnboundInt64Param(targetFail_, "targetfail", I{}, 0, kRo);
  bode_ = std::make_shared<ModuleParamCoreAdvisorWave>(f.lock(), "bode", kRo);
  f.registerParam(bode_);
  impulse_ = std::make_shared<ModuleParamCoreAdvisorWave>(f.lock(), "impulse", kRo);
  f.registerParam(impulse_);
  step_ = std::make_shared<ModuleParamCoreAdvisorWave>(f.lock(), "step", kRo);
  f.registerParam(step_);
  f.makeUnboundDoubleParam(pm_, "pm", R{}, 0.0, kRo);
  f.makeUnboundDoubleParam(pmFrequency_, "pmfreq", R{}, 0.0, kRo);
  f.makeUnboundInt64Param(stable_, "stable", I{}, 0, kRo);
  f.makeUnboundInt64Param(auto_, "auto", I{0, 1}, 1, kRw);
  f.makeUnboundInt64Param(calculate_, "calculate", I{0, 1}, 0, kRw);
  f.makeUnboundInt64Param(tune_, "tune", I{0, 1}, 0, kRw);
  f.makeCallbackStringParam(device_, "device", "", makeUnboundValueRef(), *this, &PidAdvisor::onDeviceChange, kRw);
  f.makeUnboundInt64ParamWithCallback(index_, "index", I{0, 4}, 0, *this, &PidAdvisor::onDeviceOrIndexChange, kRw);
  f.makeUnboundDoubleParam(progressParam_, "progress", R{}, 0.0, kRo);
  f.makeBoundBoolParam(advancedMode_, "advancedmode", I{0, 1}, 0, params_.advancedMode, kRw);
  f.makeUnboundInt64Param(responseCommand_, "response", I{0, 1}, 0, kRw);
  f.makeUnboundInt64Param(toDeviceCommand_, "todevice", I{0, 1}, 0, kRw);
  f.makeInt64Param(tunerMode_, "tuner/mode", I{0, 15}, 3, intRef(params_.tunerMode), {}, kRw);
  f.makeBoundDoubleParam(tunerAverageTime_, "tuner/averagetime", R{0.0, 3600.0}, params_.tunerAverageTime,
                         params_.tunerAverageTime, kRw);
}

PidAdvisor::~PidAdvisor() { stop(); }

void PidAdvisor::onStart() { setPriorityOfCurrentThread(threading::threadPriorityNormal); }

std::string PidAdvisor::devicePath(const std::string& templateText) const {
  PlaceholderFormatter formatter("device", device_->get());
  const std::string index = std::to_string(index_->get());
  formatter.add("pid", index);
  formatter.add("pll", index);
  formatter.add("index", index);
  return formatter.format(templateText);
}

void PidAdvisor::setProgress(double value) {
  progressParam_->set(value);
  progress_.store(value);
}

// ---- Change actions

void PidAdvisor::onModelParamChange() {
  params_.startValuesStale = true;
  restartIfRunning();
}

void PidAdvisor::onPChange() {
  if (isPllType(params_.pidType)) p_->set(quantizePllP(params_.p));
  restartIfRunning();
}

void PidAdvisor::onIChange() {
  if (isPllType(params_.pidType)) i_->set(quantizePllI(params_.i));
  restartIfRunning();
}

void PidAdvisor::onDChange() {
  if (isPllType(params_.pidType)) d_->set(quantizePllD(params_.d));
  restartIfRunning();
}

void PidAdvisor::onDLimitChange() {
  if (params_.dLimitTimeConstant != 0.0) {
    try {
      dLimit_->set(clampDLimitTimeConstant(params_.dLimitTimeConstant, updateDeviceModel()));
    } catch (const std::exception& e) {
      ORVANE_LOG(warning) << "PID Advisor: Parameter could not be clamped and might be invalid. " << e.what();
    } catch (...) {
      ORVANE_LOG(warning) << "PID Advisor: Parameter could not be clamped and might be invalid.";
    }
  }
  params_.startValuesStale = true;
  restartIfRunning();
}

void PidAdvisor::onPidTypeChange() {
  // A PLL of a VRN instrument has a model of its own: choose the model again.
  deviceType_.clear();
  onDeviceOrIndexChange();
  onPChange();
  onIChange();
  onDChange();
  onDLimitChange();
  params_.startValuesStale = true;
  restartIfRunning();
}

void PidAdvisor::onDeviceChange() {
  // Another instrument may be of another family: its type is read again when needed.
  deviceType_.clear();
  onDeviceOrIndexChange();
}

void PidAdvisor::onDeviceOrIndexChange() {
  if (device_->get().empty()) return;
  bool changed = false;
  try {
    if (isPllType(params_.pidType)) {
      const bool g = params_.pidInput != 3 || params_.pidOutput != 0;
      const bool a = session().getInt(devicePath("/$device$/plls/$pll$/autotimeconstant")) != 0;
      changed = a == params_.pllAutoTimeConstant ? g : true;
      params_.pidInput = 3;
      params_.pidOutput = 0;
      params_.pllAutoTimeConstant = a;
      params_.startValuesStale |= changed;
      if (changed) restartIfRunning();
      return;
    }
    const double x = session().getDouble(devicePath("/$device$/system/properties/mintimeconstant"));
    changed = !exactlyEqual(x, params_.minTimeConstant);
    const std::int64_t in = session().getInt(devicePath("/$device$/pids/$pid$/input"));
    changed |= in != params_.pidInput;
    const std::int64_t out = session().getInt(devicePath("/$device$/pids/$pid$/output"));
    changed |= out != params_.pidOutput;
    const int outputKind = deviceModel_.outputKinds[params_.pidOutput];
    if (outputKind == 2 && params_.pidInput == 3) {
      const bool same = session().getInt(devicePath("/$device$/pids/$pid$/outputchannel")) ==
                        session().getInt(devicePath("/$device$/pids/$pid$/inputchannel"));
      changed |= same != params_.sameChannel;
      params_.sameChannel = same;
    }
    const bool restart = changed || params_.pllAutoTimeConstant;
    params_.pidInput = in;
    params_.pidOutput = out;
    params_.minTimeConstant = x;
    params_.startValuesStale |= restart;
    if (restart) restartIfRunning();
  } catch (const VQException& e) {
    ORVANE_LOG(warning) << "Could not access device in PID advisor. " << e.what();
    if (changed) restartIfRunning();
  }
}

// ---- Device model

const PidDeviceModel& PidAdvisor::updateDeviceModel() {
  if (deviceType_.empty()) {
    const std::vector<std::uint8_t> bytes = session().getByte(devicePath("/$device$/features/devtype"));
    deviceType_.assign(bytes.begin(), bytes.end());
    if (startsWithIgnoringAsciiCase(deviceType_, "VRN") && isPllType(params_.pidType)) deviceType_ = "VRNPLL";
    setDeviceType(deviceModel_, deviceType_);
  }
  return deviceModel_;
}

// ---- Run pass

void PidAdvisor::run() {
  handleRequests();
  onDeviceOrIndexChange();
  if (finishedFlag) {
    waitForRequests(std::chrono::milliseconds(15));
    return;
  }
  // A command is taken right after the queued sets were applied, and its action begins in the
  // same pass: a command set back to 0 before then never starts its action, and any set queued
  // after this point interrupts it. Deciding at the end of a pass instead would let a set that
  // lands before the next pass's `handleRequests` consume the interrupt and start an action its
  // command no longer asks for.
  if (action_ == Action::idle && !takeCommand()) {
    // Idle passes wait for a request instead of sleeping through it.
    waitForRequests(std::chrono::milliseconds(100));
    return;
  }

  switch (action_) {
    case Action::idle:
      break;
    case Action::tuning:
      action_ = tune() ? Action::idle : Action::failed;
      break;
    case Action::advice:
      action_ = advise() ? Action::responseOnRequest : Action::failed;
      break;
    case Action::responseOnRequest:
      action_ = calculateResponse() ? Action::resultsReady : Action::failed;
      break;
    case Action::responseOnChange:
      action_ = calculateResponse() ? Action::resultsReady : Action::idle;
      // An interrupted calculation answered nothing: the change stays due, since the set that
      // interrupted it need not be one that marks a change of its own.
      if (action_ == Action::idle && responseInterrupted_) parameterChanged_ = true;
      break;
    case Action::toDevice:
      action_ = toDevice() ? Action::idle : Action::failed;
      break;
    case Action::resultsReady:
    case Action::failed:
      break;
  }

  std::lock_guard lock(moduleMutex);
  switch (action_) {
    case Action::resultsReady:
      publishResults();
      if (std::exchange(resetResponse_, false)) responseCommand_->set(std::int64_t{0});
      if (std::exchange(resetCalculate_, false)) calculate_->set(std::int64_t{0});
      action_ = Action::idle;
      break;
    case Action::failed:
      responseCommand_->set(std::int64_t{0});
      calculate_->set(std::int64_t{0});
      tune_->set(std::int64_t{0});
      resetResponse_ = false;
      resetCalculate_ = false;
      action_ = Action::idle;
      break;
    default:
      break;
  }
}

bool PidAdvisor::takeCommand() {
  std::lock_guard lock(moduleMutex);
  if (tune_->get() == 1) {
    action_ = Action::tuning;
  } else if (calculate_->get() == 1) {
    action_ = Action::advice;
    resetCalculate_ = true;
  } else if (responseCommand_->get() == 1) {
    action_ = Action::responseOnRequest;
    resetResponse_ = true;
  } else if (toDeviceCommand_->get() == 1) {
    toDeviceCommand_->set(std::int64_t{0});
    action_ = Action::toDevice;
  } else if (calculate_->get() != 0 || tune_->get() != 0 || toDeviceCommand_->get() != 0 || auto_->get() == 0) {
    return false;
  } else if (parameterChanged_) {
    ORVANE_LOG(debug) << "Detected advisor parameter change. Will calculate frequency response.";
    action_ = Action::responseOnChange;
    parameterChanged_ = false;
  } else {
    return false;
  }
  return true;
}

void PidAdvisor::publishResults() {
  const Response& r = response_;
  bw_->set(r.bandwidth);
  if (!r.frequencies.empty()) {
    freqStart_->set(r.frequencies.front());
    freqStop_->set(r.frequencies.back());
  }
  if (!r.times.empty()) {
    timeStart_->set(r.times.front());
    timeStop_->set(r.times.back());
  }
  std::vector<double> re, im;
  re.reserve(r.bode.size());
  im.reserve(r.bode.size());
  for (const auto& h : r.bode) {
    re.push_back(h.real());
    im.push_back(h.imag());
  }
  bode_->set(CoreAdvisorWave(0, 0, r.frequencies, re, im));
  std::vector<double> t, y;
  for (const auto& [time, value] : r.step) {
    t.push_back(time);
    y.push_back(value);
  }
  step_->set(CoreAdvisorWave(1, 0, t, y, std::vector<double>(t.size(), 0.0)));
  targetFail_->set(std::int64_t{r.targetFail ? 1 : 0});
  pm_->set(r.phaseMargin);
  pmFrequency_->set(r.phaseMarginFrequency);
  stable_->set(std::int64_t{r.stable ? 1 : 0});
}

// ---- To the instrument

bool PidAdvisor::toDevice() {
  try {
    ClientSession& s = session();
    const auto path = [this](const char* t) { return devicePath(t); };
    if (isPllType(params_.pidType)) {
      s.setInt(path("/$device$/plls/$index$/autotimeconstant"), 0);
      s.setInt(path("/$device$/plls/$index$/autopid"), 0);
      s.setDouble(path("/$device$/plls/$index$/p"), p_->get());
      s.setDouble(path("/$device$/plls/$index$/i"), i_->get());
      s.setDouble(path("/$device$/plls/$index$/d"), d_->get());
      s.setDouble(path("/$device$/plls/$index$/timeconstant"), demodTimeConstant_->get());
      s.setInt(path("/$device$/plls/$index$/order"), demodOrder_->get());
      s.setInt(path("/$device$/plls/$index$/harmonic"), demodHarmonic_->get());
      return true;
    }
    s.setDouble(path("/$device$/pids/$index$/p"), p_->get());
    s.setDouble(path("/$device$/pids/$index$/i"), i_->get());
    s.setDouble(path("/$device$/pids/$index$/d"), d_->get());
    const bool vrn = startsWithIgnoringAsciiCase(deviceType_, "vrn");
    if (!vrn) {
      s.setDouble(path("/$device$/pids/$index$/rate"), rate_->get());
      s.setDouble(path("/$device$/pids/$index$/dlimittimeconstant"), dLimit_->get());
    }
    s.setInt(path("/$device$/pids/$index$/demod/order"), demodOrder_->get());
    s.setDouble(path("/$device$/pids/$index$/demod/timeconstant"), demodTimeConstant_->get());
    s.setInt(path("/$device$/pids/$index$/demod/harmonic"), demodHarmonic_->get());
    if (dutSource_->get() == 4) {
      s.setDouble(path("/$device$/pids/$index$/center"), dutCenterFrequency_->get());
      if (params_.autoLimit != 0) {
        const double bw = bw_->get();
        if (vrn) {
          s.setDouble(path("/$device$/pids/$index$/range"), 2.0 * bw);
        } else {
          s.setDouble(path("/$device$/pids/$index$/limitlower"), -2.0 * bw);
          s.setDouble(path("/$device$/pids/$index$/limitupper"), 2.0 * bw);
        }
      }
    }
    return true;
  } catch (const VQException& e) {
    ORVANE_LOG(warning) << "Could not access device in PID advisor during 'To Device' command. " << e.what();
    return false;
  }
}

}  // namespace orvane
