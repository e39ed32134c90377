#pragma once

// The derivative-free minimiser of the PID advisor: a Nelder-Mead downhill simplex.

#include <cstdint>
#include <functional>
#include <vector>

namespace orvane::control {

using Point = std::vector<double>;
using CostFunction = std::function<double(const Point&)>;
using ProgressCallback = std::function<void(double)>;

// Minimises `cost` from `start` and returns the best vertex.
//
// The initial simplex steps each coordinate by 5 % of its own value (a coordinate of 0 gets no
// step). Every iteration evaluates every vertex afresh (a cost that changes over time, such as
// a measurement, is ranked on fresh values), in vertex order, then one reflection, expansion,
// contraction or shrink (factors 1, 2, 0.5, 0.5) follows. The run ends when the L1 change of
// the vertex sum divided by the dimension falls below `tolerance`, or after `iterationLimit`
// iterations (logged at warning severity: "Iteration limit achieves, result may not be
// optimal."). A NaN cost ranks as +infinity.
//
// `progress`, when given, receives a fraction in [0, 1] whenever the simplex movement did not
// grow. Exceptions of the cost function pass through unchanged.
Point simplexMinimize(const CostFunction& cost, const Point& start, double tolerance, std::uint64_t iterationLimit,
                      const ProgressCallback& progress);

}  // namespace orvane::control
