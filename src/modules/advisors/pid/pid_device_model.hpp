#pragma once

// The timing constants of an instrument family as the PID advisor models them, selected from
// the instrument's type, and the value rules of the PID and PLL hardware.

#include <cstdint>
#include <map>
#include <string>

namespace orvane {

// How the loop model treats a PID input, by the kind its family's table gives the input's
// index. Every kind without a name here is modelled as `demodulated`.
enum class PidInputKind : int {
  // The demodulator block lies between the input and the PID.
  demodulated = 0,
  // The input's own second-order filter stands in place of the demodulator.
  filtered = 1,
};

// How the loop model treats a PID output, by the kind its family's table gives the output's
// index. Every kind without a name here passes the PID's value unchanged and undelayed.
enum class PidOutputKind : int {
  // The PID's value itself, after the output's delay.
  direct = 0,
  // The oscillator's frequency, which the demodulator sees at its harmonic.
  oscillatorFrequency = 1,
  // The oscillator's phase, seen at the demodulator's harmonic; reversed when the PID reads the
  // phase of the channel it drives.
  oscillatorPhase = 2,
  // Through the output's second-order filter.
  filtered = 3,
  // A second kind modelled as `direct`.
  secondDirect = 4,
};

// The constants of one instrument family. Times in seconds, frequencies in Hz.
//
// A caller must know: a default model holds the constants of the KEX family's neighbour with
// empty kind tables, so every loop built from it is refused until `setDeviceType` chose a
// family.
struct PidDeviceModel {
  double inputFilterDelay = 1e-6;          // delay of a filtered input
  double inputFilterBandwidth = 100000;    // second-order filter of a filtered input
  double outputFilterDelay = 1.1e-6;       // delay of a filtered output
  double outputFilterBandwidth = 7000000;  // second-order filter of a filtered output
  double inputDelay = 2e-7;                // delay of every other input kind
  double demodulatorDelay = 1.2e-6;
  double outputDelay = 4.6e-7;             // direct outputs, part of the oscillator's
  double oscillatorDelay = 1e-7;           // further delay of the oscillator's outputs
  double maxDFilterBandwidth = 14000000;   // the D filter time constant is at least 1/(2π·this)
  double maxPidRate = 14062500;            // highest PID sampling rate
  double systemBandwidth = 600000000;      // top of the automatic Bode range
  bool invertPhase = true;                 // DUT models 3 and 4 turn frequency into -phase
  std::string typeName;                    // the type the model was selected by
  std::map<std::int64_t, int> inputKinds;  // PID input index → input kind (PidInputKind)
  std::map<std::int64_t, int> outputKinds; // PID output index → output kind (PidOutputKind)
};

// Fills `model` with the family of `typeName`, first match winning: KEX (the text begins with
// "KEX", or names a type of the KEX family), PZ (begins with "PZ"), VRNPLL (equals it, any
// case), VRN (begins with "VRN" in any case, or is "DEFAULT" in any case). Any other type logs
// "Device has unknown device type '<name>'." at error severity and throws VQAPIException
// "Unknown device type."; the model then keeps its constants with empty kind tables.
void setDeviceType(PidDeviceModel& model, const std::string& typeName);

// The values the PLL hardware realises for a P, I or D gain (values below 1e-20 become 0).
double quantizePllP(double value);
double quantizePllI(double value);
double quantizePllD(double value);

// A D filter time constant held within what the PID of `model` realises.
double clampDLimitTimeConstant(double value, const PidDeviceModel& model);

}  // namespace orvane
