// FFT windows against numpy (the periodic formulas) and Octave's own window functions, their
// coherent gain and noise bandwidth, the window cache, and the demodulator filter response.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "modules/fft/demod_filter_response.hpp"
#include "modules/fft/fft_window.hpp"

using orvane::testing::TempDirectory;

namespace orvane {
namespace {

std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

std::vector<double> windowValues(std::int32_t type, std::uint64_t n) {
  const FftWindow w(type, n);
  std::vector<double> out;
  for (std::uint64_t k = 0; k < n; ++k) out.push_back(w[k]);
  return out;
}

void expectAllNear(const std::vector<double>& ours, const std::vector<double>& reference, double tolerance) {
  ASSERT_EQ(ours.size(), reference.size());
  for (std::size_t k = 0; k < ours.size(); ++k) EXPECT_NEAR(ours[k], reference[k], tolerance) << "index " << k;
}

constexpr std::int32_t kTypes[] = {0, 1, 2, 3, 16, 17, 18};

TEST(FftWindow, ValuesFollowThePeriodicFormulasAsNumpyComputesThem) {
  TempDirectory directory;
  const auto script = directory.path() / "windows.py";
  std::ofstream(script) << R"(import numpy as np
import sys
n = int(sys.argv[1]); x = np.arange(n) / n
w = {0: np.ones(n), 1: 0.5 - 0.5 * np.cos(2 * np.pi * x), 2: 0.54 - 0.46 * np.cos(2 * np.pi * x),
     3: 0.35875 - 0.48829 * np.cos(2 * np.pi * x) + 0.14128 * np.cos(4 * np.pi * x) - 0.01168 * np.cos(6 * np.pi * x),
     16: np.exp(-4 * x), 17: np.cos(np.pi * x / 2), 18: np.cos(np.pi * x / 2) ** 2}
for t in (0, 1, 2, 3, 16, 17, 18):
    v = w[t]
    print(' '.join('%.17g' % e for e in v), '%.17g' % (v.sum() / n), '%.17g' % (n * (v * v).sum() / v.sum() ** 2))
)";
  for (const std::uint64_t n : {8u, 33u, 1024u}) {
    std::istringstream lines(orvane::testing::commandOutput("/usr/bin/python3 " + script.string() + " " + std::to_string(n)));
    for (const std::int32_t type : kTypes) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line)) << "type " << type;
      std::vector<double> reference = numbers(line);
      ASSERT_EQ(reference.size(), n + 2);
      const double enbw = reference.back();
      reference.pop_back();
      const double gain = reference.back();
      reference.pop_back();
      SCOPED_TRACE("type " + std::to_string(type) + ", n " + std::to_string(n));
      expectAllNear(windowValues(type, n), reference, 1e-14);
      const FftWindow w(type, n);
      EXPECT_NEAR(w.coherentGain(), gain, 1e-13);
      EXPECT_NEAR(w.enbw(), enbw, 1e-12);
      EXPECT_EQ(w.length(), n);
      EXPECT_EQ(w.type(), type);
    }
  }
}

TEST(FftWindow, HannHammingAndBlackmanHarrisMatchOctave) {
  const std::string output = orvane::testing::commandOutput(
      "octave-cli --no-gui --quiet --eval 'pkg load signal; n = 64; "
      "printf(\"%.17g \", hanning(n, \"periodic\")); printf(\"\\n\"); "
      "printf(\"%.17g \", hamming(n, \"periodic\")); printf(\"\\n\"); "
      "printf(\"%.17g \", blackmanharris(n, \"periodic\")); printf(\"\\n\");' 2>/dev/null");
  std::istringstream lines(output);
  for (const std::int32_t type : {1, 2, 3}) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << output;
    SCOPED_TRACE("type " + std::to_string(type));
    expectAllNear(windowValues(type, 64), numbers(line), 1e-14);
  }
}

TEST(FftWindow, GainAndNoiseBandwidthOfTheClassicWindows) {
  struct Case {
    std::int32_t type;
    double gain;
    double enbw;
    double tolerance;
  };
  const Case cases[] = {{0, 1.0, 1.0, 1e-15}, {1, 0.5, 1.5, 1e-12}, {2, 0.54, 1.3628, 1e-4}, {3, 0.35875, 2.0044, 1e-4}};
  for (const Case& c : cases) {
    const FftWindow w(c.type, 4096);
    EXPECT_NEAR(w.coherentGain(), c.gain, 1e-12) << c.type;
    EXPECT_NEAR(w.enbw(), c.enbw, c.tolerance) << c.type;
  }
}

TEST(FftWindow, OneValueIsWeightOneAndUnknownTypesAreRefused) {
  for (const std::int32_t type : kTypes) {
    const FftWindow w(type, 1);
    EXPECT_EQ(w[0], 1.0);
    EXPECT_EQ(w.coherentGain(), 1.0);
    EXPECT_EQ(w.enbw(), 1.0);
  }
  for (const std::int32_t type : {4, 5, 15, 19, -1}) {
    try {
      FftWindowCache().get(type, 16);
      ADD_FAILURE() << "type " << type << " accepted";
    } catch (const VQException& e) {
      EXPECT_STREQ(e.what(), "Unknown FFT window function.");
    }
  }
  EXPECT_THROW(FftWindow(1, 0), VQException);
}

TEST(FftWindowCache, KeepsTenWindowsAndDropsTheOldestFirst) {
  FftWindowCache cache;
  std::vector<std::shared_ptr<const FftWindow>> made;
  for (std::uint64_t n = 1; n <= 11; ++n) made.push_back(cache.get(1, n));
  EXPECT_EQ(cache.size(), 10u);
  EXPECT_EQ(cache.get(1, 2), made[1]);   // still cached
  EXPECT_NE(cache.get(1, 1), made[0]);   // dropped, made again (and dropping length 2)
  EXPECT_NE(cache.get(1, 2), made[1]);
  EXPECT_EQ(cache.get(1, 11), made[10]);
  EXPECT_EQ(cache.size(), 10u);
  // Type and length both make the key.
  EXPECT_NE(cache.get(2, 11), made[10]);
}

TEST(DemodFilterResponse, GainsAreTheLowPassMagnitudeAtEachBin) {
  const DemodFilterResponse fresh;
  EXPECT_EQ(fresh.timeConstant, 0.0);
  EXPECT_EQ(fresh.order, 1u);
  EXPECT_EQ(fresh.binWidth, 1.0);
  EXPECT_EQ(fresh.length, 1u);
  EXPECT_TRUE(fresh.gains.empty());

  struct Case {
    double tc;
    std::uint64_t order;
    double binWidth;
    std::uint64_t length;
  };
  for (const Case& c : {Case{1e-3, 1, 10.0, 64}, Case{2e-4, 4, 3.5, 100}, Case{0.0, 8, 1.0, 3}, Case{1e-2, 3, 0.25, 1}}) {
    DemodFilterResponse response;
    response.update(c.tc, c.order, c.binWidth, c.length);
    ASSERT_EQ(response.gains.size(), c.length);
    for (std::uint64_t k = 0; k < c.length; ++k) {
      const std::complex<double> h(1.0, 2.0 * std::numbers::pi * static_cast<double>(k) * c.binWidth * c.tc);
      const double expected = std::abs(std::pow(h, -static_cast<double>(c.order)));
      EXPECT_NEAR(response.gainAt(k), expected, 1e-14 * std::max(1.0, expected)) << k;
    }
    EXPECT_TRUE(std::isnan(response.gainAt(c.length)));
  }
}

TEST(DemodFilterResponse, RecomputesOnlyWhenAnInputChanged) {
  DemodFilterResponse response;
  response.update(1e-3, 2, 5.0, 8);
  response.gains[3] = -1.0;  // a marker that a recomputation would overwrite
  response.update(1e-3, 2, 5.0, 8);
  EXPECT_EQ(response.gains[3], -1.0);
  struct Change {
    double tc;
    std::uint64_t order;
    double binWidth;
    std::uint64_t length;
  };
  for (const Change& c : {Change{2e-3, 2, 5.0, 8}, Change{1e-3, 3, 5.0, 8}, Change{1e-3, 2, 6.0, 8},
                          Change{1e-3, 2, 5.0, 9}}) {
    response.update(1e-3, 2, 5.0, 8);
    response.gains[3] = -1.0;
    response.update(c.tc, c.order, c.binWidth, c.length);
    EXPECT_GT(response.gains[3], 0.0);
  }
  // The default record's first update computes although its inputs equal the defaults.
  DemodFilterResponse defaults;
  defaults.update(0.0, 1, 1.0, 1);
  EXPECT_EQ(defaults.gainAt(0), 1.0);
}

}  // namespace
}  // namespace orvane
