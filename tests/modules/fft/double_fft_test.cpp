// The forward FFTs and the spectrum computation against numpy.fft with the same window and
// scale, and the spectrum worker's handling of one frame.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/logging.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/daq/fft_calc.hpp"
#include "modules/fft/double_fft.hpp"

using orvane::testing::TempDirectory;

namespace orvane {
namespace {

using C = std::complex<double>;
using logging::Severity;
using orvane::testing::eventually;
using orvane::testing::LogCapture;

std::vector<double> signal(std::uint64_t n, double cycles, double phase) {
  std::vector<double> v(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / static_cast<double>(n);
    v[k] = std::cos(2.0 * std::numbers::pi * cycles * t + phase) + 0.25 * std::sin(2.0 * std::numbers::pi * 3.7 * t);
  }
  return v;
}

// Phases in (-pi, pi] of a rising phase with a wobble: wraps of about 2 pi.
std::vector<double> wrappedPhase(std::uint64_t n) {
  std::vector<double> v(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    const double unwrapped = 0.9 * static_cast<double>(k) + 0.4 * std::sin(0.3 * static_cast<double>(k));
    v[k] = std::remainder(unwrapped, 2.0 * std::numbers::pi);
  }
  return v;
}

// numpy's spectrum of the same input: window from the periodic formula, unwrapping and
// detrending for phases, then fft or rfft; one "re im" line per bin, then the scale.
std::vector<C> numpySpectrum(const std::vector<double>& first, const std::vector<double>& second, bool isComplex,
                             bool isPhase, std::int32_t window, double& scale) {
  TempDirectory directory;
  const auto input = directory.path() / "input.txt";
  {
    std::ofstream out(input);
    out.precision(17);
    for (std::size_t k = 0; k < first.size(); ++k) out << first[k] << ' ' << second[k] << '\n';
  }
  const auto script = directory.path() / "spectrum.py";
  std::ofstream(script) << R"(import numpy as np
import sys
d = np.loadtxt(sys.argv[1], ndmin=2); kind = sys.argv[2]; t = int(sys.argv[3])
n = len(d); x = np.arange(n) / n
w = {0: np.ones(n), 1: 0.5 - 0.5 * np.cos(2 * np.pi * x), 2: 0.54 - 0.46 * np.cos(2 * np.pi * x),
     3: 0.35875 - 0.48829 * np.cos(2 * np.pi * x) + 0.14128 * np.cos(4 * np.pi * x) - 0.01168 * np.cos(6 * np.pi * x),
     16: np.exp(-4 * x), 17: np.cos(np.pi * x / 2), 18: np.cos(np.pi * x / 2) ** 2}[t]
if kind == 'complex':
    s = np.fft.fft((d[:, 0] + 1j * d[:, 1]) * w)
elif kind == 'phase':
    u = np.unwrap(d[:, 0])
    line = (u[-1] - u[0]) / (n - 1) * np.arange(n) + u[0]
    s = np.fft.rfft((u - line) * w)
else:
    s = np.fft.rfft(d[:, 0] * w)
for v in s:
    print('%.17g %.17g' % (v.real, v.imag))
print('%.17g' % (1 / (w.sum() / n * n)))
)";
  const char* kind = isComplex ? "complex" : isPhase ? "phase" : "real";
  std::istringstream lines(orvane::testing::commandOutput("/usr/bin/python3 " + script.string() + " " + input.string() +
                                                          " " + kind + " " + std::to_string(window)));
  std::vector<C> out;
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  if (all.empty()) return out;
  scale = std::stod(all.back());
  all.pop_back();
  for (const std::string& line : all) {
    std::istringstream in(line);
    double re = 0, im = 0;
    in >> re >> im;
    out.emplace_back(re, im);
  }
  return out;
}

void expectSpectraNear(const std::vector<C>& ours, const std::vector<C>& reference) {
  ASSERT_EQ(ours.size(), reference.size());
  double peak = 1.0;
  for (const C& v : reference) peak = std::max(peak, std::abs(v));
  for (std::size_t k = 0; k < ours.size(); ++k) EXPECT_LT(std::abs(ours[k] - reference[k]), 1e-10 * peak) << "bin " << k;
}

TEST(RawFFT, SpectraMatchNumpyForRealComplexAndPhaseInput) {
  struct Case {
    std::uint64_t n;
    bool isComplex;
    bool isPhase;
    std::int32_t window;
  };
  const Case cases[] = {{64, false, false, 0},  {256, false, false, 1}, {128, true, false, 2},
                        {512, true, false, 3},  {64, false, true, 1},   {100, false, true, 16},
                        {32, false, false, 17}, {16, true, false, 18}};
  auto fft = detail::RawFFT::make();
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + ", window " + std::to_string(c.window) +
                 (c.isComplex ? ", complex" : c.isPhase ? ", phase" : ", real"));
    const std::vector<double> first = c.isPhase ? wrappedPhase(c.n) : signal(c.n, 5.0, 0.3);
    const std::vector<double> second = signal(c.n, 9.0, 1.1);
    std::vector<C> spectrum;
    double scale = 0.0;
    double enbw = 0.0;
    fft->compute(c.n, first, second, c.isComplex, c.isPhase, c.window, spectrum, scale, enbw);
    double referenceScale = 0.0;
    expectSpectraNear(spectrum, numpySpectrum(first, second, c.isComplex, c.isPhase, c.window, referenceScale));
    EXPECT_NEAR(scale, referenceScale, 1e-15 * referenceScale);
    EXPECT_EQ(enbw, FftWindow(c.window, c.n).enbw());
  }
}

TEST(RawFFT, PhaseDetrendingAndItsShortInputs) {
  auto fft = detail::RawFFT::make();
  std::vector<C> spectrum;
  double scale = 0.0;
  double enbw = 0.0;
  // 3.0 then -3.0 is a wrap: unwrapped 3.0, 3.283; the line through them leaves zeros.
  fft->compute(2, {3.0, -3.0}, {0.0, 0.0}, false, true, 0, spectrum, scale, enbw);
  ASSERT_EQ(spectrum.size(), 2u);
  EXPECT_NEAR(std::abs(spectrum[0]), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(spectrum[1]), 0.0, 1e-15);
  // A linearly rising phase is all line.
  std::vector<double> ramp(64);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = std::remainder(0.2 * static_cast<double>(k), 2 * std::numbers::pi);
  fft->compute(64, ramp, ramp, false, true, 1, spectrum, scale, enbw);
  for (const C& v : spectrum) EXPECT_NEAR(std::abs(v), 0.0, 1e-12);
  // One value has no line to remove: the spectrum is that value, not NaN.
  fft->compute(1, {0.5}, {0.0}, false, true, 1, spectrum, scale, enbw);
  ASSERT_EQ(spectrum.size(), 1u);
  EXPECT_EQ(spectrum[0], C(0.0, 0.0));
  EXPECT_EQ(scale, 1.0);
}

TEST(DoubleFft, PlansAreMadeOnlyWhenTheLengthChanges) {
  ComplexToComplexDoubleFft complexFft;
  RealToComplexDoubleFft realFft;
  const std::uint64_t before = fftPlansMade();
  for (int frame = 0; frame < 50; ++frame) {
    complexFft.setLength(64);
    realFft.setLength(64);
    complexFft.setInput(0, 1.0, 0.0);
    for (std::uint64_t k = 1; k < 64; ++k) complexFft.setInput(k, 0.0, 0.0);
    for (std::uint64_t k = 0; k < 64; ++k) realFft.setInput(k, k == 1 ? 1.0 : 0.0);
    complexFft.execute();
    realFft.execute();
  }
  EXPECT_EQ(fftPlansMade(), before + 2);
  ASSERT_EQ(complexFft.output().size(), 64u);
  ASSERT_EQ(realFft.output().size(), 33u);
  for (const C& v : complexFft.output()) EXPECT_EQ(v, C(1.0, 0.0));  // an impulse has a flat spectrum
  // A unit at index 1 rotates once over the record: X[m] = exp(-2 pi i m / n).
  for (std::size_t m = 0; m < realFft.output().size(); ++m) {
    const C expected = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(m) / 64.0);
    EXPECT_LT(std::abs(realFft.output()[m] - expected), 1e-14) << m;
  }
  realFft.setLength(7);
  EXPECT_EQ(realFft.output().size(), 4u);
  EXPECT_EQ(fftPlansMade(), before + 3);
}

// ---- The spectrum worker's computation of one frame

struct Worker {
  threading::ExceptionCarrier carrier{8};
  detail::MetaDataQueues queues{std::make_shared<detail::MetaDataProcessingQueue>(),
                                std::make_shared<detail::MetaDataReadyQueue>()};
  std::shared_ptr<detail::FFTCalc> calc = detail::FFTCalc::make(carrier, queues);
};

detail::NodeTrigMetaData& blockWithTone(detail::TriggerMetaData& frame, std::uint64_t columns) {
  detail::NodeTrigMetaData& block = frame.nodeBlock("/dev1/demods/0/sample", 2, columns);
  for (std::uint64_t k = 0; k < columns; ++k) {
    block.values[0][k] = std::cos(0.1 * static_cast<double>(k));
    block.values[1][k] = std::sin(0.1 * static_cast<double>(k));
  }
  block.sampleCount = columns;
  return block;
}

TEST(FFTCalc, LengthsAndBinCountsOfFullAndPreviewFrames) {
  Worker worker;
  detail::TriggerMetaData frame({100, 0}, 10, 0.0);
  detail::NodeTrigMetaData& block = blockWithTone(frame, 512);
  block.addSpectrumRequest("x", 1e-6, 10, 0, 0, 0, 1, std::nan(""), 0, 0.0);
  block.addSpectrumRequest("xiy", 1e-6, 10, 0, 1, 1, 1, std::nan(""), 0, 0.0);
  worker.calc->computeSpectra(frame);
  EXPECT_EQ(block.spectra["x"].fftLength, 512u);
  EXPECT_EQ(block.spectra["x"].binCount, 257u);
  EXPECT_EQ(block.spectra["x"].spectrum.size(), 257u);
  EXPECT_EQ(block.spectra["xiy"].binCount, 511u);
  EXPECT_EQ(block.spectra["xiy"].spectrum.size(), 512u);
  EXPECT_DOUBLE_EQ(block.spectra["x"].amplitudeScale, 1.0 / 256.0);
  EXPECT_DOUBLE_EQ(block.spectra["x"].enbw, 1.5);

  detail::TriggerMetaData preview({100, 0}, 10, 0.0);
  detail::NodeTrigMetaData& partial = blockWithTone(preview, 512);
  partial.setPreview(true);
  partial.sampleCount = 300;
  partial.addSpectrumRequest("x", 1e-6, 10, 0, 0, 0, 1, std::nan(""), 0, 0.0);
  worker.calc->computeSpectra(preview);
  EXPECT_EQ(partial.spectra["x"].fftLength, 256u);
  EXPECT_EQ(partial.spectra["x"].lengthRatio, 2u);
  EXPECT_EQ(partial.spectra["x"].binCount, 257u);
  EXPECT_EQ(partial.spectra["x"].spectrum.size(), 129u);

  // Previews of 0 and 1 samples transform one value.
  for (const std::uint64_t count : {0u, 1u}) {
    detail::TriggerMetaData tiny({100, 0}, 10, 0.0);
    detail::NodeTrigMetaData& few = blockWithTone(tiny, 8);
    few.setPreview(true);
    few.sampleCount = count;
    few.addSpectrumRequest("theta", 1e-6, 10, 0, 0, 2, 1, std::nan(""), 0, 0.0);
    worker.calc->computeSpectra(tiny);
    EXPECT_EQ(few.spectra["theta"].fftLength, 1u);
    EXPECT_EQ(few.spectra["theta"].lengthRatio, 8u);
    ASSERT_EQ(few.spectra["theta"].spectrum.size(), 1u);
    EXPECT_FALSE(std::isnan(few.spectra["theta"].spectrum[0].real()));
  }
}

TEST(FFTCalc, BadRequestsAreLoggedAndTheWorkerGoesOn) {
  Worker worker;
  LogCapture log;
  detail::TriggerMetaData frame({100, 0}, 10, 0.0);
  detail::NodeTrigMetaData& block = blockWithTone(frame, 64);
  block.addSpectrumRequest("a", 1e-6, 10, 0, 2, 0, 1, std::nan(""), 0, 0.0);  // second index beyond the values
  block.addSpectrumRequest("b", 1e-6, 10, 0, 0, 0, 5, std::nan(""), 0, 0.0);  // unknown window
  block.addSpectrumRequest("c", 1e-6, 10, 0, 0, 0, 1, std::nan(""), 0, 0.0);
  worker.calc->computeSpectra(frame);
  EXPECT_TRUE(log.contains(Severity::error, "Source signal index out of bounds. Skipped FFT calculation."));
  EXPECT_TRUE(block.spectra["a"].spectrum.empty());
  EXPECT_EQ(block.spectra["a"].amplitudeScale, 1.0);
  EXPECT_TRUE(log.contains(Severity::error, "Unknown FFT window function."));
  EXPECT_TRUE(block.spectra["b"].spectrum.empty());
  EXPECT_EQ(block.spectra["c"].spectrum.size(), 33u);
}

TEST(FFTCalc, RunsAsAThreadBetweenTheQueuesAndStopsAtOnce) {
  Worker worker;
  worker.calc->start();
  auto frame = std::make_shared<detail::TriggerMetaData>(TriggerEvent{100, 0}, 10, 0.0);
  blockWithTone(*frame, 32).addSpectrumRequest("x", 1e-6, 10, 0, 0, 0, 0, std::nan(""), 0, 0.0);
  worker.queues.first->push(frame, 5);
  detail::TriggerMetaDataPtr done;
  const auto takeDone = [&] {
    done = worker.queues.second->tryPop();
    return done != nullptr;
  };
  eventually(takeDone, std::chrono::seconds(5));
  ASSERT_EQ(done, frame);
  EXPECT_EQ(done->nodes().begin()->second->spectra.at("x").spectrum.size(), 17u);
  worker.calc->stop();
  EXPECT_FALSE(worker.calc->isRunning());
  worker.queues.first->push(frame, 5);
  EXPECT_EQ(worker.queues.first->size(), 1u);  // a stopped worker takes nothing

  // Started again, the worker takes frames again.
  worker.calc->start();
  done.reset();
  eventually(takeDone, std::chrono::seconds(5));
  EXPECT_EQ(done, frame);
  worker.calc->stop();
}

}  // namespace
}  // namespace orvane
