#pragma once

// The simulated instruments of the data acquisition module's end-to-end tests.

#include <string>
#include <vector>

namespace orvane::test {

// The scenario of KORAX8 instruments, one per id of `devices`, each declaring what the module
// reads of an instrument (a 60 MHz clock, a demodulator rate limit of 14 MHz, its type and no
// options) beside `nodes` (the members of a JSON object, as a scenario file writes them).
inline std::string daqScenario(const std::vector<std::string>& devices, const std::string& nodes) {
  std::string list;
  for (const std::string& device : devices) {
    if (!list.empty()) list += ", ";
    list += R"({"id": ")" + device + R"(", "type": "KORAX8", "options": [], "profile": false,
    "nodes": {
      "/system/properties/timebase": 1.6666666666666667e-08,
      "/system/properties/maxdemodrate": 14000000.0,
      "/features/devtype": "KORAX8",
      "/features/options": "",)" +
            nodes + "}}";
  }
  return R"({"devices": [)" + list + "]}";
}

// The scenario of one such instrument.
inline std::string daqScenario(const std::string& device, const std::string& nodes) {
  return daqScenario(std::vector<std::string>{device}, nodes);
}

}  // namespace orvane::test
