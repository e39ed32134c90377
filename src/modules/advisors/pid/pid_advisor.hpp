#pragma once

// The "pidAdvisor" module: models one PID (or PLL) controller of an instrument in its loop,
// publishes the predicted Bode data, step response, bandwidth, phase margin and stability,
// advises gains by fitting the model to a target response, tunes gains on the running
// instrument, and writes the settings to the instrument.

#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/shared_maker.hpp"
#include "modules/advisors/pid/pid_loop_model.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/settings_taken.hpp"

namespace orvane {

// A client sets "device" and "index", adjusts the model parameters and sets "calculate"
// (advice), "response", "tune" or "todevice" to 1; with "auto" 1 every model change
// recomputes the response by itself. Commands return to 0 when their results are published
// or their action failed; "tune" repeats while it stays 1. A command the client sets while an
// action is under way is its new request: the end of that action does not set it back, and the
// next pass carries it out.
//
// A caller must know: any parameter set from outside interrupts a running advice, response or
// tuning within one cost evaluation; an interrupted or failed tuning writes the gains the
// instrument had before it back.
class PidAdvisor final : public BasicCoreModule, public SharedMaker<PidAdvisor> {
 public:
  static constexpr const char* kName = "pidAdvisor";

  PidAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
             const std::string& extraPath);
  ~PidAdvisor() override;

 private:
  // The steps of the run pass.
  enum class Action : int {
    idle = 0,
    tuning = 1,
    advice = 2,
    responseOnRequest = 3,
    responseOnChange = 4,
    resultsReady = 5,
    toDevice = 6,
    failed = 7,
  };

  void onStart() override;
  void run() override;
  double doProgress() override { return progress_.load(); }
  void resetState() override { parameterChanged_ = true; }

  // Change actions of the parameters.
  void onModelParamChange();
  void onPChange();
  void onIChange();
  void onDChange();
  void onDLimitChange();
  void onPidTypeChange();
  void onDeviceChange();
  void onDeviceOrIndexChange();

  // Idle only, on the worker thread after the queued sets were applied: chooses the next action
  // from the commands ("tune" first, then "calculate", "response", "todevice") and, with "auto"
  // 1, from a model change; false when there is nothing to do.
  bool takeCommand();

  // Work of the actions; each logs its own failure and answers whether it succeeded.
  bool advise();
  bool tune();
  bool calculateResponse();
  bool toDevice();

  // The device model, selected from the instrument's type on first use after a change of
  // "device" or "pid/type".
  const PidDeviceModel& updateDeviceModel();
  void updateDisplayGrids(double loopDelay, double totalTimeConstant);
  void publishResults();
  void setProgress(double value);
  std::string devicePath(const std::string& templateText) const;

  // ---- Parameters
  std::shared_ptr<ModuleParamInt> input_, output_, closedLoop_, mode_, autoBandwidth_, autoLimit_, demodOrder_,
      demodHarmonic_, dutSource_, targetFail_, stable_, auto_, calculate_, tune_, index_, advancedMode_, responseCommand_,
      toDeviceCommand_, tunerMode_;
  std::shared_ptr<ModuleParamString> pidType_, device_;
  std::shared_ptr<ModuleParamDouble> p_, i_, d_, dLimit_, rate_, targetBandwidth_, demodTimeConstant_, dutDelay_,
      dutGain_, dutBandwidth_, dutCenterFrequency_, dutDamping_, dutQ_, freqStart_, freqStop_, timeStart_, timeStop_,
      bw_, pm_, pmFrequency_, progressParam_, tunerAverageTime_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> bode_, impulse_, step_;

  // ---- State of the worker thread
  PidModelParams params_;
  PidDeviceModel deviceModel_;
  std::string deviceType_;  // cached type of "device"; empty until read
  Action action_ = Action::idle;
  bool parameterChanged_ = false;
  // The last response calculation ended on an interrupt rather than a failure.
  bool responseInterrupted_ = false;
  bool resetCalculate_ = false;
  bool resetResponse_ = false;
  // The commands as the action under way found them. An advice's response runs in the pass after
  // the advice, behind the sets the client queued meanwhile, so its end can come after a command
  // the client set anew.
  SettingsTaken commandsTaken_;
  std::atomic<double> progress_{0.0};

  // Results of the last response calculation, published together in the results step.
  struct Response {
    double bandwidth = 0.0;             // closed loop, Hz
    double phaseMargin = 0.0;           // degrees
    double phaseMarginFrequency = 0.0;  // Hz
    // The phase margin meets the advisor's threshold, and the closed loop has every pole in the
    // left half-plane and a step response that does not grow.
    bool stable = false;
    // The bandwidth is below the target or not known, or the closed loop is not stable.
    bool targetFail = false;
    std::vector<double> frequencies;
    std::vector<double> times;
    std::vector<std::complex<double>> bode;
    std::vector<std::pair<double, double>> step;
  };
  Response response_;
};

}  // namespace orvane
