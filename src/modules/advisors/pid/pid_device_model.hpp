#pragma once

// The timing constants of an instrument family as the PID advisor models them, selected from
// the instrument's type, and the value rules of the PID and PLL hardware.

#include <cstdint>
#include <map>
#include <string>

namespace orvane {

// The constants of one instrument family. Times in seconds, frequencies in Hz.
//
// A caller must know: a default model holds the constants of the KEX family's neighbour with
// empty kind tables, so every loop built from it is refused until `setDeviceType` chose a
// family.
struct PidDeviceModel {
  double inputFilterDelay = 1e-6;          // delay of an input of kind 1
  double inputFilterBandwidth = 100000;    // second-order filter of an input of kind 1
  double outputFilterDelay = 1.1e-6;       // delay of an output of kind 3
  double outputFilterBandwidth = 7000000;  // second-order filter of an output of kind 3
  double inputDelay = 2e-7;                // delay of every other input kind
  double demodulatorDelay = 1.2e-6;
  double outputDelay = 4.6e-7;             // outputs of kinds 0 and 4, part of kinds 1 and 2
  double oscillatorDelay = 1e-7;           // further delay of outputs of kinds 1 and 2
  double maxDFilterBandwidth = 14000000;   // the D filter time constant is at least 1/(2π·this)
  double maxPidRate = 14062500;            // highest PID sampling rate
  double systemBandwidth = 600000000;      // top of the automatic Bode range
  bool invertPhase = true;                 // DUT models 3 and 4 turn frequency into -phase
  std::string typeName;                    // the type the model was selected by
  std::map<std::int64_t, int> inputKinds;  // PID input index → input kind
  std::map<std::int64_t, int> outputKinds; // PID output index → output kind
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
