// control-probe: runs the control-system mathematics on systems read as JSON from standard
// input and writes the results as JSON, for the independent peers (Octave, numpy) to check.
//
// Input: {"polynomials": [[c0, c1, ...], ...],
//         "systems": [{"num": [...], "den": [...], "ts": 0, "delay": 0, "frequencies": [...],
//                      "step": {"start": 0, "stop": 5, "points": 101}}, ...],
//         "pade": [[T, N], ...], "rosenbrock": [x0, y0]}
// Output: the same keys with the results; a complex number is [re, im], a number that is not
// finite is null.

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "control/simplex.hpp"
#include "control/state_space.hpp"
#include "control/transfer_fn.hpp"

using nlohmann::json;
using namespace orvane::control;

namespace {

json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json numbers(const std::vector<double>& values) {
  json out = json::array();
  for (const double v : values) out.push_back(number(v));
  return out;
}

json complexList(const std::vector<std::complex<double>>& values) {
  json out = json::array();
  for (const auto& v : values) out.push_back({number(v.real()), number(v.imag())});
  return out;
}

json matrix(const Matrix& m) {
  json rows = json::array();
  for (std::size_t r = 0; r < m.rows; ++r) {
    json row = json::array();
    for (std::size_t c = 0; c < m.cols; ++c) row.push_back(m(r, c));
    rows.push_back(row);
  }
  return rows;
}

json margins(const MarginSet& set) {
  return {{"stable", set.stable},
          {"gm", numbers(set.gainMargins)},
          {"gmf", numbers(set.gmFrequencies)},
          {"pm", numbers(set.phaseMargins)},
          {"pmf", numbers(set.pmFrequencies)}};
}

json system(const json& in) {
  const TransferFn tf(in.at("num").get<Coefficients>(), in.at("den").get<Coefficients>(),
                      {in.value("ts", 0.0), in.value("delay", 0.0), "", "", ""});
  json out;
  out["num"] = tf.num();
  out["den"] = tf.den();
  const auto frequencies = in.value("frequencies", std::vector<double>{});
  const auto response = tf.freqResponse(frequencies, false);
  out["freqresp"] = complexList(response);
  const BodeData bode = tf.bode(frequencies, false);
  out["bode"] = {{"magnitude", numbers(bode.magnitude)}, {"phase", numbers(bode.phase)}};
  const StateSpace ss(tf);
  out["A"] = matrix(ss.A);
  out["B"] = matrix(ss.B);
  out["C"] = matrix(ss.C);
  out["D"] = matrix(ss.D);
  const ZpkData zpk = tf.zpkData();
  out["zpk"] = {{"zeros", complexList(zpk.zeros)}, {"poles", complexList(zpk.poles)}, {"gain", number(zpk.gain)}};
  if (in.contains("step")) {
    const json& step = in.at("step");
    const std::atomic<bool> never{false};
    const auto points = integrateStateSpace(ss, step.at("start").get<double>(), step.at("stop").get<double>(),
                                            step.at("points").get<std::size_t>(), 0.0, never);
    json t = json::array(), y = json::array();
    for (const auto& [time, value] : points) {
      t.push_back(time);
      y.push_back(number(value));
    }
    out["step"] = {{"t", t}, {"y", y}};
  }
  out["allmargins"] = margins(TransferFn::allMargins(tf));
  out["margin"] = margins(TransferFn::margin(tf));
  out["bandwidth"] = number(TransferFn::bandwidth(tf, false));
  out["dcgain"] = number(tf.dcGain());
  const TransferFn pade = TransferFn::withAutoPadeDelay(tf);
  out["padenum"] = pade.num();
  out["paden"] = pade.den();
  return out;
}

}  // namespace

int main() {
  try {
    std::ostringstream text;
    text << std::cin.rdbuf();
    const json in = json::parse(text.str());
    json out = json::object();
    if (in.contains("polynomials")) {
      out["roots"] = json::array();
      for (const auto& p : in.at("polynomials")) out["roots"].push_back(complexList(polyRoots(p.get<Coefficients>())));
    }
    if (in.contains("systems")) {
      out["systems"] = json::array();
      for (const auto& s : in.at("systems")) out["systems"].push_back(system(s));
    }
    if (in.contains("pade")) {
      out["pade"] = json::array();
      for (const auto& p : in.at("pade")) {
        const PadeCoefficients c = padeCoefficients(p.at(0).get<double>(), p.at(1).get<unsigned>());
        out["pade"].push_back({{"num", c.num}, {"den", c.den}});
      }
    }
    if (in.contains("rosenbrock")) {
      const auto cost = [](const Point& x) {
        return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
      };
      out["rosenbrock"] = simplexMinimize(cost, in.at("rosenbrock").get<Point>(), 2.220446049250313e-8, 100000, {});
    }
    std::cout << out.dump() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "control-probe: " << e.what() << "\n";
    return 2;
  }
}
