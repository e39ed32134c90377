// The control-system mathematics against plain baselines in the same process:
// - the root finder against the eigenvalues of the companion matrix (goal >= 1.0x);
// - frequency responses against a plain std::complex Horner loop (goal >= 0.8x);
// - a 250-point step integration against as many LU factorisations and solves of the same
//   size (goal >= 0.5x).

#include <benchmark/benchmark.h>

#include <atomic>
#include <complex>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "../ratio_reporter.hpp"
#include "control/polynomial.hpp"
#include "control/rpoly.hpp"
#include "control/state_space.hpp"
#include "control/transfer_fn.hpp"

namespace {

using namespace orvane::control;

Coefficients randomPolynomial(int degree) {
  std::mt19937 random(static_cast<unsigned>(degree));
  std::normal_distribution<double> normal;
  Coefficients c(static_cast<std::size_t>(degree) + 1);
  for (double& x : c) x = normal(random);
  c[0] = 1.0;
  return c;
}

void BM_Rpoly(benchmark::State& state) {
  const int degree = static_cast<int>(state.range(0));
  const Coefficients c = randomPolynomial(degree);
  double re[MAXDEGREE], im[MAXDEGREE];
  for (auto _ : state) {
    int d = degree;
    rpoly(c.data(), d, re, im);
    benchmark::DoNotOptimize(re);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rpoly)->Arg(10)->Arg(40)->Arg(100);

void BM_CompanionEigenvalues(benchmark::State& state) {
  const int degree = static_cast<int>(state.range(0));
  const Coefficients c = randomPolynomial(degree);
  Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(degree, degree);
  for (int i = 0; i < degree; ++i) companion(0, i) = -c[static_cast<std::size_t>(i) + 1] / c[0];
  for (int i = 1; i < degree; ++i) companion(i, i - 1) = 1.0;
  Eigen::EigenSolver<Eigen::MatrixXd> solver(degree);
  for (auto _ : state) {
    solver.compute(companion, false);
    benchmark::DoNotOptimize(solver.eigenvalues().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompanionEigenvalues)->Arg(10)->Arg(40)->Arg(100);

constexpr std::size_t kFrequencies = 100000;

std::vector<double> frequencies() {
  std::vector<double> f(kFrequencies);
  for (std::size_t k = 0; k < kFrequencies; ++k) f[k] = 0.01 * static_cast<double>(k + 1);
  return f;
}

const TransferFn kSystem({1, 2, 3, 4}, {1, 5, 7, 9, 11});

void BM_FreqResponse(benchmark::State& state) {
  const std::vector<double> f = frequencies();
  for (auto _ : state) benchmark::DoNotOptimize(kSystem.freqResponse(f, false).data());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrequencies));
}
BENCHMARK(BM_FreqResponse);

void BM_PlainHorner(benchmark::State& state) {
  const std::vector<double> f = frequencies();
  const Coefficients& num = kSystem.num();
  const Coefficients& den = kSystem.den();
  std::vector<std::complex<double>> out(kFrequencies);
  for (auto _ : state) {
    for (std::size_t k = 0; k < kFrequencies; ++k) {
      const std::complex<double> s(0.0, f[k]);
      std::complex<double> n = 0.0, d = 0.0;
      for (const double a : num) n = n * s + a;
      for (const double b : den) d = d * s + b;
      out[k] = n / d;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrequencies));
}
BENCHMARK(BM_PlainHorner);

constexpr std::size_t kPoints = 250;
const TransferFn kLoop({0, 0, 0, 0, 0, 0, 0, 1}, {1, 7, 21, 35, 35, 21, 7, 1});  // 1/(s+1)^7

void BM_IntegrateStateSpace(benchmark::State& state) {
  const StateSpace model(kLoop);
  const std::atomic<bool> never{false};
  for (auto _ : state) benchmark::DoNotOptimize(integrateStateSpace(model, 0, 20, kPoints, 0, never).data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntegrateStateSpace);

void BM_DirectLuSolves(benchmark::State& state) {
  const StateSpace model(kLoop);
  const auto n = static_cast<Eigen::Index>(model.order());
  Eigen::MatrixXd a(n, n);
  for (Eigen::Index r = 0; r < n; ++r) {
    for (Eigen::Index c = 0; c < n; ++c) a(r, c) = model.A(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
  }
  const Eigen::MatrixXd m = Eigen::MatrixXd::Identity(n, n) / (0.25 * 0.08) - a;
  Eigen::VectorXd x = Eigen::VectorXd::Ones(n);
  for (auto _ : state) {
    for (std::size_t k = 1; k < kPoints; ++k) {
      const Eigen::PartialPivLU<Eigen::MatrixXd> lu(m);
      x = lu.solve(x);
    }
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectLuSolves);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* degree : {"10", "40", "100"}) {
    if (const auto r = reporter.ratio(std::string("BM_Rpoly/") + degree, std::string("BM_CompanionEigenvalues/") + degree)) {
      std::cout << "roots at degree " << degree << ", rpoly / companion eigenvalues: " << *r << " (goal >= 1.0)\n";
    }
  }
  if (const auto r = reporter.ratio("BM_FreqResponse", "BM_PlainHorner")) {
    std::cout << "frequency responses, freqResponse / plain Horner: " << *r << " (goal >= 0.8)\n";
  }
  if (const auto r = reporter.ratio("BM_IntegrateStateSpace", "BM_DirectLuSolves")) {
    std::cout << "250-point step, integration / direct LU solves: " << *r << " (goal >= 0.5)\n";
  }
  benchmark::Shutdown();
  return 0;
}
