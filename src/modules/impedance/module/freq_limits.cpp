#include "modules/impedance/module/freq_limits.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "modules/impedance/calib/interpolator_complex_pchip.hpp"

namespace orvane {

const FreqLimitTable& openFreqLimits4T() {
  static const FreqLimitTable table{{{0.01, 1e7}, {0.001, 3e5}, {1e-5, 2000}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}};
  return table;
}

const FreqLimitTable& openFreqLimits2T() {
  static const FreqLimitTable table{
      {{0.01, 1e7}, {0.001, 3e5}, {1e-4, 5e4}, {1e-5, 2000}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}};
  return table;
}

void MovingAverageFilter::apply(const ComplexList& x, ComplexList& y) const {
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  if (n < order_) {
    ORVANE_LOG(error) << "Filter.hpp: Vector x is smaller than the order of Moving Average Filter.";
    if (&x != &y) y = x;
    return;
  }
  if (!y.empty() && y.size() != x.size()) {
    ORVANE_LOG(warning) << "Filter.hpp: y.size != x.size. Will resize y to x.size.";
  }
  ComplexList out(x.size());
  // Running sums over the window; the window is symmetric around i and at most five wide.
  std::complex<double> sum = x[0];
  std::ptrdiff_t lo = 0;
  std::ptrdiff_t hi = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::ptrdiff_t h = std::min<std::ptrdiff_t>({halfWidth_, i, n - 1 - i});
    while (hi < i + h) sum += x[static_cast<std::size_t>(++hi)];
    while (lo < i - h) sum -= x[static_cast<std::size_t>(lo++)];
    const double count = static_cast<double>(hi - lo + 1);
    out[static_cast<std::size_t>(i)] = {sum.real() / count, sum.imag() / count};
  }
  (void)slideStart_;
  y = std::move(out);
}

double computeFreqLimitsMinRange(const ComplexList& values, const std::vector<double>& frequencies,
                                 double standardLimit) {
  if (values.empty() || values.size() != frequencies.size()) {
    ORVANE_LOG(error) << "ImpedanceModule::computeFreqLimitsMinRange: input not usable. Return std. frequency limit.";
    return standardLimit;
  }
  ComplexList smooth;
  MovingAverageFilter().apply(values, smooth);
  std::vector<double> raw;
  std::vector<double> smoothMagnitude;
  double maximum = 0.0;
  for (std::size_t k = 0; k < values.size() && frequencies[k] <= standardLimit; ++k) {
    raw.push_back(std::hypot(values[k].real(), values[k].imag()));
    smoothMagnitude.push_back(std::hypot(smooth[k].real(), smooth[k].imag()));
    maximum = std::max(maximum, smoothMagnitude.back());
  }
  // Nothing at or below the standard limit: there is no range to judge.
  if (raw.empty()) return standardLimit;
  if (frequencies[raw.size() - 1] / frequencies[0] < 10) {
    ORVANE_LOG(warning) << "Less than 1 decade covered for actual range. Return std. Freq Limit.";
    return standardLimit;
  }
  const BandwidthIndex found = ComputeBandwidth::computeIndex(smoothMagnitude, raw, maximum * 0.9996);
  return found.index >= 0 ? frequencies[static_cast<std::size_t>(found.index)] : standardLimit;
}

bool findFreqLimitsMinRange(CalibData& data, bool twoTerminal, double sweepStop) {
  if (static_cast<double>(data.points) < 25 * (std::log10(data.stop) - std::log10(data.start))) {
    ORVANE_LOG(warning) << "Not enough points (need 25pts/decade minimum) are measured to execute "
                           "findFreqLimitsMinRange. Use standard limits in Cal Data.";
    return false;
  }
  ComplexList table = twoTerminal ? data.freqLimit2T : data.freqLimit4T;
  if (table.size() < 2) return false;
  const auto traceRange = [&](std::size_t t) {
    const auto& ranges = data.traces[t].currentRanges;
    return ranges.empty() ? std::nan("") : static_cast<double>(ranges.back());
  };
  const auto same = [](double a, double b) { return std::abs(a - b) < 1e-9; };
  bool changed = false;
  std::optional<std::size_t> cached;
  double cachedLimit = 0.0;
  std::size_t startTrace = 0;
  for (std::size_t i = 0; i + 1 < table.size(); ++i) {
    const double t = table[i].imag();
    double u = table[i + 1].real();
    if (exactlyEqual(u, 0.0) && exactlyEqual(t, 0.0)) break;
    if (exactlyEqual(u, 0.0) && t > 0) u = 1e-7;
    if (table[i + 1].imag() >= sweepStop) {
      ORVANE_LOG(warning) << "Compensated range does not cover frequency range in which " << u
                          << "A is minimum range. Keep std. Limit Freq.";
      continue;
    }
    const long rounded = std::lround(std::abs(std::log10(u)));
    const double partner = rounded % 2 == 1 ? u * 10 : u / 10;
    ORVANE_LOG(status) << "Search freq limit for setting minimum current range for range = " << u
                       << " A and partnerRange = " << partner << "A.";
    std::optional<std::size_t> match;
    std::size_t walk = startTrace;
    for (; walk < data.traces.size(); ++walk) {
      const double range = traceRange(walk);
      if (same(range, u)) {
        match = walk;
        break;
      }
      if (range < 0.9 * u || walk + 1 == data.traces.size()) break;
    }
    if (!match && walk < data.traces.size()) {
      if (walk > 0 && same(traceRange(walk - 1), partner)) {
        match = walk - 1;
      } else if (same(traceRange(walk), partner)) {
        match = walk;
      }
    }
    if (!match) {
      ORVANE_LOG(warning) << "No matching trace was found for current range " << u << "A. Keep original limit.";
      continue;
    }
    if (cached != match) {
      const CalibTrace& trace = data.traces[*match];
      cachedLimit = computeFreqLimitsMinRange(trace.stepValues[CALIB_LIST_LOAD], trace.frequency, t);
      cached = match;
    }
    const double m = cachedLimit;
    if (table[i + 1].imag() > m) {
      ORVANE_LOG(warning) << "Frequency Limit for setting minimum current range for range " << u
                          << "A lays below frequency limit of next smaller minimum current range.";
      if (i + 2 >= table.size() || m < table[i + 2].imag()) {
        ORVANE_LOG(warning) << "Seems like a strong low pass efffect was measured during compensation. "
                               "Will not change limit frequencies.";
        return false;
      }
      table[i].imag(m);
      table[i + 1].imag(m);
      changed = true;
      ORVANE_LOG(debug) << "Range = " << u << "A. Old LimitFreq = " << t << "Hz, new LimitFreq = " << m << "Hz.";
    } else if (t > m) {
      table[i].imag(m);
      changed = true;
      ORVANE_LOG(debug) << "Range = " << u << "A. Old LimitFreq = " << t << "Hz, new LimitFreq = " << m << "Hz.";
    } else {
      ORVANE_LOG(debug) << "Kept original limit (" << t << "Hz) for range " << u << "A.";
    }
    startTrace = *match;
  }
  if (!changed) return false;
  (twoTerminal ? data.freqLimit2T : data.freqLimit4T) = std::move(table);
  ORVANE_LOG(debug) << "Swaped Frequencylimits successfully";
  return true;
}

}  // namespace orvane
