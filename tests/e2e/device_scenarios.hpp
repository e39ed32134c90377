#pragma once

// simserver scenarios of one device, and the node declarations that several end-to-end test
// programs serve on it.

#include <string>

namespace orvane::test {

// The scenario of one device, "dev8001" of `type`, that declares `nodes` (the members of a JSON
// object, as a scenario file writes them), on a server that reports `revision`.
inline std::string dev8001Scenario(const std::string& type, const std::string& nodes,
                                   const std::string& revision = "23.2.41338") {
  return R"({"revision": ")" + revision + R"(", "devices": [{"id": "dev8001", "type": ")" + type +
         R"(", "options": [], "nodes": {)" + nodes + "}}]}";
}

// A node of every plain type, /int 5, /dbl 1.5, /cpx 1 + 2i, /txt "abc" and /raw the bytes
// 1 2 3, and a demodulator streaming 2000 samples a second.
inline constexpr const char* kTypedNodes = R"(
  "/int": {"type": "integer", "value": 5},
  "/dbl": {"type": "double", "value": 1.5},
  "/cpx": {"type": "complex", "value": [1, 2]},
  "/txt": {"type": "text", "value": "abc"},
  "/raw": {"type": "bytes", "value": [1, 2, 3]},
  "/demods/0/sample": {"type": "demod", "rate": 2000})";

// The settings a kernel test reads and writes: an oscillator at 100 MHz, an output switched on
// and the device's name.
inline constexpr const char* kKernelSettingNodes = R"(
  "/oscs/0/freq": {"type": "double", "value": 1.0e8},
  "/sigouts/0/on": {"type": "integer", "value": 1},
  "/system/name": {"type": "text", "value": "bench"})";

}  // namespace orvane::test
