// One compensation step: the load-value check, the sweeps of every condition the step
// measures, the instrument preparation per condition and the settings guard between steps.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "foundation/exceptions.hpp"
#include "foundation/float_constants.hpp"
#include "foundation/logging.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/time_utils.hpp"
#include "modules/impedance/module/impedance_guards.hpp"
#include "modules/impedance/module/impedance_internal.hpp"
#include "modules/impedance/module/step_checks.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "nodes/vq_data.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

// (g + 0i) / (x + iy), pivoted on the larger part so that it cannot overflow.
std::complex<double> divideReal(double g, double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return {kNaN, kNaN};
  if (x == 0.0 && y == 0.0) return {g / x, 0.0 / x};
  if (std::abs(x) >= std::abs(y)) {
    const double ratio = y / x;
    const double denominator = x + y * ratio;
    if (denominator == 0.0 || std::isnan(denominator)) return {kNaN, kNaN};
    return {g / denominator, -g * ratio / denominator};
  }
  const double ratio = x / y;
  const double denominator = x * ratio + y;
  if (denominator == 0.0 || std::isnan(denominator)) return {kNaN, kNaN};
  return {g * ratio / denominator, -g / denominator};
}

// The last sweeper wave of a node in the sweeper's result.
const CoreSweeperWave& sweptWave(const CoreNodeTree& tree, const std::string& node) {
  const auto found = tree.find(node);
  const auto* series = found == tree.end() ? nullptr : dynamic_cast<const vqData<CoreSweeperWave>*>(found->second.get());
  if (series == nullptr || series->chunks().empty() || series->chunks().back()->data.empty()) {
    ORVANE_THROW(VQException("The sweep delivered no values for " + node + "."));
  }
  return series->chunks().back()->data.front();
}

template <class Map>
const typename Map::mapped_type& signal(const Map& signals, const std::string& name, std::size_t points) {
  const auto found = signals.find(name);
  if (found == signals.end() || found->second.size() < points) {
    ORVANE_THROW(VQException("The sweep delivered fewer values of " + name + " than the trace holds."));
  }
  return found->second;
}

struct WatchedSetting {
  const char* node;
  const char* message;
};

constexpr std::array<WatchedSetting, 9> kWatched{{
    {"/imps/0/mode", "\nPlease do not change 2T/4T mode during compensation."},
    {"/imps/0/auto/inputrange", "\nPlease do not enable or disable autoranging during compensation."},
    {"/system/impedance/calib/cablelength", "\nPlease do not change the cable length during compensation."},
    {"/imps/0/calib/internal/enable", "\nPlease do not enable or disable internal calibration during compensation."},
    {"/imps/0/calib/user/enable", "\nPlease do not enable or disable user compensation during compensation."},
    {"/imps/0/voltage/invert", "\nPlease do not enable or disable voltage invert during compensation."},
    {"/imps/0/current/invert", "\nPlease do not enable or disable current invert during compensation."},
    {"/imps/0/voltage/inputselect", "\nPlease do not change the voltage input during compensation."},
    {"/imps/0/current/inputselect", "\nPlease do not change the current input during compensation."},
}};

}  // namespace

bool ImpedanceModule::checkLoadValues() {
  LoadCheckInput input;
  input.effectiveMode = effectiveMode_;
  input.highImpedance = highImpedance_;
  input.currentInputIsAux = currentInputIsAux_;
  for (std::size_t i = 0; i < 4; ++i) input.loads[i] = {loadRParams_[i]->get(), loadCParams_[i]->get()};
  const std::vector<std::string> problems = orvane::checkLoadValues(input);
  for (const std::string& text : problems) {
    addMessage(0, text);
    ORVANE_LOG(status) << htmlEntitiesToPlainText(text);
  }
  return problems.empty();
}

const CompensationTable& ImpedanceModule::conditionTable() const {
  if (highImpedance_ && hasLoadBit(effectiveMode_) && !currentInputIsAux_) return highImpedanceRanges_;
  if (effectiveMode_ == CALIB_MODE_INTERNAL) return internalRanges_;
  return userRanges_;
}

std::pair<double, double> ImpedanceModule::referenceOf(std::int64_t step) const {
  if (step == 2 || step == 3) return loads_[static_cast<std::size_t>(step)];
  if (step == 0) return effectiveMode_ == CALIB_MODE_LLL ? loads_[0] : std::pair<double, double>{0.0, 0.0};
  if (step == 1) {
    if (effectiveMode_ == CALIB_MODE_LLL) return loads_[1];
    if (effectiveMode_ == CALIB_MODE_INTERNAL) return {openModel_.r, openModel_.cb + openModel_.cf};
    return {1e18, 0.0};
  }
  return {0.0, 0.0};
}

void ImpedanceModule::reportRestoreFailure(const std::string& text) {
  addMessage(1, text);
}

bool ImpedanceModule::runCalibrationStep(std::int64_t s) {
  try {
    if (statusBits_ != 0) {
      checkSettings(true);
    } else {
      takeSettingsSnapshot();
    }
    progress_ = 0;
    progressParam_->set(0.0);
    const std::string name = impedanceStep2String(static_cast<std::uint32_t>(effectiveMode_), static_cast<std::uint32_t>(s));
    ORVANE_LOG(status) << "Started calibration step " << name << ".";
    addMessage(0, "Started calibration step " + name + ".");
    publishedProgress_ = 0;
    publishMessage(true);
    measureSteps(s);
    if (checkSettings(false)) return false;
    ORVANE_LOG(status) << "Calibration step " << name << " successfully finished.";
    addMessage(0, "Calibration step " + name + " successfully finished.");
    return true;
  } catch (const VQInterruptException&) {
    ORVANE_LOG(debug) << "Impedance module: Calibration interrupted.";
    addMessage(0, "Calibration interrupted.");
  } catch (const VQException& e) {
    const std::string text = std::string("Calibration failed. ") + e.what();
    ORVANE_LOG(error) << htmlEntitiesToPlainText(text);
    addMessage(2, text);
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Impedance module: Calibration failed. " << e.what();
    addMessage(2, "Calibration failed.");
  }
  return false;
}

void ImpedanceModule::measureSteps(std::int64_t s) {
  ClientSession& io = session();
  const CompensationTable& table = conditionTable();
  const bool twoTerminalRead = io.getInt(path("/imps/0/mode")) == 1;
  if (sweeper_->isStopped()) sweeper_->start();
  configureSweeper();

  const bool internal = effectiveMode_ == CALIB_MODE_INTERNAL;
  const bool single = effectiveMode_ == CALIB_MODE_LLL || currentInputIsAux_;
  std::uint64_t total = 0;
  if (single) {
    total = 1;
  } else {
    for (const CompensationRange& range : table) total += isMeasuredInStep(range, s, false) ? 1 : 0;
  }
  if (internal && deviceFamily_ == DeviceFamily::PZ) {
    for (const CompensationRange& range : table) total += isMeasuredInStep(range, s, true) ? 1 : 0;
  }
  // The internal calibration measures its four-terminal pass in four-terminal mode, so it
  // stores four-terminal lists whatever mode the instrument was in.
  const bool fourTerminalFlag = internal ? false : twoTerminalRead;
  if (internal) io.setInt(path("/imps/0/mode"), 0);

  const GuardFailureReport report = [this](const std::string& text) { reportRestoreFailure(text); };
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CompensationRange& range = table[i];
    if (!isMeasuredInStep(range, s, false)) continue;
    if (s == 1 && hasOpenBit(effectiveMode_)) {
      OpenFreqLimitsGuard guard(device_, io, report);
      measureCalibrationTrace(s, i, range, fourTerminalFlag, done, total);
    } else if (deviceFamily_ == DeviceFamily::PZ && (s == 2 || s == 3) && hasLoadBit(effectiveMode_) &&
               !currentInputIsAux_) {
      AutoRangeGuard guard(device_, io, report);
      measureCalibrationTrace(s, i, range, fourTerminalFlag, done, total);
    } else {
      measureCalibrationTrace(s, i, range, fourTerminalFlag, done, total);
      if (single && s == 2) break;
    }
  }
  if (internal && deviceFamily_ == DeviceFamily::PZ) {
    VoltageInputGuard voltageInput(deviceFamily_, device_, io, report);
    ImpedanceModeGuard twoTerminalMode(device_, io, report);
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (isMeasuredInStep(table[i], s, true)) measureCalibrationTrace(s, i, table[i], true, done, total);
    }
  }
}

void ImpedanceModule::configureSweeper() {
  const bool high = precision_ == 1;
  BasicCoreModule& sw = *sweeper_;
  sw.set("sweep/device", device_);
  sw.set("sweep/gridnode", std::string("oscs/0/freq"));
  sw.set("sweep/start", sweepStart_);
  sw.set("sweep/stop", sweepStop_);
  sw.set("sweep/samplecount", sampleCount_);
  sw.set("sweep/loopcount", std::int64_t{1});
  sw.set("sweep/xmapping", std::int64_t{1});
  sw.set("sweep/scan", std::int64_t{0});
  sw.set("sweep/bandwidth", 0.0);
  sw.set("sweep/maxbandwidth", high ? 2.0 : 10.0);
  sw.set("sweep/bandwidthoverlap", std::int64_t{1});
  sw.set("sweep/omegasuppression", high ? 200.0 : 160.0);
  sw.set("sweep/settling/time", 0.001);
  sw.set("sweep/settling/inaccuracy", high ? 4.5e-6 : 4.5e-5);
  sw.set("sweep/averaging/tc", high ? 50.0 : 20.0);
  sw.set("sweep/averaging/sample", std::int64_t{20});
  sw.set("sweep/averaging/time", high ? 0.5 : 0.1);
  // Subscriptions stay between steps; only a change of device or demodulators changes them.
  const std::vector<std::string> nodes{path("/imps/0/sample"), path("/demods/" + std::to_string(voltageDemod_) + "/sample"),
                                       path("/demods/" + std::to_string(currentDemod_) + "/sample")};
  if (nodes == sweeperNodes_) return;
  for (const std::string& node : sweeperNodes_) {
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) sw.unsubscribe(node);
  }
  sweeperNodes_.clear();
  for (const std::string& node : nodes) {
    sw.subscribe(node);
    sweeperNodes_.push_back(node);
  }
}

// The values of one calibration sweep that a trace keeps, each at least as long as the sweep;
// they live in the sweeper's result tree.
struct ImpedanceModule::SweptSignals {
  const std::vector<double>& realz;
  const std::vector<double>& imagz;
  const std::vector<double>& grid;
  const std::vector<std::int64_t>& flags;
  const std::vector<double>& vx;  // voltage demodulator
  const std::vector<double>& vy;
  const std::vector<double>& cx;  // current demodulator
  const std::vector<double>& cy;
};

void ImpedanceModule::measureCalibrationTrace(std::int64_t s, std::size_t traceIndex, const CompensationRange& range,
                                              bool twoTerminal, std::uint64_t& doneCounter, std::uint64_t total) {
  const std::pair<double, double> reference = referenceOf(s);
  const double amplitude = prepareRange(range, reference.first);
  runCalibrationSweep(doneCounter, total);
  CoreNodeTree tree;
  sweeper_->read(tree);
  const SweptSignals swept = sweptSignals(tree);
  const double gain =
      static_cast<double>(range.currentGain * range.voltageGain) * (currentInvert_ ? -1.0 : 1.0) * amplitude;
  storeCalibrationTrace(s, traceIndex, twoTerminal, reference, gain, swept);
  checkCalibrationTrace(twoTerminal, reference, swept);
}

void ImpedanceModule::runCalibrationSweep(std::uint64_t& doneCounter, std::uint64_t total) {
  // The instrument settles on its new ranges before the sweep; a request ends the wait.
  const auto interruptibleSleep = [this](std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      if (requestPending) ORVANE_THROW(VQInterruptException("Calibration interrupted."));
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
    }
  };
  interruptibleSleep(std::chrono::milliseconds(500));
  sweeper_->execute();
  const double done = static_cast<double>(doneCounter++);
  const double count = static_cast<double>(std::max<std::uint64_t>(total, 1));
  // A sweep takes per point at most its settling and averaging several times over and the
  // round trips of the set; one far beyond that has stopped for good.
  const double perPoint = 4 * ((precision_ == 1 ? 0.5 : 0.1) + 0.001) + 1.0;
  const double limitSeconds = 10 + perPoint * static_cast<double>(sampleCount_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(limitSeconds * 1000));
  double lastPublished = 0;
  std::uint64_t polls = 0;
  // The end of the sweep is looked for every 10 ms, so a step waits no longer than its
  // sweeps; progress is taken every 100 ms.
  auto nextProgress = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (!sweeper_->finished()) {
    if (requestPending) ORVANE_THROW(VQInterruptException("Calibration interrupted."));
    if (sweeper_->hasThrown()) ORVANE_THROW(VQException("The sweeper has stopped with an error."));
    if (std::chrono::steady_clock::now() > deadline) {
      ORVANE_THROW(VQException(fmt::format("The sweep did not finish within {:.0f} s.", limitSeconds)));
    }
    interruptibleSleep(std::chrono::milliseconds(10));
    if (std::chrono::steady_clock::now() < nextProgress) continue;
    nextProgress += std::chrono::milliseconds(100);
    const double p = sweeper_->progress();
    const double overall = p / count + done / count;
    progress_ = overall;
    if (polls % 128 == 0) {
      ORVANE_LOG(debug) << fmt::format("Calibration progress {:.0f}% ({:.0f}%)", overall * 100, p * 100);
    }
    ++polls;
    if (overall - lastPublished > 0.01) {
      progressParam_->set(overall);
      publishedProgress_ = overall;
      publishMessage(true);
      lastPublished = overall;
    }
  }

  // The sweep is complete, whatever the last progress sample said.
  progress_ = (done + 1) / count;
}

ImpedanceModule::SweptSignals ImpedanceModule::sweptSignals(const CoreNodeTree& tree) const {
  const CoreSweeperWave& zWave = sweptWave(tree, path("/imps/0/sample"));
  const CoreSweeperWave& vWave = sweptWave(tree, path("/demods/" + std::to_string(voltageDemod_) + "/sample"));
  const CoreSweeperWave& cWave = sweptWave(tree, path("/demods/" + std::to_string(currentDemod_) + "/sample"));
  const auto n = static_cast<std::size_t>(sampleCount_);
  return SweptSignals{signal(zWave.signals, "realz", n),
                      signal(zWave.signals, "imagz", n),
                      signal(zWave.signals, "grid", n),
                      signal(zWave.integerSignals, "flags", n),
                      signal(vWave.signals, "x", n),
                      signal(vWave.signals, "y", n),
                      signal(cWave.signals, "x", n),
                      signal(cWave.signals, "y", n)};
}

// The step's lists of the trace from the sweep: the impedance, and for the four-terminal short
// and load also the common mode and the current, as measured against `reference` (R, X).
void ImpedanceModule::storeCalibrationTrace(std::int64_t s, std::size_t traceIndex, bool twoTerminal,
                                            std::pair<double, double> reference, double gain,
                                            const SweptSignals& swept) {
  std::lock_guard lock(moduleMutex);
  if (traceIndex >= calib_.traces.size()) {
    ORVANE_THROW(VQException("The compensation holds no trace for condition " + std::to_string(traceIndex) + "."));
  }
  CalibTrace& trace = calib_.traces[traceIndex];
  const std::size_t length = trace.stepValues[CALIB_LIST_SHORT].size();
  if (length > static_cast<std::size_t>(sampleCount_)) {
    ORVANE_THROW(VQException("The sweep delivered fewer points than the trace holds."));
  }
  const auto fill = [&](std::size_t list, auto value) {
    ComplexList& values = trace.stepValues[list];
    for (std::size_t j = 0; j < values.size(); ++j) values[j] = value(j);
  };
  const auto z = [&](std::size_t j) { return std::complex<double>(swept.realz[j], swept.imagz[j]); };
  const auto current = [&](std::size_t j) { return divideReal(gain, swept.cx[j], swept.cy[j]); };
  const bool internal2T = twoTerminal && effectiveMode_ == CALIB_MODE_INTERNAL;
  trace.frequency.assign(swept.grid.begin(), swept.grid.begin() + static_cast<std::ptrdiff_t>(length));
  if (s == 0) {
    if (internal2T) {
      fill(CALIB_LIST_SHORT_2T, z);
      trace.short2TRL = reference;
    } else {
      fill(CALIB_LIST_SHORT, z);
      const double sign = voltageInvert_ ? -1.0 : 1.0;
      fill(CALIB_LIST_COMMON_MODE,
           [&](std::size_t j) { return std::complex<double>(sign * swept.vx[j], sign * swept.vy[j]); });
      fill(CALIB_LIST_SHORT_2T, current);
      trace.shortRL = trace.short2TRL = reference;
    }
  } else if (s == 1) {
    if (!internal2T) {
      fill(CALIB_LIST_OPEN, z);
      trace.openRC = reference;
    }
  } else if (s == 2 || s == 3) {
    if (internal2T) {
      fill(CALIB_LIST_LOAD_2T, z);
      trace.load2TRC = reference;
    } else {
      fill(CALIB_LIST_LOAD, z);
      fill(CALIB_LIST_LOAD_2T, current);
      trace.loadRC = trace.load2TRC = reference;
    }
  }
}

// Reports what the trace's check finds and refuses a trace it rejects.
void ImpedanceModule::checkCalibrationTrace(bool twoTerminal, std::pair<double, double> reference,
                                            const SweptSignals& swept) {
  TraceCheckContext context;
  context.effectiveMode = effectiveMode_;
  context.step = step_;
  context.twoTerminal = twoTerminal;
  context.checkTolerance = validation_ && !currentInputIsAux_ && !voltageInputIsAux_;
  context.lastInputRange = lastInputRange_;
  context.lastVoltageRange = lastVoltageRange_;
  const TraceCheckResult check =
      validateTrace(swept.grid, swept.realz, swept.imagz, reference, swept.flags, context);
  if (!check.message.empty()) {
    addMessage(0, check.message);
    ORVANE_LOG(status) << htmlEntitiesToPlainText(check.message);
  }
  if (check.rejection) ORVANE_THROW(VQException(*check.rejection));
}

double ImpedanceModule::prepareRange(const CompensationRange& range, double x) {
  ClientSession& io = session();
  PlaceholderFormatter formatter("device", device_);
  formatter.add("sigout", std::to_string(outputIndex_));
  formatter.add("amplitude", std::to_string(amplitudeIndex_));
  const std::string amplitudeNode = formatter.format("/$device$/sigouts/$sigout$/amplitudes/$amplitude$");
  double amplitude = io.getDouble(amplitudeNode);
  if (effectiveMode_ == CALIB_MODE_INTERNAL) amplitude = 0.3;
  const double current = range.currentRange;
  const double voltage = range.voltageRange;
  const bool internal = effectiveMode_ == CALIB_MODE_INTERNAL;
  if (deviceFamily_ == DeviceFamily::VRN) {
    const auto setGain = [&](const std::string& node, std::int64_t value) {
      if (io.getInt(node) == value) return;
      io.setInt(node, value);
      sleepMilliseconds(500);
    };
    setGain(path("/zctrls/0/tamp/0/currentgain"), range.currentGain);
    setGain(path("/zctrls/0/tamp/0/voltagegain"), range.voltageGain);
    const double offset = io.getDouble(path("/zctrls/0/tamp/0/offset"));
    if (std::abs(offset - range.taOffset) > 1e-7) {
      io.setDouble(path("/zctrls/0/tamp/0/offset"), range.taOffset);
      ORVANE_LOG(status) << "Changed TA offset from " << offset << " to " << range.taOffset;
      sleepMilliseconds(500);
    }
    io.setDouble(path("/sigins/0/range"), range.inputRange);
    io.setDouble(path("/sigins/1/range"), voltage);
    lastInputRange_ = range.inputRange;
    lastVoltageRange_ = range.voltageRange;
    if (internal) {
      ORVANE_LOG(status) << "Current input range set to " << range.inputRange << ", voltage input range set to "
                         << range.voltageRange << ".";
    }
    const double resistance = x + 50;
    amplitude = std::min(amplitude, current * 0.5 * resistance);
    if (x != 0.0) amplitude = std::min(amplitude, voltage * 0.5 * resistance / x);
    io.setDouble(amplitudeNode, amplitude);
  } else if (deviceFamily_ == DeviceFamily::PZ) {
    io.setDouble(path("/currins/0/range"), current);
    io.setDouble(path("/sigins/0/range"), voltage);
    lastInputRange_ = range.inputRange;
    lastVoltageRange_ = range.voltageRange;
    if (internal) {
      ORVANE_LOG(status) << "Current input range set to " << range.currentRange << ", voltage input range set to "
                         << range.voltageRange << ".";
    }
    const double resistance = x + 100;
    amplitude = std::min(amplitude, current * 0.9 * resistance);
    if (x != 0.0) amplitude = std::min(amplitude, voltage * 0.9 * resistance / x);
    io.setDouble(amplitudeNode, amplitude);
    io.setDouble(formatter.format("/$device$/sigouts/$sigout$/range"), amplitude / 0.9);
  } else if (deviceFamily_ == DeviceFamily::KEX) {
    ORVANE_LOG(warning) << "Impedance Analyzer not implemented for KEX device family.";
  } else {
    ORVANE_LOG(error) << "Illegal device type.";
  }
  return amplitude;
}

void ImpedanceModule::takeSettingsSnapshot() {
  auto snapshot = std::make_unique<SettingsSnapshot>();
  ClientSession& io = session();
  for (std::size_t i = 0; i < kWatched.size(); ++i) snapshot->values[i] = io.getInt(path(kWatched[i].node));
  snapshot_ = std::move(snapshot);
  voltageInputSelect_ = snapshot_->values[7];
  currentInputSelect_ = snapshot_->values[8];
  updateAuxInputFlags();
}

bool ImpedanceModule::checkSettings(bool restore) {
  if (!snapshot_) return false;
  ClientSession& io = session();
  std::string changes;
  for (std::size_t i = 0; i < kWatched.size(); ++i) {
    const std::int64_t now = io.getInt(path(kWatched[i].node));
    std::int64_t remembered = snapshot_->values[i];
    bool changed = now != remembered;
    // The inverts go back to what the compensation started with.
    if (i == 5) remembered = voltageInvert_ ? 1 : 0;
    if (i == 6) remembered = currentInvert_ ? 1 : 0;
    if (i == 5 || i == 6) changed = (now != 0) != (snapshot_->values[i] != 0);
    if (!changed) continue;
    changes += kWatched[i].message;
    if (restore) io.setInt(path(kWatched[i].node), remembered);
  }
  if (changes.empty()) return false;
  if (restore) {
    const std::string text = "Reseted following parameters as they were changed between compensation steps:" + changes;
    addMessage(0, text);
    ORVANE_LOG(status) << text;
    return false;
  }
  // Warnings of settings that could not be restored stay: the instrument is still changed.
  std::erase_if(messages_, [](const ModuleMessage& m) { return m.code != 1; });
  const std::string text = "Calibration data were invalidated as some settings changed during compensation." + changes;
  addMessage(0, text);
  ORVANE_LOG(status) << text;
  statusBits_ = 0;
  return true;
}

}  // namespace orvane
