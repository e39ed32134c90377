#include "modules/impedance/module/step_checks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "foundation/float_constants.hpp"
#include "foundation/text_utils.hpp"
#include "modules/impedance/calib/calib_data.hpp"

namespace orvane {
namespace {

bool tooClose(double a, double b) {
  const double ratio = a / b;
  return ratio > 0.1 && ratio < 10;
}

// "%0.<precision>f %s<unit>" with the value scaled by its SI prefix.
std::string scaled(double value, int precision, const char* unit) {
  const SiPrefix prefix = siPrefix(value, unit);
  return fmt::format("{:.{}f} {}{}", value * prefix.scale, precision, prefix.prefix, unit);
}

std::string scaledTight(double value, const char* unit) {
  const SiPrefix prefix = siPrefix(value, unit);
  return fmt::format("{:.2f}{}{}", value * prefix.scale, prefix.prefix, unit);
}

}  // namespace

std::vector<std::string> checkLoadValues(const LoadCheckInput& in) {
  std::vector<std::string> messages;
  if (in.effectiveMode != CALIB_MODE_LLL && !in.highImpedance) return messages;
  if (in.highImpedance && hasLoadBit(in.effectiveMode) && !in.currentInputIsAux) {
    // NaN passes as well: only a value known to be too small is refused.
    if (in.loads[3].first < 98000) {
      messages.emplace_back("Second load is too small. Please use a resistor >= 100k&#8486; for second load.");
    }
    return messages;
  }
  if (in.loads[0].second > 1e-10 || in.loads[1].second > 1e-10 || in.loads[2].second > 1e-10) return messages;
  for (int n = 1; n <= 3; ++n) {
    const double r = in.loads[static_cast<std::size_t>(n - 1)].first;
    if (r < 0.1) {
      messages.push_back("Load R" + std::to_string(n) + " is too close to the Short. Please set it above 100m&#8486;.");
    }
    if (r > 1e8) {
      messages.push_back("Load R" + std::to_string(n) + " is too close to the Open. Please set it below 100M&#8486;.");
    }
  }
  const double r1 = in.loads[0].first;
  const double r2 = in.loads[1].first;
  const double r3 = in.loads[2].first;
  if (r2 > 0 && tooClose(r1, r2)) messages.emplace_back("Load values R1 and R2 are too close to each other.");
  if (r3 > 0) {
    if (tooClose(r1, r3)) messages.emplace_back("Load values R1 and R3 are too close to each other.");
    if (tooClose(r2, r3)) messages.emplace_back("Load values R2 and R3 are too close to each other.");
  }
  return messages;
}

TraceCheckResult validateTrace(const std::vector<double>& f, const std::vector<double>& r, const std::vector<double>& m,
                               std::pair<double, double> reference, const std::vector<std::int64_t>& flags,
                               const TraceCheckContext& ctx) {
  TraceCheckResult result;
  const auto [R, X] = reference;
  if (!(X < 1e-11)) return result;
  const double offset = ctx.twoTerminal && ctx.effectiveMode == CALIB_MODE_INTERNAL ? 100.0 : 0.0;
  const bool parallel = R > 100;
  const auto inRange = [&](std::size_t j) { return j < r.size() && j < m.size(); };
  double resistanceSum = 0;
  std::size_t resistanceCount = 0;
  double reactiveSum = 0;
  std::size_t reactiveCount = 0;
  bool underflow = false;
  bool shortSignal = false;
  const double split = parallel ? std::max(2000.0, 1.0 / (2 * std::numbers::pi * R * 1e-11)) : 2000.0;
  for (std::size_t j = 0; j < f.size(); ++j) {
    const double w = f[j];
    if (w >= 10 * split) break;
    if (!inRange(j)) {
      shortSignal = true;
      break;
    }
    const double re = r[j];
    const double im = m[j];
    if (w < split) {
      if (parallel) {
        if (w < 100000) {
          if (std::abs(re) >= 1e-12) {
            resistanceSum += (re * re + im * im) / std::abs(re);
            ++resistanceCount;
          }
          if (j >= flags.size()) {
            shortSignal = true;
            break;
          }
          if ((static_cast<std::uint32_t>(flags[j]) & 0x1000040u) != 0) underflow = true;
        }
      } else {
        resistanceSum += re;
        ++resistanceCount;
      }
    } else if (parallel && im < 0) {
      reactiveSum += -im / ((re * re + im * im) * 2 * std::numbers::pi * w);
      ++reactiveCount;
    } else if (!parallel && im > 0) {
      reactiveSum += im / (2 * std::numbers::pi * w);
      ++reactiveCount;
    }
  }
  const double measured = resistanceCount > 0 ? resistanceSum / static_cast<double>(resistanceCount) : kNaN;
  const double reactive = reactiveCount > 0 ? reactiveSum / static_cast<double>(reactiveCount) : kNaN;

  std::string text = ctx.effectiveMode == CALIB_MODE_INTERNAL ? std::string(ctx.twoTerminal ? "2T" : "4T") + " measurement " : "Measurement ";
  const char* name = parallel ? "Rp" : "Rs";
  text += resistanceCount > 0 ? fmt::format("{} = {}, ", name, scaled(measured, 2, "&#8486;"))
                              : fmt::format("{} = NaN ", name);
  text += "(target " + scaled(R, 0, "&#8486;") + "), ";
  if (parallel) {
    text += reactiveCount > 0 ? "Cp = " + scaled(reactive, 3, "F") : std::string("Cp = NaN");
  } else {
    text += reactiveCount > 0 ? "Ls = " + scaled(reactive, 3, "H") : std::string("Ls = NaN");
  }
  if (ctx.effectiveMode == CALIB_MODE_INTERNAL) {
    text += ", (" + scaledTight(ctx.lastInputRange, "A") + " / " + scaledTight(ctx.lastVoltageRange, "V") + ").";
  }
  result.message = std::move(text);

  if (shortSignal) {
    result.rejection = "The impedance sweep holds fewer values than frequencies.";
    return result;
  }
  if (!ctx.checkTolerance || resistanceCount == 0) return result;
  if (underflow) {
    result.rejection =
        "Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T carrier is used "
        "for open calibration by mistake.";
  } else if (ctx.effectiveMode == CALIB_MODE_LLL || ctx.step == 2 || ctx.step == 3) {
    const double target = R + offset;
    if (measured > 1.05 * target || measured < 0.95 * target) {
      result.rejection = std::string("Measurement value out of tolerance. ") +
                         (R < 1000 ? "Try to use a calibration resistor > 1k&#8486;." : "");
    }
  } else if (R > 1e6) {
    if (measured < 950000) result.rejection = "Too small measurement value during calibration.";
  } else if (measured > 1.05 * (offset + 10)) {
    result.rejection = "Too big measurement value during calibration.";
  }
  return result;
}

}  // namespace orvane
