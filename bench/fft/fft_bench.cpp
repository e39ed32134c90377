// The FFT classes and the spectrum computation against a plain plan of the FFT library of the
// same size on the same input, in the same run: the forward complex and real transforms
// (n = 1024 to 65536), and RawFFT::compute against the plain plan with the same window and
// scaling loop; and the number of plans made over 1000 frames of one length.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <numbers>
#include <vector>

#include "../ratio_reporter.hpp"
#include "modules/daq/fft_calc.hpp"
#include "modules/fft/double_fft.hpp"
#include "modules/fft/fft_window.hpp"

namespace {

using namespace orvane;

std::vector<double> input(std::size_t n, double phase) {
  std::vector<double> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = std::cos(0.01 * static_cast<double>(k) + phase);
  return v;
}

void BM_ComplexOurs(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const auto re = input(n, 0.0);
  const auto im = input(n, 1.0);
  ComplexToComplexDoubleFft fft;
  for (auto _ : state) {
    fft.setLength(n);
    for (std::uint64_t k = 0; k < n; ++k) fft.setInput(k, re[k], im[k]);
    fft.execute();
    benchmark::DoNotOptimize(fft.output().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_ComplexPlain(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const auto re = input(static_cast<std::size_t>(n), 0.0);
  const auto im = input(static_cast<std::size_t>(n), 1.0);
  auto* in = fftw_alloc_complex(static_cast<std::size_t>(n));
  auto* out = fftw_alloc_complex(static_cast<std::size_t>(n));
  fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) {
      in[k][0] = re[static_cast<std::size_t>(k)];
      in[k][1] = im[static_cast<std::size_t>(k)];
    }
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_RealOurs(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const auto x = input(n, 0.0);
  RealToComplexDoubleFft fft;
  for (auto _ : state) {
    fft.setLength(n);
    for (std::uint64_t k = 0; k < n; ++k) fft.setInput(k, x[k]);
    fft.execute();
    benchmark::DoNotOptimize(fft.output().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_RealPlain(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const auto x = input(static_cast<std::size_t>(n), 0.0);
  auto* in = fftw_alloc_real(static_cast<std::size_t>(n));
  auto* out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) in[k] = x[static_cast<std::size_t>(k)];
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// One real spectrum as the spectrum worker makes it: Hann window, transform, copy, scale.
void BM_ComputeOurs(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const auto x = input(n, 0.0);
  auto fft = detail::RawFFT::make();
  std::vector<std::complex<double>> spectrum;
  double scale = 0.0;
  double enbw = 0.0;
  for (auto _ : state) {
    fft->compute(n, x, x, false, false, 1, spectrum, scale, enbw);
    benchmark::DoNotOptimize(spectrum.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_ComputePlain(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const auto x = input(static_cast<std::size_t>(n), 0.0);
  std::vector<double> window(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) window[static_cast<std::size_t>(k)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / n);
  auto* in = fftw_alloc_real(static_cast<std::size_t>(n));
  auto* out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  double sum = 0.0;
  for (const double w : window) sum += w;
  const double scale = 1.0 / sum;  // 1 / (coherent gain x n), known with the window
  std::vector<std::complex<double>> spectrum;
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) in[k] = x[static_cast<std::size_t>(k)] * window[static_cast<std::size_t>(k)];
    fftw_execute(plan);
    const auto* first = reinterpret_cast<const std::complex<double>*>(out);
    spectrum.assign(first, first + n / 2 + 1);
    benchmark::DoNotOptimize(scale);
    benchmark::DoNotOptimize(spectrum.data());
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Plans made by the last run of BM_PlansOver1000Frames.
std::uint64_t plansOver1000Frames = 0;

// 1000 frames of one length: the plan is made once.
void BM_PlansOver1000Frames(benchmark::State& state) {
  const auto x = input(4096, 0.0);
  std::uint64_t made = 0;
  for (auto _ : state) {
    auto fft = detail::RawFFT::make();
    std::vector<std::complex<double>> spectrum;
    double scale = 0.0;
    double enbw = 0.0;
    const std::uint64_t before = fftPlansMade();
    for (int frame = 0; frame < 1000; ++frame) fft->compute(4096, x, x, false, false, 1, spectrum, scale, enbw);
    made = fftPlansMade() - before;
  }
  plansOver1000Frames = made;
  state.counters["plans_made"] = static_cast<double>(made);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1000));
}

BENCHMARK(BM_ComplexOurs)->RangeMultiplier(4)->Range(1024, 65536);
BENCHMARK(BM_ComplexPlain)->RangeMultiplier(4)->Range(1024, 65536);
BENCHMARK(BM_RealOurs)->RangeMultiplier(4)->Range(1024, 65536);
BENCHMARK(BM_RealPlain)->RangeMultiplier(4)->Range(1024, 65536);
BENCHMARK(BM_ComputeOurs)->RangeMultiplier(4)->Range(1024, 65536);
BENCHMARK(BM_ComputePlain)->RangeMultiplier(4)->Range(1024, 65536);
BENCHMARK(BM_PlansOver1000Frames)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* pair : {"Complex", "Real", "Compute"}) {
    for (int n = 1024; n <= 65536; n *= 4) {
      const std::string size = "/" + std::to_string(n);
      if (const auto ratio =
              reporter.ratio(std::string("BM_") + pair + "Ours" + size, std::string("BM_") + pair + "Plain" + size)) {
        std::cout << pair << " n = " << n << ": ours / plain plan " << *ratio << " (goal >= 0.9)\n";
      }
    }
  }
  std::cout << "plans made over 1000 frames of one length: " << plansOver1000Frames << " (goal 1)\n";
  benchmark::Shutdown();
  return 0;
}
