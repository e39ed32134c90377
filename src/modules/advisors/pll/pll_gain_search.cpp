#include "modules/advisors/pll/pll_gain_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <optional>
#include <vector>

#include "foundation/logging.hpp"
#include "modules/advisors/pll/pll_loop_model.hpp"

namespace orvane::pll {
namespace {

// One row of a demodulator-bandwidth table: targets up to `upper` Hz get a x^2 + b x + c.
struct BandwidthRow {
  double upper;
  double bandwidthAtBound;
  double a;
  double b;
  double c;
};

// Index 0 holds the table of order 1, index 7 that of order 8.
const std::array<std::vector<BandwidthRow>, 8>& bandwidthTables() {
  static const std::array<std::vector<BandwidthRow>, 8> tables = {{
    // order 1
    {
        {183.6999, 263.5917, 0, 1.421575, 0},
        {940.4364, 1417.387, 3.973522e-05, 1.462177, -2.136208},
        {6543.147, 10645.75, 3.268153e-05, 1.410311, 41.65317},
        {14786.27, 27049.14, 2.847526e-05, 1.389166, 288.0282},
        {37645.81, 106922.4, 7.034468e-05, -0.2434331, 15675.86},
        {51827.79, 236741, 0.0003156288, -19.1939, 382849.9},
        {60766.37, 471459.7, 0.001640168, -158.7185, 4057946},
        {65439.58, 804194.3, 0.005325029, -600.3738, 17290350},
    },
    // order 2
    {
        {559.5925, 907.1196, 0, 1.629959, 0},
        {785.2381, 1308.37, -0.001046815, 3.108542, -485.6322},
        {21632.89, 45005.39, 2.563451e-05, 1.534464, 124.1615},
        {27917.47, 63069.69, 2.661814e-05, 1.48659, 845.1678},
        {52712.13, 206215.2, 0.000116673, -3.72884, 77126.45},
        {65085.82, 415397.3, 0.0006599811, -61.07746, 1592957},
        {73353.68, 820332.4, 0.002841668, -344.3729, 10790310},
    },
    // order 3
    {
        {97.02669, 172.5277, 0, 1.763842, 0},
        {1892.343, 3419.477, 1.496898e-05, 1.774529, 2.246274},
        {19814.07, 44191.2, 2.45658e-05, 1.732308, 100.1325},
        {40666.35, 127279, 6.59961e-05, -0.03160975, 19226.06},
        {57121.05, 269019.4, 0.0002199271, -12.95668, 291045.4},
        {68008.85, 495114.6, 0.0008643345, -87.4384, 2443877},
        {74559.84, 815082.8, 0.002420797, -296.2948, 9449285},
    },
    // order 4
    {
        {226.2468, 433.8571, 0, 1.908153, 0},
        {1973.597, 3829.597, 6.897579e-06, 1.923558, 2.547241},
        {15281.8, 34495.38, 2.402676e-05, 1.883812, 54.45345},
        {39584.14, 127882.1, 5.69247e-05, 0.6937186, 10887.96},
        {57318.62, 276464.6, 0.0001944767, -10.53299, 240582.2},
        {69978.92, 538135.7, 0.0007899987, -80.07643, 2271344},
        {75952.25, 808051.6, 0.001679754, -199.9417, 6304001},
    },
    // order 5
    {
        {1696.669, 3419.528, 0, 2.005585, 0},
        {18879.82, 45647.31, 2.468903e-05, 1.942033, 91.73691},
        {41231.88, 137507.5, 5.674718e-05, 0.6692941, 13119.64},
        {60212.39, 298799.3, 0.0001825163, -10.06442, 242720.4},
        {72208.2, 533467.8, 0.0006900298, -71.97628, 2131652},
        {79137.99, 814829.3, 0.00134241, -162.5669, 5272774},
    },
    // order 6
    {
        {1930.149, 4083.69, 0, 2.105883, 0},
        {13800.76, 32978.78, 2.367261e-05, 2.056056, 56.09572},
        {40679.55, 138590.4, 5.002668e-05, 1.179838, 7412.908},
        {59911.08, 295525.7, 0.000161467, -8.123347, 202313.7},
        {72366.77, 515334.9, 0.0005517691, -55.41653, 1635550},
        {80439.26, 812038.1, 0.001155136, -139.757, 4579706},
    },
    // order 7
    {
        {149.4024, 326.9951, 0, 2.198296, 0},
        {1707.905, 3758.131, 4.241943e-05, 2.114814, 12.64076},
        {9030.626, 21348.88, 2.086162e-05, 2.182047, -53.04432},
        {24495.1, 69210.53, 4.023528e-05, 1.734058, 2508.004},
        {46656.89, 179126.4, 7.004392e-05, -0.04705043, 28641.8},
        {64131.89, 350753.7, 0.000206128, -13.06181, 340298.5},
        {81531.43, 813231.5, 0.0008695683, -100.6892, 3233496},
    },
    // order 8
    {
        {31.41637, 72.61086, 0, 2.306793, 0},
        {44.80934, 102.1465, 0.007969232, 1.6297, 13.08514},
        {519.5234, 1182.301, -4.217902e-06, 2.264001, 1.477881},
        {3148.596, 7333.593, 4.930132e-05, 2.140065, 65.00194},
        {20203.77, 56006.84, 3.096084e-05, 2.115935, 462.6885},
        {39846.28, 141930.1, 5.44043e-05, 1.075488, 12484.92},
        {63551, 344626.5, 0.0001575708, -7.815966, 204044.2},
        {82224.89, 808476.2, 0.0007484286, -84.73421, 2708482},
    },
  }};
  return tables;
}

// Phase target Y and margin allowance Z (degrees) of an order.
struct PhaseTarget {
  double target;
  double allowance;
};

PhaseTarget phaseTargetOf(std::int64_t order) {
  static constexpr std::array<PhaseTarget, 8> kTargets = {{
      {65.3, 0.15}, {63.5, 0.14}, {63.1, 0.13}, {62.7, 0.12}, {61.95, 0.11}, {61.6, 0.10}, {61.3, 0.09}, {61.1, 0.08},
  }};
  if (order < 1 || order > 8) return {68.8, 0.0};
  return kTargets[static_cast<std::size_t>(order - 1)];
}

double radiansToDegrees(double r) { return r * 180.0 / std::numbers::pi; }

// A plant or controller response on a grid, magnitudes in dB and phases in degrees.
struct Curve {
  std::vector<double> db;
  std::vector<double> degrees;
};

Curve plantOn(const LoopFactors& plant, const std::vector<double>& grid) {
  std::vector<double> magnitudes;
  std::vector<double> phases;
  factorResponse(plant, grid, magnitudes, phases);
  Curve c;
  c.db.reserve(grid.size());
  c.degrees.reserve(grid.size());
  for (std::size_t k = 0; k < grid.size(); ++k) {
    c.db.push_back(20.0 * std::log10(magnitudes[k]));
    c.degrees.push_back(radiansToDegrees(phases[k]));
  }
  return c;
}

// The controller of the search's proportional gain and integral gain `ki` (no derivative
// gain) on a grid.
Curve controllerOn(const PllSearchState& s, double ki, const std::vector<double>& grid) {
  const PllLoopModel model(s.kp, ki, 0.0, s.order, s.demodBandwidth, s.rateIndex);
  const auto values = model.controller.response(grid);
  return {toDecibels(values), toDegrees(values)};
}

// How a window of the controller's response fares against the plant: controller point
// `offset + j` pairs with plant point j, for j = 0..points-1.
struct Window {
  enum class Verdict {
    phaseTooHigh,  // even the window's best phase bound lies above the target
    outOfBounds,   // its phase or gain bounds against the plant's ends rule it out
    missesTarget,  // the margin interpolated at its 0 dB crossing is not above the target
    meetsTarget,
  };
  Verdict verdict;
  std::size_t crossing = 0;  // the point nearest above the 0 dB crossing, when judged
};

Window judgeWindow(const Curve& controller, std::size_t offset, const Curve& plant, std::size_t points,
                   double target) {
  using enum Window::Verdict;
  const std::size_t last = points - 1;
  if (plant.degrees[last] + controller.degrees[offset] + 180.0 > target) return {phaseTooHigh};
  if (plant.degrees.front() + controller.degrees[offset + last] + 180.0 < target) return {outOfBounds};
  if (plant.db[last] + controller.db[offset] > 0.0) return {outOfBounds};
  if (plant.db.front() + controller.db[offset + last] < 0.0) return {outOfBounds};

  const auto gain = [&](std::size_t j) { return controller.db[offset + j] + plant.db[j]; };
  const auto margin = [&](std::size_t j) { return 180.0 + controller.degrees[offset + j] + plant.degrees[j]; };
  std::size_t best = 0;
  for (std::size_t j = 0; j < last; ++j) {
    const double l = gain(j);
    if (0.0 < l && l < gain(best)) best = j;
    if (l < 0.0) break;
  }
  const double l0 = gain(best);
  const double l1 = gain(best + 1);
  const double interpolated = margin(best) + (margin(best + 1) - margin(best)) * l0 / (l0 - l1);
  return {interpolated > target ? meetsTarget : missesTarget, best};
}

double sinRatio(double fw, double fs, double rate) {
  return std::sin(std::numbers::pi * fw / rate) / std::sin(std::numbers::pi * fs / rate);
}

std::string formatCorrection(double ratio, std::size_t best) {
  char text[96];
  std::snprintf(text, sizeof text, "Correcting the winning Ki by %0.4f on %d", ratio, static_cast<int>(best));
  return text;
}

// Step G: the largest integral gain around the crossing near plant grid point `j` that still
// meets the target.
void refineIntegralGain(PllSearchState& s, const LoopFactors& plant, const std::vector<double>& f32, double d32,
                        std::size_t j, double target, double rate) {
  const double centre = std::log10(f32[j]);
  const std::vector<double> h = makeLogGrid(centre - 3.0 * d32, centre + 4.0 * d32, 128);
  const double dh = std::log10(h[1]) - std::log10(h[0]);
  const Curve plantH = plantOn(plant, h);
  const double h0 = std::log10(h[0]);
  const std::vector<double> k = makeLogGrid(h0 - 256.0 * dh, h0 + 127.0 * dh, 384);
  const Curve controller = controllerOn(s, s.ki, k);

  std::size_t best = 256;
  for (std::size_t r = 256; r-- > 0;) {
    const Window::Verdict verdict = judgeWindow(controller, r, plantH, 128, target).verdict;
    if (verdict == Window::Verdict::phaseTooHigh || verdict == Window::Verdict::outOfBounds) continue;
    if (verdict == Window::Verdict::meetsTarget) {
      best = r;
      continue;
    }
    const double ratio = sinRatio(k[best], k[256], rate);
    s.ki /= ratio;
    ORVANE_LOG(debug) << formatCorrection(ratio, best);
    return;
  }
}

// Where step D found the proportional gain.
struct ProportionalStep {
  double fineStart;  // the fine grid's first and last frequency
  double fineEnd;
  double crossing;   // the frequency the gain was taken at
};

// Step D: the proportional gain that makes the loop cross 0 dB where the plant has the phase
// target, on a fine grid around the plant's phase crossing. Sets `s.kp`; none (and `s.kp` as it
// was) when the coarse grid holds no usable phase crossing.
std::optional<ProportionalStep> findProportionalGain(PllSearchState& s, const LoopFactors& plant,
                                                     double phaseTarget) {
  const double order = static_cast<double>(s.order);
  const std::vector<double> f = makeLogGrid(std::log10(s.targetBandwidth / 100.0 / order),
                                            std::log10(s.demodBandwidth * 10.0 / order), 128);
  const double phaseBound = -(180.0 - phaseTarget);
  const Curve coarse = plantOn(plant, f);
  std::size_t w = 0;
  while (w < 128 && !(coarse.degrees[w] < phaseBound)) ++w;
  if (w < 2 || w > 124) return std::nullopt;
  const std::vector<double> fine = makeLinearGrid(f[w - 2], f[w + 1], 128);
  const Curve fineCurve = plantOn(plant, fine);
  std::size_t m = 127;
  while (m >= 1 && !(fineCurve.degrees[m] > phaseBound)) --m;
  s.kp = 1.0 / factorResponseAt(plant, fine[m]).magnitude;
  ORVANE_LOG(debug) << "Kp search: " << s.kp << " at " << m;
  return ProportionalStep{fine.front(), fine.back(), fine[m]};
}

// Step E: the integral gain `k0` shifted down to the first point of the coarse grid where the
// controller can meet the target against the plant's crossover band.
double shiftIntegralGain(const PllSearchState& s, double k0, const Curve& band, const std::vector<double>& f32,
                         double target, double rate) {
  const std::vector<double> coarseGrid =
      makeLogGrid(std::log10(f32[0]), std::min(std::log10(f32[31]) + 3.0, std::log10(rate / 2.0)), 64);
  const Curve c = controllerOn(s, k0, coarseGrid);
  std::size_t a = 0;
  for (; a < 64; ++a) {
    if (target >= c.degrees[a] + band.degrees[31] + 180.0 && target <= c.degrees[a] + band.degrees[0] + 180.0 &&
        c.db[a] + band.db[31] <= 0.0 && c.db[a] + band.db[0] >= 0.0)
      break;
  }
  if (a < 64) ORVANE_LOG(debug) << "Idx search: " << a;
  if (a >= 1) k0 /= sinRatio(coarseGrid[a - 1], coarseGrid[0], rate);
  return k0;
}

// Step F: passes that slide the controller's response (grid `q`) along the plant's band until
// the interpolated margin at the crossing meets the target; each pass lowers the gain. Sets
// `s.ki` when a window meets the target. The band point to refine around, or none when no pass
// got there.
std::optional<std::size_t> slideIntegralGain(PllSearchState& s, double k0, const std::vector<double>& q,
                                             const Curve& band, double target, double rate) {
  double kw = k0;
  for (int pass = 0; pass < 15; ++pass) {
    ORVANE_LOG(debug) << "Start Ki loop " << pass << ", Kp " << s.kp << ", Kitmp " << kw;
    const Curve c = controllerOn(s, kw, q);
    bool everyPhaseAbove = true;
    for (std::size_t i = 0; i + 32 <= q.size(); ++i) {
      const Window window = judgeWindow(c, i, band, 32, target);
      if (window.verdict == Window::Verdict::phaseTooHigh) continue;
      everyPhaseAbove = false;
      if (window.verdict == Window::Verdict::meetsTarget) {
        s.ki = kw / sinRatio(q[i], q[0], rate);
        return window.crossing;
      }
    }
    // Every window lies above the target: refine from the gain held so far.
    if (everyPhaseAbove) return 0;
    kw /= sinRatio(q[q.size() - 32], q[0], rate);
  }
  return std::nullopt;
}

}  // namespace

double demodBandwidthForTarget(std::int64_t order, double targetBandwidth) {
  const auto& table = bandwidthTables()[order >= 1 && order <= 8 ? static_cast<std::size_t>(order - 1) : 0];
  double x = targetBandwidth;
  std::size_t row = 0;
  while (row < table.size() && !(table[row].upper >= x)) ++row;
  if (row == table.size()) {
    row = table.size() - 1;
    x = table[row].upper;
  }
  const BandwidthRow& r = table[row];
  double bw = r.a * x * x + r.b * x + r.c;
  if (bw <= 0.0) bw = row > 0 ? table[row - 1].bandwidthAtBound : 10.0;
  return bw;
}

void searchGains(PllSearchState& s) {
  const double heldKp = s.kp;
  const double heldKi = s.ki;
  const auto finish = [&](bool logResult) {
    if (logResult) ORVANE_LOG(debug) << "End of loops, Kp " << s.kp << ", Ki_i " << s.ki;
    s.rate = loopRateOf(s.rateIndex);
  };

  // A. Demodulator bandwidth from the table of the order.
  s.demodBandwidth = demodBandwidthForTarget(s.order, s.targetBandwidth) * 1.02;
  s.kd = 0.0;

  // B. Phase target; an illegal order searches as order 1 with the default target.
  const PhaseTarget phase = phaseTargetOf(s.order);
  if (s.order < 1 || s.order > 8) {
    ORVANE_LOG(warning) << "Illegal demodulator order " << s.order << ".";
    s.order = 1;
  }
  const double target = phase.target - phase.allowance;

  // C. The first loop rate at or below 256 times the demodulator bandwidth.
  s.rateIndex = 0;
  while (s.rateIndex < 7 && !(loopRateOf(s.rateIndex) <= 256.0 * s.demodBandwidth)) ++s.rateIndex;

  // D. Proportional gain: the loop crosses 0 dB where the plant has the phase target.
  const PllLoopModel p1(1.0, 0.0, 0.0, s.order, s.demodBandwidth, s.rateIndex);
  const double rate = p1.loopRate;
  const LoopFactors plant = p1.plantFactors();
  const std::optional<ProportionalStep> proportional = findProportionalGain(s, plant, phase.target);
  if (!proportional) {
    finish(false);
    return;
  }
  double k0 = std::numbers::pi * proportional->crossing * s.kp / (4.0 * rate);

  // E. The plant on the crossover band, and a coarse shift of the integral gain.
  const std::vector<double> f32 =
      makeLogGrid(std::log10(proportional->fineStart), std::log10(proportional->fineEnd), 32);
  const double d32 = std::log10(f32[1]) - std::log10(f32[0]);
  const Curve band = plantOn(plant, f32);
  k0 = shiftIntegralGain(s, k0, band, f32, target, rate);

  // F. Integral-gain passes on the grid of 256 points from the band's start, below half the
  // loop rate.
  std::vector<double> q = makeLogGrid(std::log10(f32[0]), std::log10(f32[0]) + 255.0 * d32, 256);
  q.erase(std::find_if(q.begin(), q.end(), [&](double v) { return !(v < rate / 2.0); }), q.end());
  if (q.size() < 32) {
    // The window needs 32 points below half the loop rate; without them there is nothing to
    // slide, so the gains stay as they were.
    ORVANE_LOG(debug) << "Gain search: " << q.size()
                      << " grid points below half the loop rate, 32 needed; gains kept.";
    s.kp = heldKp;
    s.ki = heldKi;
    finish(false);
    return;
  }
  const std::optional<std::size_t> crossing = slideIntegralGain(s, k0, q, band, target, rate);

  // G. Refinement around the crossing found.
  if (crossing) refineIntegralGain(s, plant, f32, d32, *crossing, target, rate);
  finish(true);
}

}  // namespace orvane::pll
