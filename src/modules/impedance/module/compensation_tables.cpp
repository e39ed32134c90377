#include "modules/impedance/module/compensation_tables.hpp"

#include <array>
#include <cmath>

#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

using Rule = CalculationRule;

// The rules of one condition, in the order of `CompensationRule`.
void setRules(CompensationRange& range, Rule short4T, Rule load4T, Rule short2T, Rule load2T) {
  range.rules[RULE_SHORT_4T] = std::move(short4T);
  range.rules[RULE_LOAD_4T] = std::move(load4T);
  range.rules[RULE_SHORT_2T] = std::move(short2T);
  range.rules[RULE_LOAD_2T] = std::move(load2T);
}

std::vector<std::complex<double>> geometricCurve(const std::array<std::complex<double>, 3>& anchors) {
  std::vector<std::complex<double>> curve(201);
  const auto part = [](double a, double b, double t) {
    const double sign = a < 0 ? -1.0 : 1.0;
    return sign * std::exp(std::log(std::abs(a)) * (1 - t) + std::log(std::abs(b)) * t);
  };
  for (std::size_t j = 0; j < curve.size(); ++j) {
    const std::size_t segment = j < 100 ? 0 : 1;
    const double t = static_cast<double>(j - segment * 100) / 100.0;
    const auto& a = anchors[segment];
    const auto& b = anchors[segment + 1];
    curve[j] = {part(a.real(), b.real(), t), part(a.imag(), b.imag(), t)};
  }
  curve[200] = anchors[2];
  return curve;
}

}  // namespace

CompensationRange::CompensationRange(float voltage, float current)
    : voltageRange(voltage), currentRange(current), inputRange(current) {}

CompensationRange::CompensationRange(float voltage, float current, std::int64_t currentGainIn,
                                     std::int64_t voltageGainIn)
    : voltageRange(voltage),
      currentRange(current),
      inputRange(static_cast<float>(currentGainIn * voltageGainIn) * current),
      currentGain(currentGainIn),
      voltageGain(voltageGainIn) {}

CompensationTable vrnInternalRanges() {
  constexpr std::array<float, 4> voltages{1.5f, 1.0f, 0.3f, 0.05f};
  constexpr std::array<float, 4> currents{0.01f, 0.001f, 1e-4f, 1e-5f};
  constexpr std::array<std::int64_t, 4> currentGains{100, 1000, 1000, 1000};
  constexpr std::array<std::int64_t, 4> voltageGains{1, 1, 1, 10};
  CompensationTable table;
  for (std::size_t c = 0; c < currents.size(); ++c) {
    for (float v : voltages) table.emplace_back(v, currents[c], currentGains[c], voltageGains[c]);
  }
  // Derivations shared by the four- and two-terminal lists.
  const auto both = [&](std::size_t i, Rule shortRule, Rule loadRule) {
    setRules(table[i], shortRule, loadRule, shortRule, loadRule);
  };
  both(2, {}, {1, 6, 5});
  both(3, {}, {1, 7, 5});
  both(8, {10, 4, 6}, {10, 4, 6});
  both(9, {10, 5, 6}, {10, 5, 6});
  both(12, {15, 4, 7}, {15, 4, 7});
  both(13, {15, 5, 7}, {15, 5, 7});
  both(14, {15, 10, 11}, {15, 10, 11});
  return table;
}

CompensationTable vrnUserRanges() { return {CompensationRange(1.0f, 0.01f, 100, 1)}; }

CompensationTable pzInternalRanges() {
  constexpr std::array<float, 6> voltages{3.0f, 1.0f, 0.3f, 0.1f, 0.03f, 0.01f};
  constexpr std::array<float, 6> currents{0.01f, 0.001f, 1e-4f, 1e-5f, 1e-6f, 1e-7f};
  CompensationTable table;
  for (float c : currents) {
    for (float v : voltages) table.emplace_back(v, c);
  }
  // short4T, load4T, short2T, load2T per index; the load steps follow below.
  const std::array<std::array<Rule, 4>, 36> rules{{
      {Rule{}, Rule{}, Rule{}, Rule{}},
      {Rule{}, Rule{}, Rule{0}, Rule{0}},
      {Rule{}, Rule{}, Rule{0}, Rule{0}},
      {Rule{}, Rule{2, 15, 14}, Rule{0}, Rule{0}},
      {Rule{}, Rule{2, 16, 14}, Rule{0}, Rule{0}},
      {Rule{}, Rule{2, 17, 14}, Rule{0}, Rule{0}},
      {Rule{10, 0, 4}, Rule{}, Rule{}, Rule{}},
      {Rule{10, 1, 4}, Rule{}, Rule{6}, Rule{6}},
      {Rule{10, 2, 4}, Rule{}, Rule{6}, Rule{6}},
      {Rule{10, 3, 4}, Rule{8, 15, 14}, Rule{6}, Rule{6}},
      {Rule{}, Rule{8, 16, 14}, Rule{6}, Rule{6}},
      {Rule{}, Rule{8, 17, 14}, Rule{6}, Rule{6}},
      {Rule{17, 0, 5}, Rule{}, Rule{}, Rule{}},
      {Rule{17, 1, 5}, Rule{}, Rule{12}, Rule{12}},
      {Rule{17, 2, 5}, Rule{}, Rule{12}, Rule{12}},
      {Rule{17, 3, 5}, Rule{}, Rule{12}, Rule{12}},
      {Rule{17, 4, 5}, Rule{}, Rule{12}, Rule{12}},
      {Rule{}, Rule{}, Rule{12}, Rule{12}},
      {Rule{12}, Rule{20, 12, 14}, Rule{12}, Rule{}},
      {Rule{13}, Rule{20, 13, 14}, Rule{12}, Rule{18}},
      {Rule{14}, Rule{}, Rule{12}, Rule{18}},
      {Rule{15}, Rule{22, 15, 16}, Rule{12}, Rule{18}},
      {Rule{16}, Rule{}, Rule{12}, Rule{18}},
      {Rule{17}, Rule{22, 17, 16}, Rule{12}, Rule{18}},
      {Rule{12}, Rule{}, Rule{12}, Rule{}},
      {Rule{13}, Rule{}, Rule{12}, Rule{24}},
      {Rule{14}, Rule{}, Rule{12}, Rule{24}},
      {Rule{15}, Rule{}, Rule{12}, Rule{24}},
      {Rule{16}, Rule{}, Rule{12}, Rule{24}},
      {Rule{17}, Rule{}, Rule{12}, Rule{24}},
      {Rule{12}, Rule{33, 24, 27}, Rule{12}, Rule{}},
      {Rule{13}, Rule{33, 25, 27}, Rule{12}, Rule{30}},
      {Rule{14}, Rule{33, 26, 27}, Rule{12}, Rule{30}},
      {Rule{15}, Rule{}, Rule{12}, Rule{30}},
      {Rule{16}, Rule{33, 28, 27}, Rule{12}, Rule{30}},
      {Rule{17}, Rule{33, 29, 27}, Rule{12}, Rule{30}},
  }};
  for (std::size_t i = 0; i < table.size(); ++i) {
    setRules(table[i], rules[i][0], rules[i][1], rules[i][2], rules[i][3]);
    // Conditions 18 to 23 take their two-terminal load in step 3, 24 to 35 both loads.
    table[i].loadStep2T = i >= 18 ? 3 : 2;
    table[i].loadStep4T = i >= 24 ? 3 : 2;
  }
  return table;
}

CompensationTable pzUserRanges() {
  CompensationTable table{CompensationRange(3.0f, 0.01f), CompensationRange(3.0f, 1e-4f),
                          CompensationRange(3.0f, 1e-6f)};
  for (std::size_t i = 1; i < table.size(); ++i) table[i].rules[RULE_SHORT_4T] = table[i].rules[RULE_OPEN_4T] = {0};
  return table;
}

CompensationTable pzHighImpedanceRanges() {
  CompensationTable table;
  for (float current : {0.01f, 0.001f, 1e-4f, 1e-5f, 1e-6f, 1e-7f}) table.emplace_back(3.0f, current);
  for (std::size_t i = 1; i < table.size(); ++i) table[i].rules[RULE_SHORT_4T] = table[i].rules[RULE_OPEN_4T] = {0};
  table[4].loadStep4T = 3;
  table[5].loadStep4T = 3;
  return table;
}

bool isMeasuredInStep(const CompensationRange& range, std::int64_t step, bool twoTerminal) {
  const std::int64_t loadStep = twoTerminal ? range.loadStep2T : range.loadStep4T;
  if (step >= 2 && step != loadStep) return false;
  if (step < 0) return false;
  const std::size_t list = static_cast<std::size_t>(std::min<std::int64_t>(step, 2));
  return range.rules[list + (twoTerminal ? 3 : 0)].empty();
}

std::vector<std::complex<double>> internalOpenCurveA() {
  return geometricCurve({{{27798438.482721, -6172510269.605996},
                          {243390.49966, -17926620.214892},
                          {3408.314895, -53241.559252}}});
}

std::vector<std::complex<double>> internalOpenCurveB() {
  return geometricCurve({{{98096604.616587, -5916279822.517369},
                          {303254.898441, -17228657.970168},
                          {2141.626623, -51916.413982}}});
}

std::int64_t expectedStatusFor(std::int64_t mode, bool highImpedance) {
  std::int64_t bits = 0;
  // Up to open-and-load, a mode's bits are its steps; three loads take the three step slots, and
  // the internal compensation takes short, load and the fourth load.
  if (mode >= CALIB_MODE_S && mode <= CALIB_MODE_OL) bits = mode;
  if (mode == CALIB_MODE_SOL || mode == CALIB_MODE_LLL) bits = 7;
  if (mode == CALIB_MODE_INTERNAL) bits = 13;
  if (highImpedance && mode >= CALIB_MODE_L && mode <= CALIB_MODE_SOL) bits |= 8;
  return bits;
}

bool boardRevisionMatches(const std::string& revision, const std::string& pattern) {
  if (revision.size() < pattern.size()) return false;
  return equalsIgnoringAsciiCase(std::string_view(revision).substr(0, pattern.size()), pattern);
}

}  // namespace orvane
