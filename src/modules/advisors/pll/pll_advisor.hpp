#pragma once

// The "pllAdvisor" module: advises the gains, demodulator bandwidth and loop rate of an
// instrument's phase-locked loop for a target bandwidth, and reports the closed-loop
// bandwidth, phase margin, stability and frequency response of any set of coefficients.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/shared_maker.hpp"
#include "modules/advisors/pll/pll_gain_search.hpp"
#include "modules/advisors/pll/pll_loop_model.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/settings_taken.hpp"

namespace orvane {

// A client sets "p", "i", "d", "rate", "demodbw" or "order" and reads the results after the
// next publish; setting "calculate" to 1 searches gains for "targetbw" and publishes them.
// The publication of a response leaves the settings as the client made them, but for the
// snapped "rate" (written when the change is detected) and the capped "demodbw"; a setting
// made while a response is computed stands, and the next pass computes for it. The publication
// of a search writes the coefficients it found ("p", "i", "d", "demodbw", "rate"), whatever was
// set meanwhile, and sets "calculate" back to 0; an "order" or "calculate" set while the search
// ran stands, and the next pass computes (or searches, or holds) for it.
// The module works on its parameters only: it reads and writes no instrument node.
//
// A caller must know: a search takes three run steps and a coefficient change two; while
// "calculate" holds a value other than 0 and 1, nothing is computed. An order outside 0..8
// reaching a response computation is logged at error severity and the last results stay. A
// loop that cannot be judged (a response that is not finite, or a closed loop that does not
// fall below -3 dB or below magnitude 1 up to 1 MHz) is published with "stable" 0,
// "targetfail" 1 and "pllbw", "pm" and "pmfreq" NaN, and the reason is logged as a warning.
// A loop whose closed loop has a pole on or outside the unit circle, or whose poles cannot all
// be found, is published with "stable" 0 and "targetfail" 1 whatever its phase margin, its
// figures as computed, and the reason is logged as a warning.
class PllAdvisor final : public BasicCoreModule, public SharedMaker<PllAdvisor> {
 public:
  static constexpr const char* kName = "pllAdvisor";

  PllAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
             const std::string& extraPath);
  ~PllAdvisor() override;

  // The factors between the user's "p", "i", "d" and the internal gains.
  static constexpr double kP = -180.0;
  static constexpr double kI = -180.0 * 7.111111111111111e-8;
  static constexpr double kD = -180.0 * 14062500.0;

  // The rate index t of a requested loop rate: round(log2(1.8e9 / 128 / rate)) limited to
  // 0..7; a rate of 0, below 0 or not a number gives 0.
  static std::uint32_t rateIndexFor(double rate);

 private:
  enum class Stage : int { idle = 0, searchPending = 1, responsePending = 2, publishPending = 3 };

  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }

  void searchGains();
  // False when the model could not be built (an illegal order); the results then stay. A loop
  // whose response is not finite, or whose closed loop does not fall below a level inside the
  // scanned range, is held as not stable without bandwidth or margin (NaN), and says why in
  // the log; one whose closed loop is not proven stable by its poles is held as not stable with
  // its figures, and says why.
  bool computeResponse();
  // Why the held results of a computation cannot be trusted, or null when they can.
  const char* verdictDoubt(const pll::MagnitudeDrop& bandwidth, const pll::PhaseMarginResult& margin) const;
  void detectChange();
  void publish();

  std::shared_ptr<ModuleParamDouble> p_, i_, d_, targetBandwidth_, demodBandwidth_, center_, rate_, pllBandwidth_,
      phaseMargin_, phaseMarginFrequency_, q_;
  std::shared_ptr<ModuleParamInt> order_, calculate_, targetFail_, mode_, stable_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> bode_;

  // ---- Held state, touched only by the worker thread.
  pll::PllSearchState held_;
  double heldTarget_ = 10000.0;  // follows "targetbw" on every set
  double heldCenter_ = 10000000.0;
  double heldQ_ = 1000.0;
  std::int64_t heldMode_ = 0;
  static constexpr double kStabilityMargin = 60.0;
  double resultBandwidth_ = 0.0;
  double resultMargin_ = 0.0;
  double resultMarginFrequency_ = 0.0;
  bool resultStable_ = false;
  // The closed loop has a pole outside the unit circle, or poles that could not all be found.
  bool resultClosedLoopUnstable_ = false;
  // The response under way follows a search that "calculate" 1 asked for.
  bool searchInFlight_ = false;
  // What the computation under way takes from the caller and may write back: "calculate" and
  // "order" for a search, "demodbw" for a response.
  SettingsTaken taken_;
  std::vector<double> bodeGrid_, bodeX_, bodeY_;
  Stage stage_ = Stage::idle;
};

}  // namespace orvane
