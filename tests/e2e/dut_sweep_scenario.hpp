#pragma once

// The simulated device that the sweep tests measure (the sweeper's own tests and the C client's
// sweep): two demodulators and an impedance input on a resistor parallel to a capacitor, the
// device under test, driven through oscillator 0.

#include <string>

#include <nlohmann/json.hpp>

namespace orvane::test {

// The device under test: a resistance in ohms parallel to a capacitance in farads.
inline constexpr double kDutResistance = 1000.0;
inline constexpr double kDutCapacitance = 1e-7;
// The demodulators' drive amplitude in volts.
inline constexpr double kDutDrive = 0.5;

// The scenario of one such device named `device`: oscillator 0 at 1 kHz; demodulator 0 of
// first and demodulator 1 of second order; every stream at 2000 samples per second.
inline std::string dutSweepScenario(const std::string& device) {
  using json = nlohmann::ordered_json;  // the server lists nodes in the order the scenario gives
  const std::string oscillator = "/" + device + "/oscs/0/freq";
  const json dut = {{"r", kDutResistance}, {"c", kDutCapacitance}};
  const json demod = {{"type", "demod"}, {"rate", 2000}, {"amplitude", kDutDrive}, {"oscillator", oscillator}, {"dut", dut}};
  const json impedance = {{"type", "impedance"}, {"rate", 2000}, {"oscillator", oscillator}, {"dut", dut}};
  const json nodes = {{"/oscs/0/freq", 1000.0},
                      {"/demods/0/timeconstant", 0.0001},
                      {"/demods/0/order", 1},
                      {"/demods/1/timeconstant", 0.0001},
                      {"/demods/1/order", 2},
                      {"/demods/0/sample", demod},
                      {"/demods/1/sample", demod},
                      {"/imps/0/sample", impedance}};
  const json deviceEntry = {
      {"id", device}, {"type", "KORAX8"}, {"options", json::array()}, {"profile", false}, {"nodes", nodes}};
  return json{{"devices", json::array({deviceEntry})}}.dump();
}

}  // namespace orvane::test
