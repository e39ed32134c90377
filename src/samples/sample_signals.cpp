#include "samples/sample_signals.hpp"

#include <numbers>
#include <string>

#include "foundation/exceptions.hpp"

namespace orvane {

void throwExceptionIllegalIndex(uint64_t index) {
  ORVANE_THROW(VQAPIException("Illegal signal index " + std::to_string(index) + "."));
}

uint32_t bitSignalValue(uint32_t word, uint64_t index) {
  if (index >= 100 && index <= 117) return (word >> (index - 100)) & 1U;
  // The last index reads everything from bit 18 up, as the instruments' selectors always have.
  if (index == 118) return word >> 18;
  throwExceptionIllegalIndex(index);
}

namespace detail {

double PhaseUnwrapper::operator()(double phase) {
  constexpr double kPi = std::numbers::pi;
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  if (phase - previous < -kPi) offset += kTwoPi;
  if (phase - previous > kPi) offset -= kTwoPi;
  previous = phase;
  return phase + offset;
}

UnwrapperFunction makePhaseUnwrapper(bool unwrap) {
  if (unwrap) return PhaseUnwrapper{};
  return [](double phase) { return phase; };
}

}  // namespace detail
}  // namespace orvane
