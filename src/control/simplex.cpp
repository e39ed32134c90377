#include "control/simplex.hpp"

#include <cmath>
#include <limits>

#include "foundation/logging.hpp"

namespace orvane::control {
namespace {

// A cost that cannot be compared (NaN, from a measurement without samples, say) must never be
// taken for the best vertex.
double ranked(double value) { return std::isnan(value) ? std::numeric_limits<double>::infinity() : value; }

}  // namespace

Point simplexMinimize(const CostFunction& cost, const Point& start, double tolerance, std::uint64_t iterationLimit,
                      const ProgressCallback& progress) {
  const std::size_t n = start.size();
  std::vector<Point> vertices(n + 1, start);
  for (std::size_t k = 0; k < n; ++k) vertices[k][k] += start[k] / 20.0;
  Point previousSum(n);
  for (std::size_t i = 0; i < n; ++i) previousSum[i] = static_cast<double>(n + 1) * start[i];
  std::vector<double> values(n + 1, 0.0);
  Point centroid(n);
  Point sum(n);
  Point trial(n);
  Point second(n);
  double firstDistance = 0.0;
  double lastReported = 0.0;
  const double logTolerance = std::log(static_cast<double>(n) * tolerance);
  std::size_t best = 0;
  std::uint64_t iterations = 0;

  auto along = [&](Point& out, const Point& from, double factor, const Point& to) {
    // out = from + factor·(to - from)
    for (std::size_t i = 0; i < n; ++i) out[i] = from[i] + factor * (to[i] - from[i]);
  };

  while (iterations < iterationLimit) {
    for (std::size_t v = 0; v <= n; ++v) values[v] = ranked(cost(vertices[v]));
    best = 0;
    std::size_t worst = 0;
    for (std::size_t v = 1; v <= n; ++v) {
      if (values[v] < values[best]) best = v;
      if (values[v] > values[worst]) worst = v;
    }
    std::size_t secondWorst = best;
    for (std::size_t step = 0; step <= n; ++step) {
      const std::size_t v = (best + step) % (n + 1);
      if (values[v] < values[worst] && values[v] > values[secondWorst]) secondWorst = v;
    }

    for (std::size_t i = 0; i < n; ++i) {
      double total = 0.0;
      for (std::size_t v = 0; v <= n; ++v) total += vertices[v][i];
      sum[i] = total;
      centroid[i] = (total - vertices[worst][i]) / static_cast<double>(n);
    }
    double distance = 0.0;
    for (std::size_t i = 0; i < n; ++i) distance += std::fabs(sum[i] - previousSum[i]);

    if (progress) {
      if (firstDistance == 0.0) {
        firstDistance = distance;
        lastReported = distance;
      }
      if (distance <= lastReported) {
        const double fraction =
            1.0 - (std::log(distance) - logTolerance) / (std::log(firstDistance) - logTolerance);
        progress(std::min(1.0, fraction));
        lastReported = distance;
      }
    }
    if (tolerance > distance / static_cast<double>(n)) break;
    previousSum = sum;

    // Reflection of the worst vertex through the centroid of the others.
    along(trial, vertices[worst], 2.0, centroid);
    const double reflected = ranked(cost(trial));
    if (values[best] <= reflected && reflected <= values[secondWorst]) {
      vertices[worst] = trial;
    } else if (reflected < values[best]) {
      along(second, centroid, 2.0, trial);  // expansion: 2R - q
      const double expanded = ranked(cost(second));
      vertices[worst] = reflected > expanded ? second : trial;
    } else {
      along(trial, centroid, 0.5, vertices[worst]);  // contraction towards the worst vertex
      const double contracted = ranked(cost(trial));
      if (contracted < values[worst]) {
        vertices[worst] = trial;
      } else {
        for (std::size_t v = 0; v <= n; ++v) {
          if (v != best) along(vertices[v], vertices[best], 0.5, vertices[v]);
        }
      }
    }
    ++iterations;
  }
  if (iterations == iterationLimit) {
    ORVANE_LOG(warning) << "Iteration limit achieves, result may not be optimal.";
  }
  return vertices[best];
}

}  // namespace orvane::control
