#include "modules/sweeper/sweep_grid.hpp"

#include <cmath>
#include <string>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

// A value as a message shows it: "NaN" for what is not a number.
std::string number(double value) { return std::isnan(value) ? "NaN" : std::to_string(value); }

}  // namespace

std::vector<double> makeSweepGrid(double start, double stop, std::int64_t count, std::int64_t mapping) {
  if (count < 1 || count > kMaxSweepPoints) {
    ORVANE_THROW(VQAPIException("The parameter 'sweep/samplecount' is " + std::to_string(count) +
                                "; a sweep has 1 to " + std::to_string(kMaxSweepPoints) + " points."));
  }
  if (!std::isfinite(start) || !std::isfinite(stop)) {
    ORVANE_THROW(VQAPIException("The parameters 'sweep/start' and 'sweep/stop' must be finite numbers (start " +
                                number(start) + ", stop " + number(stop) + ")."));
  }
  if (mapping != static_cast<std::int64_t>(SweepMapping::linear) &&
      mapping != static_cast<std::int64_t>(SweepMapping::logarithmic)) {
    ORVANE_THROW(VQAPIException("The parameter 'sweep/xmapping' is " + std::to_string(mapping) +
                                "; it is 0 (linear) or 1 (logarithmic)."));
  }
  const bool logarithmic = mapping == static_cast<std::int64_t>(SweepMapping::logarithmic);
  if (logarithmic && !(start > 0 && stop > 0)) {
    ORVANE_THROW(VQAPIException("A logarithmic sweep needs 'sweep/start' and 'sweep/stop' above 0 (start " +
                                number(start) + ", stop " + number(stop) + ")."));
  }
  std::vector<double> grid(static_cast<std::size_t>(count), start);
  if (count == 1) return grid;
  const double last = static_cast<double>(count - 1);
  for (std::int64_t i = 1; i < count; ++i) {
    const double fraction = static_cast<double>(i) / last;
    grid[static_cast<std::size_t>(i)] = logarithmic ? start * std::pow(stop / start, fraction)
                                                    : start + (stop - start) * fraction;
  }
  // The last point is the stop value itself, not a rounded product.
  grid.back() = stop;
  return grid;
}

}  // namespace orvane
