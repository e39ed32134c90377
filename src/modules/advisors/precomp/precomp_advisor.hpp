#pragma once

// The "precompensationAdvisor" module: lets a user try the real-time precompensation filters
// of an AWG output (eight exponential filters, a high-pass compensation, a bounce filter and a
// 40-coefficient FIR filter) on a step, an impulse, a waveform of the instrument's AWG or a
// vector of their own, before enabling them on the instrument.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/shared_maker.hpp"
#include "modules/advisors/precomp/awg_descriptors.hpp"
#include "modules/advisors/precomp/precomp_filter_model.hpp"
#include "modules/framework/basic_core_module.hpp"

namespace orvane {

class CoreNodeTree;

// Publishes three waves: "wave/output/initialwave" (the input), "wave/output/forwardwave"
// (what the AWG outputs with the chosen filters) and "wave/output/backwardwave" (the
// signal-path response these settings compensate). Every filter setting is snapped to the
// nearest value the hardware realises, and "latency/value" reports the delay of the enabled
// filters.
//
// A caller must know: the module works from its first pass, without "execute". It talks to
// the instrument named by "device" only to learn its sample clock and to read AWG waveforms;
// with "device" empty it reads nothing. Outside input that fails a check (descriptors,
// waveform words, a sampling frequency of 0 or below) is logged or reported in
// "wave/input/statusstring" and the previous input wave stays. Settings are applied (snapped,
// checked) at once; the waves they call for are computed afterwards on the worker, between
// requests: until they are published, reads answer with the last complete waves, and any set
// or stop interrupts the computation, which then starts over on the newest settings. The waves
// of one computation are published together, with the length and the "OK" of a resampled
// vector: one read never mixes them with another's.
class PrecompAdvisor final : public BasicCoreModule, public SharedMaker<PrecompAdvisor> {
 public:
  static constexpr const char* kName = "precompensationAdvisor";

  PrecompAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                 const std::string& extraPath);
  ~PrecompAdvisor() override;

 private:
  void onStart() override;
  void run() override;
  double doProgress() override { return 0.5; }

  // ---- Change callbacks
  void onFilterEnableChange();
  void onExponentialChange();
  void onHighpassTimeconstantChange();
  void onBounceChange();
  void onFirCoefficientsChange();
  void onInputChange();
  void onAwgIndexChange();
  void onWaveIndexChange();
  void onLatencyEnableChange();
  void onSamplingFreqChange();
  void onDeviceChange();

  // A curve of samples `x` at times `grid`.
  struct Curve {
    std::vector<double> grid;
    std::vector<double> x;
  };

  // ---- Input waves
  void clampWaveLength();
  Curve makeStepWave() const;
  Curve makeImpulseWave() const;
  // Why the manual vector cannot be resampled (the status text), or empty when it can; limits
  // the length as a refusal does.
  std::string resamplingRefusal();
  Curve resampleInputVector(const std::atomic<bool>& interrupt) const;
  void requestDescriptors();
  void loadWaveDescriptors(const CoreNodeTree& tree);
  void loadAwgWave(const precomp::AwgFrameFormat& format);
  // The input wave the source calls for, or none when the current one stays.
  std::optional<Curve> makeInputWave(const std::atomic<bool>& interrupt);

  // ---- The model on the current settings
  precomp::FilterSettings settings() const;
  void updateLatency();
  // Computes and publishes what the settings applied so far call for: the input wave, the two
  // chains over it, the forward wave's time axis. Runs on the worker between requests; a
  // raised `requestPending` ends it with nothing published, and what it owed stays due. The
  // waves of one result are published together, with the length and status of a resampled
  // vector.
  void calculate();
  // The forward wave of samples `x` on `grid`, shifted by the latency when it is simulated.
  CoreAdvisorWave forwardWaveOf(const std::vector<double>& grid, std::vector<double> x) const;

  std::string devicePath(const std::string& tail) const;
  // Runs a subscription or value request; a failure is logged, not raised: a bad device name
  // must not end the module.
  template <class Action>
  void trySession(const char* what, const std::string& path, Action&& action);

  // The values of "wave/input/source".
  enum InputSource : std::int64_t {
    kSourceStep = 0,
    kSourceImpulse = 1,
    kSourceNodes = 2,   // a wave of the device's AWG
    kSourceManual = 3,  // wave/input/inputvector, resampled
  };

  std::array<std::shared_ptr<ModuleParamInt>, precomp::kExponentials> expEnable_;
  std::array<std::shared_ptr<ModuleParamDouble>, precomp::kExponentials> expTimeConstant_, expAmplitude_;
  std::shared_ptr<ModuleParamInt> highpassEnable_, bounceEnable_, firEnable_, length_, source_, awgIndex_, waveIndex_,
      latencyEnable_;
  std::shared_ptr<ModuleParamDouble> highpassTimeConstant_, bounceDelay_, bounceAmplitude_, inputSamplingFreq_,
      inputDelay_, inputGain_, inputOffset_, latencyValue_, samplingFreq_;
  std::shared_ptr<ModuleParamVector<double>> firCoefficients_, inputVector_;
  std::shared_ptr<ModuleParamString> status_, device_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> initialWave_, forwardWave_, backwardWave_;

  // ---- Worker-thread state
  std::vector<double> awgWave_;  // last waveform loaded from the instrument, full scale 1.0
  std::int64_t loadedWaveMarker_ = 0;
  // What `calculate` owes: a new input wave, the chains over the input, the forward wave's
  // time axis (shifted by the latency or not).
  bool inputDue_ = false;
  bool chainsDue_ = false;
  bool forwardAxisDue_ = false;
};

}  // namespace orvane
