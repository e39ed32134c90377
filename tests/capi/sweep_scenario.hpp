#pragma once

// The simulated device that the C client sweeps (capi_client sweep): two demodulators and an
// impedance input that measure a resistor parallel to a capacitor, driven by oscillator 0.

namespace orvane::test {

inline constexpr const char* kSweepScenario = R"({"devices": [{
  "id": "dev8001", "type": "KORAX8", "options": [], "profile": false,
  "nodes": {
    "/oscs/0/freq": 1000.0,
    "/demods/0/timeconstant": 0.0001, "/demods/0/order": 1,
    "/demods/1/timeconstant": 0.0001, "/demods/1/order": 2,
    "/demods/0/sample": {"type": "demod", "rate": 2000, "amplitude": 0.5,
                         "oscillator": "/dev8001/oscs/0/freq", "dut": {"r": 1000, "c": 1e-7}},
    "/demods/1/sample": {"type": "demod", "rate": 2000, "amplitude": 0.5,
                         "oscillator": "/dev8001/oscs/0/freq", "dut": {"r": 1000, "c": 1e-7}},
    "/imps/0/sample": {"type": "impedance", "rate": 2000,
                       "oscillator": "/dev8001/oscs/0/freq", "dut": {"r": 1000, "c": 1e-7}}
  }
}]})";

}  // namespace orvane::test
