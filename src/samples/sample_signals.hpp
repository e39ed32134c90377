#pragma once

#include <cstdint>
#include <functional>

// Signal selection by index and phase unwrapping, shared by the sample records' selectors,
// the data-acquisition and trigger code and the sweepers.

namespace orvane {

// Raises `VQAPIException` "Illegal signal index N." for an index that a selector does not know.
[[noreturn]] void throwExceptionIllegalIndex(uint64_t index);

// One bit of a sample's bit word selected by signal index: 100 to 117 give bit (index - 100)
// as 0 or 1; 118 gives the word shifted right by 18 bits, unmasked (bit 18 and everything
// above it); any other index throws `VQAPIException` "Illegal signal index N.".
uint32_t bitSignalValue(uint32_t word, uint64_t index);

// A phase unwrapper over a sequence of phases in radians.
using UnwrapperFunction = std::function<double(double)>;

namespace detail {

// Unwraps a phase sequence: each call returns the phase plus the multiple of 2π accumulated
// over the jumps larger than π (strictly) between consecutive phases. The first call compares
// with 0, so a first phase within [-π, π] is returned unchanged.
struct PhaseUnwrapper {
  double previous = 0.0;
  double offset = 0.0;

  double operator()(double phase);
};

// A fresh `PhaseUnwrapper` when `unwrap` is true, else the identity.
UnwrapperFunction makePhaseUnwrapper(bool unwrap);

}  // namespace detail
}  // namespace orvane
