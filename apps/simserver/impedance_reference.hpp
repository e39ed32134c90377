#pragma once

// The impedance reference connected to a simulated instrument's impedance input, and what its
// impedance, voltage and current streams measure of it.

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvane::sim {

// A reference the user connects: a short, an open or a resistor with a parallel capacitor.
struct ConnectedReference {
  enum class Kind { shortCircuit, open, load };
  Kind kind = Kind::load;
  double r = 1000;  // Ohm (load)
  double c = 0;     // F (load)

  // Parses "short", "open" or "load R C" (C optional, default 0). Nothing for anything else.
  static std::optional<ConnectedReference> parse(const std::string& text);
  // The impedance at `frequency`: 0.05 Ohm for the short, 1 TOhm parallel to 0.1 pF for the
  // open, R parallel to C for a load.
  std::complex<double> impedanceAt(double frequency) const;
};

// What the instrument's settings make of a measurement.
struct MeasurementSetup {
  double amplitude = 0.1;       // drive amplitude, V
  double currentRange = 0.01;   // A
  double voltageRange = 1;      // V
  bool voltageInputOn = true;   // off: two-terminal through the instrument's 100 Ohm path
};

// The measured impedance, voltage and current at `frequency`, with the flag bits the
// instrument sets: 0x1 current overload, 0x2 voltage overload, 0x40 voltage underflow.
struct ReferenceMeasurement {
  std::complex<double> impedance;
  std::complex<double> voltage;
  std::complex<double> current;
  std::uint32_t flags = 0;
};
ReferenceMeasurement measureReference(const ConnectedReference& reference, const MeasurementSetup& setup,
                                      double frequency);

}  // namespace orvane::sim
