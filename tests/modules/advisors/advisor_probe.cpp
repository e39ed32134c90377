// advisor-probe: runs the PLL loop model, the stability verdict on its closed loop and the
// precompensation filters on the cases of a JSON file and writes inputs and results as JSON,
// for independent peers (Octave, Python) to recompute.
//
// Usage: advisor-probe CASES_JSON
// Output: {"loops": [{"rate", "frequencies", "blocks": [{"name", "num", "den", "response"}],
//                     "factors": [{"num", "den", "exponent"}], "openLoop", "closedLoop"}],
//          "stability": [{"samples", "factors": [...], "placement", "outermost"}],
//          "filters": [{"name", "b", "a", "x", "y"}],
//          "quantizer": [[x, q(x)]], "latencies": [{"exponentials", "highpass", "bounce", "fir",
//          "samples"}], "stages": {...}}
// A complex number is [re, im].

#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "control/loop_stability.hpp"
#include "modules/advisors/pll/pll_loop_model.hpp"
#include "modules/advisors/precomp/precomp_filter_model.hpp"

using nlohmann::json;
using namespace orvane;

namespace {

json complexList(const std::vector<std::complex<double>>& values) {
  json out = json::array();
  for (const auto& v : values) out.push_back({v.real(), v.imag()});
  return out;
}

json factorList(const pll::LoopFactors& factors) {
  json out = json::array();
  for (const pll::LoopFactor& factor : factors)
    out.push_back({{"num", factor.block.numerator}, {"den", factor.block.denominator}, {"exponent", factor.exponent}});
  return out;
}

json loopCase(const json& c, const std::vector<double>& frequencies) {
  const pll::PllLoopModel model(c.at("kp"), c.at("ki"), c.at("kd"), c.at("order"), c.at("bw"), c.at("t"));
  json out = {{"rate", model.loopRate}, {"frequencies", frequencies}, {"blocks", json::array()},
              {"factors", json::array()}};
  const std::pair<const char*, const pll::LoopBlock*> blocks[] = {
      {"loopDelay", &model.loopDelay},     {"demodulatorSection", &model.demodulatorSection},
      {"demodulatorFilter", &model.demodulatorFilter}, {"controller", &model.controller},
      {"integrator", &model.integrator},   {"openLoopBlock", &model.openLoopBlock},
      {"closedLoopBlock", &model.closedLoopBlock}};
  for (const auto& [name, block] : blocks) {
    out["blocks"].push_back({{"name", name},
                             {"num", block->numerator},
                             {"den", block->denominator},
                             {"response", complexList(block->response(frequencies))}});
  }
  const pll::LoopFactors factors = model.openLoopFactors();
  std::vector<std::complex<double>> open;
  for (const double f : frequencies) {
    const pll::MagnitudePhase r = pll::factorResponseAt(factors, f);
    open.push_back(std::polar(r.magnitude, r.phase));
  }
  out["factors"] = factorList(factors);
  out["openLoop"] = complexList(open);
  out["closedLoop"] = complexList(pll::closedLoopResponse(factors, frequencies));
  return out;
}

// Where the closed loop's poles lie, as the PLL advisor judges it.
json stabilityCase(const json& c) {
  const pll::PllLoopModel model(c.at("kp"), c.at("ki"), c.at("kd"), c.at("order"), c.at("bw"), c.at("t"));
  const pll::LoopFactors factors = model.openLoopFactors();
  const control::PoleVerdict verdict = control::placeClosedLoopPoles(pll::polynomialFactors(factors), true);
  const char* const placements[] = {"stable", "unstable", "unknown"};
  return {{"samples", c.at("samples")},
          {"factors", factorList(factors)},
          {"placement", placements[static_cast<int>(verdict.placement)]},
          {"outermost", {verdict.outermost.real(), verdict.outermost.imag()}}};
}

// A reproducible test signal: a step, a ramp and a few tones.
std::vector<double> signal(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    x[i] = (i >= 20 ? 1.0 : 0.0) + 0.3 * std::sin(0.05 * t) - 0.2 * std::cos(0.71 * t) + 1e-3 * t;
  }
  return x;
}

json filterCase(const char* name, const precomp::FilterCoefficients& f, const std::vector<double>& x) {
  std::vector<double> y = x;
  precomp::applyFilter(f, y);
  return {{"name", name}, {"b", f.numerator}, {"a", f.denominator}, {"x", x}, {"y", y}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: advisor-probe CASES_JSON\n";
    return 2;
  }
  const json cases = json::parse(std::ifstream(argv[1]));
  json out = {{"loops", json::array()}, {"filters", json::array()}, {"quantizer", json::array()},
              {"latencies", json::array()}};
  const std::vector<double> frequencies = cases.at("frequencies");
  for (const json& c : cases.at("loops")) out["loops"].push_back(loopCase(c, frequencies));
  out["stability"] = json::array();
  for (const json& c : cases.at("stability")) out["stability"].push_back(stabilityCase(c));

  const json& p = cases.at("precomp");
  const double fs = p.at("fs");
  const std::vector<double> x = signal(p.at("length"));
  // The demodulator section's step.
  const pll::PllLoopModel model(1.0, 0.0, 0.0, 1, 20000.0, 0);
  out["filters"].push_back(filterCase("demodulatorSection step",
                                      {model.demodulatorSection.numerator, model.demodulatorSection.denominator},
                                      std::vector<double>(x.size(), 1.0)));
  out["filters"].push_back(filterCase("general", {p.at("b"), p.at("a")}, x));
  precomp::FilterSettings s;
  s.samplingFrequency = fs;
  for (const json& e : p.at("exponentials")) {
    const std::size_t k = e.at("index");
    s.exponentials[k] = {true, e.at("tau"), e.at("amplitude")};
  }
  for (const auto& inverse : precomp::exponentialInverses(s)) out["filters"].push_back(filterCase("exponential inverse", inverse, x));
  out["filters"].push_back(filterCase("highpass inverse", precomp::highpassInverse(p.at("highpass"), fs), x));
  const std::size_t d = precomp::bounceSamples(p.at("bounce").at(0), fs);
  out["filters"].push_back(filterCase("bounce inverse", precomp::bounceInverse(d, p.at("bounce").at(1)), x));
  out["filters"].push_back(filterCase("bounce inverse at 0", precomp::bounceInverse(0, p.at("bounce").at(1)), x));
  const std::vector<double> fir = precomp::realisableFirCoefficients(p.at("fir"));
  out["filters"].push_back(filterCase("FIR", {precomp::firTaps(fir), {1.0}}, x));
  out["filters"].push_back(filterCase("FIR inverse", precomp::firInverse(fir), x));

  for (const double v : cases.at("quantizer").get<std::vector<double>>())
    out["quantizer"].push_back({v, precomp::quantizeCoefficient(v)});
  for (int mask = 0; mask < 32; ++mask) {
    precomp::FilterSettings l;
    const int exponentials = mask % 4 == 3 ? 8 : mask % 4;
    for (int k = 0; k < exponentials; ++k) l.exponentials[static_cast<std::size_t>(k)].enabled = true;
    l.highpass.enabled = (mask & 4) != 0;
    l.bounce.enabled = (mask & 8) != 0;
    l.fir.enabled = (mask & 16) != 0;
    out["latencies"].push_back({{"exponentials", exponentials},
                                {"highpass", l.highpass.enabled},
                                {"bounce", l.bounce.enabled},
                                {"fir", l.fir.enabled},
                                {"samples", precomp::latencySamples(l)}});
  }

  // Forward stages in their special cases: amplitude 0, a partial block, a constant input.
  const double tau = p.at("highpass");
  std::vector<double> zeroAmplitude = x;
  precomp::applyExponential(zeroAmplitude, 1e-7, 0.0, fs);
  std::vector<double> partial(x.begin(), x.begin() + 5);
  precomp::applyExponential(partial, 1e-8, 0.5, fs);
  std::vector<double> constant(21, 0.25);
  precomp::applyHighpass(constant, tau, fs);
  out["stages"] = {{"fs", fs},
                   {"x", x},
                   {"exponentialZeroAmplitude", zeroAmplitude},
                   {"exponentialPartialBlock", partial},
                   {"highpassTau", tau},
                   {"highpassConstant", constant}};
  std::cout << out.dump() << "\n";
  return 0;
}
