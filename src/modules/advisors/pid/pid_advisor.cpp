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

PidAdvisor::PidAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                       const std::string& extraPath)
    : BasicCoreModule(kName, carrier, session, baseDirectory, extraPath) {
  params_.effectiveTargetBandwidth = 10000.0;
  ModuleParamFactory f = paramFactory();
  const auto model = onChange(&PidAdvisor::onModelParamChange);

  input_ = declare<std::int64_t>(f, "tf/input", bindTo(params_.input), model, range(0, 4));
  output_ = declare<std::int64_t>(f, "tf/output", bindTo(params_.output), model, range(0, 4));
  closedLoop_ = declare<std::int64_t>(f, "tf/closedloop", bindTo(params_.closedLoop), model, range(0, 1));
  pidType_ = declare<std::string>(f, "pid/type", bindTo(params_.pidType), onChange(&PidAdvisor::onPidTypeChange));
  p_ = declare<double>(f, "pid/p", bindTo(params_.p), onChange(&PidAdvisor::onPChange));
  i_ = declare<double>(f, "pid/i", bindTo(params_.i), onChange(&PidAdvisor::onIChange));
  d_ = declare<double>(f, "pid/d", bindTo(params_.d), onChange(&PidAdvisor::onDChange));
  dLimit_ = declare<double>(f, "pid/dlimittimeconstant", bindTo(params_.dLimitTimeConstant),
                            onChange(&PidAdvisor::onDLimitChange), range(0.0, DBL_MAX));
  rate_ = declare<double>(f, "pid/rate", bindTo(params_.rate), model, range(0.0, 1e9));
  mode_ = declare<std::int64_t>(f, "pid/mode", bindTo(params_.mode), model, range(1, 15));
  targetBandwidth_ = declare<double>(f, "pid/targetbw", bindTo(params_.targetBandwidth), model, range(0.0, 1e9));
  autoBandwidth_ = declare<std::int64_t>(f, "pid/autobw", bindTo(params_.autoBandwidth), model, range(0, 1));
  autoLimit_ = declare<std::int64_t>(f, "pid/autolimit", bindTo(params_.autoLimit), model, range(0, 1));
  demodTimeConstant_ =
      declare<double>(f, "demod/timeconstant", bindTo(params_.demodTimeConstant), model, range(0.0, 1e6));
  demodOrder_ = declare<std::int64_t>(f, "demod/order", bindTo(params_.demodOrder), model, range(0, 8));
  demodHarmonic_ = declare<std::int64_t>(f, "demod/harmonic", bindTo(params_.demodHarmonic), model, range(1, 1023));
  dutSource_ = declare<std::int64_t>(f, "dut/source", bindTo(params_.dutSource), model, range(0, 6));
  dutDelay_ = declare<double>(f, "dut/delay", bindTo(params_.dutDelay), model, range(0.0, 1e6));
  dutGain_ = declare<double>(f, "dut/gain", bindTo(params_.dutGain), model);
  dutBandwidth_ = declare<double>(f, "dut/bw", bindTo(params_.dutBandwidth), model);
  dutCenterFrequency_ = declare<double>(f, "dut/fcenter", bindTo(params_.dutCenterFrequency), model);
  dutDamping_ = declare<double>(f, "dut/damping", bindTo(params_.dutDamping), model);
  dutQ_ = declare<double>(f, "dut/q", bindTo(params_.dutQ), model);
  freqStart_ = declare<double>(f, "display/freqstart", bindTo(params_.freqStart), range(1e-15, 1e15));
  freqStop_ = declare<double>(f, "display/freqstop", bindTo(params_.freqStop), range(1e-15, 1e15));
  timeStart_ = declare<double>(f, "display/timestart", bindTo(params_.timeStart), range(0.0, 1e15));
  timeStop_ = declare<double>(f, "display/timestop", bindTo(params_.timeStop), range(0.0, 1e15));
  bw_ = declare<double>(f, "bw", readOnly);
  targetFail_ = declare<std::int64_t>(f, "targetfail", readOnly);
  bode_ = declare<CoreAdvisorWave>(f, "bode", readOnly);
  impulse_ = declare<CoreAdvisorWave>(f, "impulse", readOnly);
  step_ = declare<CoreAdvisorWave>(f, "step", readOnly);
  pm_ = declare<double>(f, "pm", readOnly);
  pmFrequency_ = declare<double>(f, "pmfreq", readOnly);
  stable_ = declare<std::int64_t>(f, "stable", readOnly);
  auto_ = declare<std::int64_t>(f, "auto", byDefault(1), range(0, 1));
  calculate_ = declare<std::int64_t>(f, "calculate", range(0, 1));
  tune_ = declare<std::int64_t>(f, "tune", range(0, 1));
  device_ = declare<std::string>(f, "device", onChange(&PidAdvisor::onDeviceChange));
  index_ = declare<std::int64_t>(f, "index", onChange(&PidAdvisor::onDeviceOrIndexChange), range(0, 4));
  progressParam_ = declare<double>(f, "progress", readOnly);
  advancedMode_ = declare<std::int64_t>(f, "advancedmode", bindTo(params_.advancedMode), range(0, 1));
  responseCommand_ = declare<std::int64_t>(f, "response", range(0, 1));
  toDeviceCommand_ = declare<std::int64_t>(f, "todevice", range(0, 1));
  tunerMode_ = declare<std::int64_t>(f, "tuner/mode", bindTo(params_.tunerMode), range(0, 15));
  tunerAverageTime_ = declare<double>(f, "tuner/averagetime", bindTo(params_.tunerAverageTime), range(0.0, 3600.0));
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
      const bool g = params_.pidInput != kDemodulatorPhaseInput || params_.pidOutput != kPllOutput;
      const bool a = session().getInt(devicePath("/$device$/plls/$pll$/autotimeconstant")) != 0;
      changed = a == params_.pllAutoTimeConstant ? g : true;
      params_.pidInput = kDemodulatorPhaseInput;
      params_.pidOutput = kPllOutput;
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
    const auto outputKind = static_cast<PidOutputKind>(deviceModel_.outputKinds[params_.pidOutput]);
    if (outputKind == PidOutputKind::oscillatorPhase && params_.pidInput == kDemodulatorPhaseInput) {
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
      if (std::exchange(resetResponse_, false)) commandsTaken_.endCommand(*responseCommand_);
      if (std::exchange(resetCalculate_, false)) commandsTaken_.endCommand(*calculate_);
      action_ = Action::idle;
      break;
    case Action::failed:
      commandsTaken_.endCommand(*responseCommand_);
      commandsTaken_.endCommand(*calculate_);
      commandsTaken_.endCommand(*tune_);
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
  commandsTaken_.take({calculate_.get(), responseCommand_.get(), tune_.get()});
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
    if (static_cast<DutSource>(dutSource_->get()) == DutSource::internalPll) {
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
