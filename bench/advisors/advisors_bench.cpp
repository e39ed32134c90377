// The PLL advisor's closed-loop scan against a plain std::complex loop over the same factor
// polynomials, its response computation and gain search at orders 1 and 8, and the
// precompensation filter chains (every stage on) against plain direct-form loops doing the
// same multiply-adds. The chains also report their peak heap use in copies of the wave.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <iostream>
#include <new>
#include <numbers>
#include <vector>

#include "../ratio_reporter.hpp"
#include "modules/advisors/pll/pll_gain_search.hpp"
#include "modules/advisors/pll/pll_loop_model.hpp"
#include "modules/advisors/precomp/precomp_filter_model.hpp"

// ---- Heap accounting for the chains' peak memory.
namespace {
std::atomic<std::size_t> heapNow{0};
std::atomic<std::size_t> heapPeak{0};

void* allocate(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const std::size_t now = heapNow.fetch_add(n) + n;
  std::size_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}
void release(void* q) noexcept {
  if (q == nullptr) return;
  void* p = static_cast<char*>(q) - 16;
  heapNow.fetch_sub(*static_cast<std::size_t*>(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using namespace orvane;

pll::PllLoopModel order8Model() {
  pll::PllSearchState s;
  s.order = 8;
  pll::searchGains(s);
  return pll::PllLoopModel(s.kp, s.ki, 0.0, 8, s.demodBandwidth, 0);
}

constexpr std::size_t kScanPoints = 100000;  // 1e-4 Hz to 1 MHz in steps of 10 Hz

// A level never reached: the scan runs its full first pass and every refinement.
void BM_ClosedLoopMagnitudeDrop(benchmark::State& state) {
  const pll::LoopFactors factors = order8Model().openLoopFactors();
  for (auto _ : state) benchmark::DoNotOptimize(pll::closedLoopMagnitudeDrop(factors, 0.0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kScanPoints));
}

// The same first pass as a plain loop: each factor summed term by term, raised to its power.
void BM_PlainClosedLoopScan(benchmark::State& state) {
  const pll::LoopFactors factors = order8Model().openLoopFactors();
  const double ts = factors.front().block.samplingTime;
  for (auto _ : state) {
    double found = 1e6;
    for (std::size_t k = 0; k < kScanPoints; ++k) {
      const double f = 1e-4 + 10.0 * static_cast<double>(k);
      const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi * f * ts);
      std::complex<double> l(1.0, 0.0);
      for (const pll::LoopFactor& factor : factors) {
        std::complex<double> n(0.0), d(0.0), p(1.0);
        for (std::size_t j = 0; j < factor.block.numerator.size(); ++j, p *= w) {
          n += factor.block.numerator[j] * p;
          d += factor.block.denominator[j] * p;
        }
        l *= std::pow(n / d, static_cast<double>(factor.exponent));
      }
      if (std::abs(l / (l + 1.0)) < 0.0) found = f;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kScanPoints));
}

// What the advisor computes for one set of coefficients.
void BM_ComputeResponse(benchmark::State& state) {
  pll::PllSearchState s;
  s.order = state.range(0);
  pll::searchGains(s);
  for (auto _ : state) {
    const pll::PllLoopModel model(s.kp, s.ki, 0.0, s.order, s.demodBandwidth, s.rateIndex);
    const pll::LoopFactors factors = model.openLoopFactors();
    benchmark::DoNotOptimize(pll::closedLoopMagnitudeDrop(factors, std::pow(10.0, -0.15)));
    benchmark::DoNotOptimize(pll::closedLoopResponse(factors, pll::makeLogGrid(-1.0, std::log10(2e5), 250)));
    benchmark::DoNotOptimize(pll::phaseMarginOf(factors));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_SearchGains(benchmark::State& state) {
  for (auto _ : state) {
    pll::PllSearchState s;
    s.order = state.range(0);
    pll::searchGains(s);
    benchmark::DoNotOptimize(s.ki);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

precomp::FilterSettings allStages() {
  precomp::FilterSettings s;
  for (std::size_t k = 0; k < precomp::kExponentials; ++k)
    s.exponentials[k] = {true, 1e-8 * static_cast<double>(k + 1), 0.05 * static_cast<double>(k + 1)};
  s.highpass = {true, 1e-5};
  s.bounce = {true, precomp::realisableBounceDelay(5e-9, 2.4e9), 0.1};
  std::vector<double> fir(precomp::kFirCoefficients, 0.0);
  fir[0] = 1.0;
  fir[1] = 0.05;
  fir[9] = -0.02;
  s.fir = {true, precomp::realisableFirCoefficients(fir)};
  return s;
}

std::vector<double> testWave(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = i > 96 ? 1.0 : 0.0;
  return x;
}

// What the advisor's simulation does: both chains on copies of the input wave.
void BM_Simulate(benchmark::State& state) {
  const precomp::FilterSettings s = allStages();
  const std::vector<double> input = testWave(static_cast<std::size_t>(state.range(0)));
  std::size_t peak = 0;
  for (auto _ : state) {
    heapPeak.store(heapNow.load());
    const std::size_t before = heapNow.load();
    std::vector<double> forward = input;
    precomp::forwardChain(s, forward);
    std::vector<double> backward = input;
    precomp::inverseChain(s, backward);
    benchmark::DoNotOptimize(forward.data());
    benchmark::DoNotOptimize(backward.data());
    peak = std::max(peak, heapPeak.load() - before);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
  // The input wave is one copy; the chains add what they allocate.
  state.counters["wave_copies"] = 1.0 + static_cast<double>(peak) / (8.0 * static_cast<double>(state.range(0)));
}

// y = b x / a in direct form, out of place.
void plainFilter(const std::vector<double>& b, const std::vector<double>& a, const std::vector<double>& x,
                 std::vector<double>& y) {
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) {
    double acc = 0.0;
    for (std::size_t j = 0; j < b.size() && j <= i; ++j) acc += b[j] * x[i - j];
    for (std::size_t j = 1; j < a.size() && j <= i; ++j) acc -= a[j] * y[i - j];
    y[i] = acc / a[0];
  }
}

// The same multiply-adds as plain loops: the forward stages as per-sample recursions of their
// arithmetic, every filter in direct form.
void BM_PlainChains(benchmark::State& state) {
  const precomp::FilterSettings s = allStages();
  const std::vector<double> input = testWave(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = input.size();
  const std::size_t d = precomp::bounceSamples(s.bounce.delay, s.samplingFrequency);
  const std::vector<double> taps = precomp::firTaps(s.fir.coefficients);
  std::vector<double> y(n);
  for (auto _ : state) {
    std::vector<double> x = input;
    // High-pass: a running sum and one multiply-add per sample.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      sum += x[i];
      x[i] += (2.0 * sum - x[i]) * 1e-3;
    }
    for (std::size_t i = n; i-- > d;) x[i] += s.bounce.amplitude * x[i - d];
    for (std::size_t k = 0; k < precomp::kExponentials; ++k) {
      double st = 0.0, mean = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        mean += x[i];
        if (i % 8 == 0) st += 1e-3 * (mean * 0.0625 - st);
        x[i] += 0.01 * (st - x[i]);
      }
    }
    plainFilter(taps, {1.0}, x, y);
    benchmark::DoNotOptimize(y.data());
    std::vector<double> back = input;
    for (const auto& f : precomp::exponentialInverses(s)) {
      plainFilter(f.numerator, f.denominator, back, y);
      back.swap(y);
    }
    const auto hp = precomp::highpassInverse(s.highpass.timeConstant, s.samplingFrequency);
    plainFilter(hp.numerator, hp.denominator, back, y);
    back.swap(y);
    const auto bounce = precomp::bounceInverse(d, s.bounce.amplitude);
    plainFilter(bounce.numerator, bounce.denominator, back, y);
    back.swap(y);
    plainFilter({1.0}, taps, back, y);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

BENCHMARK(BM_ClosedLoopMagnitudeDrop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainClosedLoopScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeResponse)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchGains)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simulate)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlainChains)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second", {"wave_copies"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto r = reporter.ratio("BM_ClosedLoopMagnitudeDrop", "BM_PlainClosedLoopScan")) {
    std::cout << "closed-loop scan at order 8, ours / plain complex loop: " << *r << " (goal >= 0.5)\n";
  }
  for (const char* n : {"1000000", "10000000"}) {
    const std::string suffix = std::string("/") + n + "/iterations:2";
    if (const auto r = reporter.ratio("BM_Simulate" + suffix, "BM_PlainChains" + suffix)) {
      std::cout << "both chains at " << n << " samples, ours / plain direct form: " << *r << " (goal >= 0.5)\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
