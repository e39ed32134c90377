#pragma once

// Whether a closed loop is stable, judged from the loop itself rather than from its margins: a
// margin read at a crossover says nothing of a plant that is unstable by itself, and a phase
// read modulo 360 degrees can look fine for a loop that diverges. Pure functions on the
// caller's thread.

#include <atomic>
#include <complex>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "control/factored_loop.hpp"
#include "control/polynomial.hpp"
#include "control/transfer_fn.hpp"
#include "foundation/float_constants.hpp"

namespace orvane::control {

// Where the poles of a closed loop lie.
enum class PolePlacement {
  // Every pole strictly inside the stable region: left of the imaginary axis for a continuous
  // loop, inside the unit circle for a sampled one.
  stable,
  // Some pole on the boundary of that region or beyond it.
  unstable,
  // Not every pole could be found: a coefficient that is not finite, no denominator at all, or
  // a root search that failed. Nothing is proven.
  unknown,
};

struct PoleVerdict {
  PolePlacement placement = PolePlacement::unknown;
  // The pole nearest to instability: the largest real part (continuous) or magnitude (sampled).
  // NaN when the placement is unknown or the loop has no pole.
  std::complex<double> outermost{kNaN, kNaN};
  // Why the loop is not proven stable, in words for a log; empty when it is stable.
  std::string reason;
};

// The poles of the closed loop `numerator`/`denominator` (highest power first, as a
// control::TransferFn holds them; a sampled loop's polynomials in z^-1 in ascending powers are
// the same vectors read in z). Roots at the origin common to both cancel first, as they do in
// a controller whose integral gain is 0. `sampled` asks for the unit circle instead of the left
// half-plane. A pole exactly on the boundary counts as unstable: its oscillation never decays.
//
// A caller must know: the roots come from the control library's root finder, which refuses
// degrees above its limit; such a loop is `unknown`, never stable.
PoleVerdict placePoles(const Coefficients& numerator, const Coefficients& denominator, bool sampled);

// The poles of the closed loop L/(1 + L) of the open loop L, the product of the factors
// `openLoop`, placed and explained as placePoles places those of the multiplied-out closed loop.
// Multiplied out, the characteristic polynomial of a sampled loop holds its poles near z = 1 (a
// slow loop, integrators, a narrow filter of high order) less precisely than their distance
// from the unit circle; so the roots of the multiplied-out polynomial are only the start, and
// each is refined against the factors themselves (refineRoots). A pole whose uncertainty after
// the refinement reaches the boundary counts as on it: a mode the loop cannot act on (an
// integrator that the controller's own zero cancels) stays, and never decays. A loop that
// passes nothing (a numerator of zeros) keeps the poles of its factors' denominators, found
// factor by factor.
//
// A caller must know: poles that do not converge in the refinement make the loop `unknown`,
// never stable. Throws VQException for a factor without coefficients.
PoleVerdict placeClosedLoopPoles(std::span<const OpenLoopFactor> openLoop, bool sampled);

// Whether the step response `step` (time, value pairs in time order) grows: a value that is not
// finite, or a largest distance from `finalValue` (the loop's DC gain) over the last quarter of
// the points that exceeds the one over the first quarter. A stable loop moves toward its final
// value, so its distance shrinks; a response of fewer than four points proves nothing and does
// not grow.
bool stepResponseGrows(const std::vector<std::pair<double, double>>& step, double finalValue);

// Why the closed loop `closed` is not stable, in words for a log, or empty when it is: a pole
// outside the stable region, poles that could not all be found (placePoles), or, for a
// continuous loop, a step response from 0 to `stepStop` seconds over `stepPoints` points that
// grows (stepResponseGrows). The integration treats every model as continuous, so a sampled
// loop is judged by its poles alone. The step should span the loop's own settling time, never a
// window a user chose, which may end while a stable loop still swings.
//
// Throws what integrateStateSpace throws, VQInterruptException once `interrupt` is set among
// them.
std::string closedLoopInstability(const TransferFn& closed, double stepStop, std::size_t stepPoints,
                                  const std::atomic<bool>& interrupt);

}  // namespace orvane::control
