#include "modules/daq/fft_calc.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <thread>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane::detail {
namespace {

std::atomic<std::int64_t> testDelayMs{0};

// The largest power of two not above n; 1 below 2.
std::uint64_t powerOfTwoFloor(std::uint64_t n) { return n < 2 ? 1 : std::bit_floor(n); }

}  // namespace

void RawFFT::compute(std::uint64_t n, const std::vector<double>& first, const std::vector<double>& second,
                     bool isComplex, bool isPhase, std::int32_t window, std::vector<std::complex<double>>& spectrum,
                     double& amplitudeScale, double& enbw) {
  if (n == 0 || n > first.size() || (isComplex && n > second.size())) {
    ORVANE_THROW(VQException("FFT length " + std::to_string(n) + " does not fit the input."));
  }
  const auto w = windows_.get(window, n);
  const double* weights = w->data();
  std::span<const std::complex<double>> output;
  if (isComplex) {
    complexFft_.setLength(n);
    for (std::uint64_t k = 0; k < n; ++k) complexFft_.setInput(k, first[k] * weights[k], second[k] * weights[k]);
    complexFft_.execute();
    output = complexFft_.output();
  } else {
    realFft_.setLength(n);
    if (!isPhase) {
      for (std::uint64_t k = 0; k < n; ++k) realFft_.setInput(k, first[k] * weights[k]);
    } else {
      constexpr double pi = std::numbers::pi;
      unwrapped_.resize(n);
      double correction = 0.0;
      for (std::uint64_t k = 0; k < n; ++k) {
        const double d = first[k] - first[k == 0 ? 0 : k - 1];
        if (d < -pi) correction += 2.0 * pi;
        if (d > pi) correction -= 2.0 * pi;
        unwrapped_[k] = first[k] + correction;
      }
      // The straight line through the first and last phase is a frequency offset, not noise;
      // one value has no line to remove.
      const double origin = unwrapped_[0];
      const double slope = n >= 2 ? (unwrapped_[n - 1] - origin) / static_cast<double>(n - 1) : 0.0;
      for (std::uint64_t k = 0; k < n; ++k) {
        realFft_.setInput(k, (unwrapped_[k] - static_cast<double>(k) * slope - origin) * weights[k]);
      }
    }
    realFft_.execute();
    output = realFft_.output();
  }
  amplitudeScale = 1.0 / (w->coherentGain() * static_cast<double>(n));
  enbw = w->enbw();
  spectrum.assign(output.begin(), output.end());
}

FFTCalc::FFTCalc(threading::ExceptionHandler& handler, MetaDataQueues queues)
    : Runnable("FFTCalc", handler, std::chrono::milliseconds(10000)),
      processing_(std::move(queues.first)),
      ready_(std::move(queues.second)) {}

void FFTCalc::setDelayForTesting(std::chrono::milliseconds delay) noexcept { testDelayMs = delay.count(); }

void FFTCalc::requestStop() {
  Runnable::requestStop();
  processing_->stop();
}

void FFTCalc::stop() {
  Runnable::requestStop();
  processing_->stop();
  Runnable::stop();
}

void FFTCalc::onStart() { processing_->restart(); }

void FFTCalc::run() {
  TriggerMetaDataPtr frame;
  if (processing_->pop(frame)) return;
  if (const auto delay = testDelayMs.load(); delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  computeSpectra(*frame);
  ready_->push(std::move(frame));
}

void FFTCalc::computeSpectra(TriggerMetaData& frame) {
  for (const auto& [path, block] : frame.nodes()) {
    for (auto& [signal, request] : block->spectra) {
      auto& fft = ffts_[signal];
      if (!fft) fft = RawFFT::make();
      const std::uint64_t columns = block->timestamps.size();
      const std::uint64_t a = powerOfTwoFloor(columns);
      std::uint64_t b = a;
      if (block->isPreview()) {
        b = powerOfTwoFloor(block->sampleCount);
        // A preview never transforms more points than its row holds.
        if (b > a) b = a;
        request.lengthRatio = a / b;
      }
      request.fftLength = b;
      request.binCount = request.valueKind == 1 ? a - 1 : a / 2 + 1;
      if (request.firstIndex >= block->values.size() || request.secondIndex >= block->values.size()) {
        ORVANE_LOG(error) << "Source signal index out of bounds. Skipped FFT calculation.";
        continue;
      }
      try {
        fft->compute(b, block->values[request.firstIndex], block->values[request.secondIndex],
                     request.valueKind == 1, request.valueKind == 2 || request.valueKind == 3, request.window,
                     request.spectrum, request.amplitudeScale, request.enbw);
      } catch (const std::exception& e) {
        // A failing request leaves its spectrum empty; the frame and the worker go on.
        ORVANE_LOG_RATE_LIMITED(error, 10) << "Spectrum of '" << path << "." << signal << "' not computed: " << e.what();
      }
    }
  }
}

}  // namespace orvane::detail
