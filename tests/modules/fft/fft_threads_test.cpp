// Spectra computed on several threads at once, each with its own plans: plan making and
// destruction are serialised, executing runs in parallel.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "modules/daq/fft_calc.hpp"

namespace orvane {
namespace {

TEST(FftThreads, TwoWorkersPlanAndComputeAtTheSameTime) {
  const auto work = [](std::uint64_t base, std::vector<double>& peaks) {
    auto fft = detail::RawFFT::make();
    for (int round = 0; round < 40; ++round) {
      const std::uint64_t n = base << (round % 4);  // a new length, so a new plan, every round
      std::vector<double> x(n);
      for (std::uint64_t k = 0; k < n; ++k) x[k] = std::cos(2.0 * M_PI * 4.0 * static_cast<double>(k) / static_cast<double>(n));
      std::vector<std::complex<double>> spectrum;
      double scale = 0;
      double enbw = 0;
      fft->compute(n, x, x, false, false, round % 2, spectrum, scale, enbw);
      peaks.push_back(2.0 * std::abs(spectrum[4]) * scale);
    }
  };
  std::vector<double> a;
  std::vector<double> b;
  std::thread first(work, 64, std::ref(a));
  std::thread second(work, 96, std::ref(b));
  first.join();
  second.join();
  for (const double peak : a) EXPECT_NEAR(peak, 1.0, 1e-12);
  for (const double peak : b) EXPECT_NEAR(peak, 1.0, 1e-12);
}

}  // namespace
}  // namespace orvane
