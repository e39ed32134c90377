#include "modules/framework/demodulator_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "foundation/exceptions.hpp"
#include "modules/framework/numeric_conversions.hpp"

namespace orvane {

namespace {

constexpr std::array<double, 9> k3dBFactors = {
    1.0,               1.0,               0.643594252905583, 0.509824528533959, 0.434979442046082,
    0.385614256734674, 0.349945779099238, 0.322629065141088, 0.300845030979835};

constexpr std::array<double, 9> kNepFactors = {
    1.0,               1.570796326794897, 0.785398163397448, 0.589048622548086, 0.490873852123405,
    0.429512264413489, 0.386562922927733, 0.354349660176354, 0.329039104803442};

// Row 0 is the grid of -ln(inaccuracy); row n the settling times of order n at those points.
constexpr std::array<std::array<double, 8>, 9> kSettling = {{
    {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 20.0, 30.0},
    {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 20.0, 30.0},
    {1.358, 2.147, 3.505, 5.937, 10.44, 19.0, 23.19, 33.5},
    {2.261, 3.259, 4.878, 7.631, 12.52, 21.54, 25.89, 36.58},
    {3.182, 4.352, 6.187, 9.208, 14.43, 23.85, 28.35, 39.31},
    {4.114, 5.434, 7.457, 10.71, 16.23, 26.02, 30.65, 41.7},
    {5.054, 6.509, 8.698, 12.17, 17.95, 28.08, 32.83, 44.34},
    {5.999, 7.576, 9.919, 13.58, 19.62, 30.05, 34.92, 46.77},
    {6.948, 8.639, 11.12, 14.97, 21.24, 31.97, 36.95, 48.85},
}};

// The order as a table row; the order is read as unsigned, so a negative one is refused too.
std::size_t checkedOrder(std::int64_t order) {
  const auto row = static_cast<std::uint64_t>(order);
  if (row > 8) ORVANE_THROW(VQAPIException("Illegal order for demodulator."));
  return static_cast<std::size_t>(row);
}

}  // namespace

double DemodulatorFilter::getFactor() const { return k3dBFactors[checkedOrder(order_)]; }

double DemodulatorFilter::getNepFactor() const { return kNepFactors[checkedOrder(order_)]; }

double DemodulatorFilter::bandwidth3dBToNep(double bandwidth) const {
  return bandwidth * getNepFactor() / getFactor();
}

double DemodulatorFilter::timeConstantToBandwidth3dB(double timeConstant) const {
  return getFactor() / (2.0 * std::numbers::pi * std::max(timeConstant, 1e-15));
}

double DemodulatorFilter::timeConstantToBandwidthNep(double timeConstant) const {
  return getNepFactor() / (2.0 * std::numbers::pi * std::max(timeConstant, 1e-15));
}

double DemodulatorFilter::settlingTimeFactor(double inaccuracy) const {
  const auto& row = kSettling[checkedOrder(order_)];
  const auto& grid = kSettling[0];
  const double v = -std::log(std::max(inaccuracy, 1e-15));
  const auto above = std::find_if(grid.begin(), grid.end(), [v](double g) { return g > v; });
  if (above == grid.end()) return row.back();
  if (above == grid.begin()) return row.front();
  const std::size_t k = static_cast<std::size_t>(above - grid.begin());
  return row[k] + (row[k - 1] - row[k]) * (v - grid[k]) / (grid[k - 1] - grid[k]);
}

bool isLowFrequency(double f, double x) {
  if (f < 2e-7) return true;
  std::uint64_t ratio = saturatingToUint64((1.0 / f) * x);
  if (ratio == 0) ratio = 1;
  return ratio > 999;
}

}  // namespace orvane
