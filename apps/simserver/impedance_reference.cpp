#include "simserver/impedance_reference.hpp"

#include <cmath>
#include <numbers>
#include <sstream>

namespace orvane::sim {
namespace {

// The instrument drives the reference through its output resistance.
constexpr double kOutputResistance = 50;
// With the voltage input off the instrument measures across its internal source path.
constexpr double kTwoTerminalPath = 100;

std::complex<double> parallel(double r, double c, double frequency) {
  return r / std::complex<double>(1.0, 2 * std::numbers::pi * frequency * r * c);
}

}  // namespace

std::optional<ConnectedReference> ConnectedReference::parse(const std::string& text) {
  std::istringstream words(text);
  std::string kind;
  words >> kind;
  ConnectedReference reference;
  if (kind == "short") {
    reference.kind = Kind::shortCircuit;
  } else if (kind == "open") {
    reference.kind = Kind::open;
  } else if (kind == "load") {
    reference.kind = Kind::load;
    if (!(words >> reference.r) || !(reference.r > 0) || !std::isfinite(reference.r)) return std::nullopt;
    if (!(words >> reference.c)) {
      reference.c = 0;
      words.clear();
    } else if (!(reference.c >= 0) || !std::isfinite(reference.c)) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  std::string rest;
  if (words >> rest) return std::nullopt;
  return reference;
}

std::complex<double> ConnectedReference::impedanceAt(double frequency) const {
  switch (kind) {
    case Kind::shortCircuit:
      return {0.05, 0.0};
    case Kind::open:
      return parallel(1e12, 1e-13, frequency);
    case Kind::load:
      break;
  }
  return parallel(r, c, frequency);
}

ReferenceMeasurement measureReference(const ConnectedReference& reference, const MeasurementSetup& setup,
                                      double frequency) {
  ReferenceMeasurement m;
  m.impedance = reference.impedanceAt(frequency);
  if (!setup.voltageInputOn) m.impedance += kTwoTerminalPath;
  m.current = setup.amplitude / (m.impedance + kOutputResistance);
  m.voltage = m.current * m.impedance;
  if (std::abs(m.current) > setup.currentRange) m.flags |= 0x1;
  if (std::abs(m.voltage) > setup.voltageRange) m.flags |= 0x2;
  if (std::abs(m.voltage) < setup.voltageRange * 1e-6) m.flags |= 0x40;
  return m;
}

}  // namespace orvane::sim
