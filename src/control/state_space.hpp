#pragma once

// State-space realisation of a transfer function and its step response.

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include "control/transfer_fn.hpp"

namespace orvane::control {

// A dense row-major matrix of doubles, as small as the models it holds.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> values;

  Matrix() = default;
  Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c, 0.0) {}
  double& operator()(std::size_t r, std::size_t c) { return values[r * cols + c]; }
  double operator()(std::size_t r, std::size_t c) const { return values[r * cols + c]; }
};

// The controllable canonical realisation of a transfer function: for a denominator of n + 1
// coefficients, A (n × n) with the normalised denominator's negated tail in its first row and
// ones below the diagonal, B = [1, 0, ..., 0]ᵀ, C = b[1..n] - b[0]·a, D = [b[0]] (b the
// numerator, a the denominator tail, both divided by the leading denominator coefficient).
//
// A caller must know: the integration treats every model as continuous and delay-free;
// `samplingTime` and `delay` are only carried along.
class StateSpace {
 public:
  // Throws VQException for an empty transfer function.
  explicit StateSpace(const TransferFn& system);

  Matrix A;
  Matrix B;
  Matrix C;
  Matrix D;
  double samplingTime = 0.0;
  double delay = 0.0;

  std::size_t order() const { return A.rows; }
};

// The response y = C·x + D to a unit step applied at `startTime`, sampled at `pointCount`
// equally spaced times from `startTime` to `endTime` (both included), every state starting at
// `initialValue`. Integrated in fixed steps by the fourth-order Rosenbrock method.
//
// Fewer than two points log "At least two time points needed to integrate state space.." at
// warning severity and give an empty list. The interrupt flag is read before the integration
// and before every evaluation of the derivative; once set, VQInterruptException ends the call
// without a result.
std::vector<std::pair<double, double>> integrateStateSpace(const StateSpace& model, double startTime,
                                                           double endTime, std::size_t pointCount,
                                                           double initialValue,
                                                           const std::atomic<bool>& interrupt);

}  // namespace orvane::control
