#pragma once

// The checks around one compensation step: the load values a compensation can work with, and
// the judgement of one measured impedance sweep against the reference the user declared.
// Pure functions; the module adds their texts to its messages.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// What the load-value check looks at.
struct LoadCheckInput {
  std::int64_t effectiveMode = 0;
  bool highImpedance = false;
  bool currentInputIsAux = false;
  // (resistance in Ohm, capacitance in F) of loads 0 to 3.
  std::array<std::pair<double, double>, 4> loads{};
};

// The messages of rejected load values, in the order found; empty when the step may run.
// Texts carry "&#8486;" for the ohm sign.
std::vector<std::string> checkLoadValues(const LoadCheckInput& input);

// What the trace validation needs to know besides the sweep.
struct TraceCheckContext {
  std::int64_t effectiveMode = 0;
  std::int64_t step = 0;
  bool twoTerminal = false;
  bool checkTolerance = true;  // validation on and no auxiliary input
  float lastInputRange = 0;    // applied by the range preparation, for the internal calibration text
  float lastVoltageRange = 0;
};

struct TraceCheckResult {
  // The estimate of the measured reference ("Rp = ... Cp = ..." or "Rs = ... Ls = ..."); empty
  // when the reference is not validated at all (10 pF or more).
  std::string message;
  // Why the measurement is rejected; nothing when it is accepted.
  std::optional<std::string> rejection;
};

// Estimates resistance and capacitance (parallel model, R > 100 Ohm) or resistance and
// inductance (series model) of the sweep (grid, real and imaginary parts, flags) and compares
// the resistance with `reference` (R, X). Signals shorter than the grid are rejected.
TraceCheckResult validateTrace(const std::vector<double>& grid, const std::vector<double>& real,
                               const std::vector<double>& imag, std::pair<double, double> reference,
                               const std::vector<std::int64_t>& flags, const TraceCheckContext& context);

}  // namespace orvane
