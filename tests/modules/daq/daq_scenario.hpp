#pragma once

// The simulated instrument of the data acquisition module's end-to-end tests.

#include <string>

namespace orvane::test {

// The scenario of one KORAX8 `device` that declares what the module reads of an instrument
// (a 60 MHz clock, a demodulator rate limit of 14 MHz, its type and no options) beside `nodes`
// (the members of a JSON object, as a scenario file writes them).
inline std::string daqScenario(const std::string& device, const std::string& nodes) {
  return R"({"devices": [{"id": ")" + device + R"(", "type": "KORAX8", "options": [], "profile": false,
    "nodes": {
      "/system/properties/timebase": 1.6666666666666667e-08,
      "/system/properties/maxdemodrate": 14000000.0,
      "/features/devtype": "KORAX8",
      "/features/options": "",)" +
         nodes + "}}]}";
}

}  // namespace orvane::test
