#pragma once

// The PID advisor's model of a feedback loop: five transfer-function blocks in a ring (input,
// demodulator, PID, output, device under test) built from a device model and the module's
// parameters, and the paths between two points of the ring.

#include <array>
#include <cstdint>
#include <string>

#include "control/transfer_fn.hpp"
#include "modules/advisors/pid/pid_device_model.hpp"

namespace orvane {

// The bits of "pid/mode" and "tuner/mode": the gains that advice fits and tuning varies. A fit's
// point holds the values of the set bits in this order, lowest bit first.
enum class PidGain : std::int64_t {
  P = 0x1,
  I = 0x2,
  D = 0x4,
  DLimitTimeConstant = 0x8,
};

// Every gain bit of a mode.
inline constexpr std::int64_t kAllPidGains = 0xF;

// Whether the mode value `mode` has the bit of `gain`.
constexpr bool hasGain(std::int64_t mode, PidGain gain) { return (mode & static_cast<std::int64_t>(gain)) != 0; }

// The device under test, as "dut/source" selects its model. Any other value models a unity DUT.
enum class DutSource : std::int64_t {
  constantGain = 0,
  firstOrderLowPass = 1,
  secondOrderLowPass = 2,
  // The frequency of a resonator, through its time constant Q/(π·centre frequency).
  resonatorFrequency = 3,
  // The instrument's own PLL: frequency integrated into phase.
  internalPll = 4,
  voltageControlledOscillator = 5,
  // The amplitude of a resonator, through its time constant Q/(π·centre frequency).
  resonatorAmplitude = 6,
};

// The PID's input selections up to this one are the demodulator's outputs; this last one is
// its phase, which a PLL reads.
inline constexpr std::int64_t kDemodulatorPhaseInput = 3;
// The output selection a PLL drives.
inline constexpr std::int64_t kPllOutput = 0;

// The module's parameters and the instrument values the model reads, copied as one record.
// Units as the module's parameters: Hz, seconds, gains as ratios.
struct PidModelParams {
  std::int64_t input = 1;        // "tf/input": ring point where the modelled path starts
  std::int64_t output = 1;       // "tf/output": ring point where it ends
  std::int64_t closedLoop = 1;   // "tf/closedloop"
  std::string pidType = "pid";   // "pid/type": "pll" in any case models a PLL
  double p = 1.0;
  double i = 100000.0;
  double d = 0.0;
  double dLimitTimeConstant = 0.0;
  double rate = 14060000.0;
  std::int64_t pidInput = 0;     // the PID's input selection on the instrument
  std::int64_t pidOutput = 0;    // the PID's output selection on the instrument
  bool sameChannel = false;      // the PID's output channel equals its input channel
  std::int64_t mode = 3;         // "pid/mode": bits P, I, D, D filter that advice fits
  double targetBandwidth = 10000.0;
  double effectiveTargetBandwidth = 10000.0;  // the target after advice reduced it
  std::int64_t autoBandwidth = 1;
  std::int64_t autoLimit = 1;
  bool startValuesStale = true;
  bool pllAutoTimeConstant = false;
  std::int64_t dutSource = 0;    // "dut/source": a DutSource value
  double dutDelay = 0.0;
  double dutGain = 1.0;
  double dutBandwidth = 1000.0;
  double dutCenterFrequency = 100000.0;
  double dutDamping = 0.707;
  double dutQ = 10.0;
  std::int64_t demodHarmonic = 1;
  double demodTimeConstant = 0.0001;
  std::int64_t demodOrder = 4;
  double minTimeConstant = 1e-8;  // the instrument's shortest demodulator time constant
  double timeStart = 0.0;
  double timeStop = 60.0;
  double freqStart = 0.01;
  double freqStop = 10000.0;
  bool advancedMode = false;
  std::int64_t tunerMode = 3;     // "tuner/mode": bits P, I, D, D filter that tuning varies
  double tunerAverageTime = 0.05;
};

// The slowest part of a loop: integrators, filter order and time constant.
struct DominantPole {
  std::int64_t integrators = 0;
  std::int64_t order = 1;
  double timeConstant = 0.0;
};

// The loop of one PID as five blocks, all continuous, each with its own delay.
//
// A caller must know: construction throws VQException for a PID input or output index that
// the device model's kind tables do not hold ("Invalid or not yet supported pid input signal
// index ..."), so an unknown or unselected device type refuses every loop.
class PidLoopModel {
 public:
  static constexpr std::size_t kBlocks = 5;
  // Ring index of the "PID" block, the controller itself.
  static constexpr std::int64_t kControllerIndex = 2;

  PidLoopModel(const PidDeviceModel& device, const PidModelParams& params);

  // The block of ring index 0 to 4; any other index throws VQException "Unknown system index in
  // PID model.".
  const control::TransferFn& getSystemByIdx(std::int64_t index) const;

  const PidDeviceModel& device() const { return device_; }
  const PidModelParams& params() const { return params_; }
  double totalTimeConstant() const { return totalTimeConstant_; }
  const DominantPole& dominant() const { return dominant_; }

 private:
  void buildInput();
  void buildDemodulator(PidInputKind inputKind);
  void buildPid();
  void buildOutput();
  void buildDut();
  void noteTimeConstant(std::int64_t order, double timeConstant);

  PidDeviceModel device_;
  PidModelParams params_;
  double totalTimeConstant_ = 0.0;
  DominantPole dominant_;
  std::array<control::TransferFn, kBlocks> blocks_;
};

// The product of the blocks from the point after block `input` up to and including block
// `output` (the whole ring when they are equal); with `defaultPoints` both points are 1, the
// open loop seen from the demodulator output.
control::TransferFn forwardPath(const PidLoopModel& model, bool defaultPoints);
// The rest of the ring (1/1 when the points are equal).
control::TransferFn feedbackPath(const PidLoopModel& model, bool defaultPoints);

// The DUT model of `params`.
constexpr DutSource dutSourceOf(const PidModelParams& params) { return static_cast<DutSource>(params.dutSource); }

// Whether `pidType` selects the PLL model.
bool isPllType(const std::string& pidType);

}  // namespace orvane
