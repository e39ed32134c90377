#pragma once

// The spectrum worker of the data acquisition module: a thread of its own that computes the
// spectra a frame asks for and hands the frame on for filing.

#include <atomic>
#include <chrono>
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/shared_maker.hpp"
#include "foundation/threading/runnable.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "modules/fft/double_fft.hpp"
#include "modules/fft/fft_window.hpp"

namespace orvane::detail {

// The spectrum of one signal: windowing, phase detrending and a forward FFT, on plans and
// windows kept from one frame to the next.
class RawFFT : public SharedMaker<RawFFT> {
 public:
  // The spectrum of the first n values of `first` (and `second` as the imaginary part with
  // `isComplex`), weighted by window `window`: n complex values with `isComplex`, else
  // n / 2 + 1. With `isPhase` the values are phases in radians, unwrapped and freed of the
  // straight line through the first and last before the window (for n of 2 or more).
  // `amplitudeScale` becomes 1 / (coherent gain x n), `enbw` the window's noise bandwidth in
  // bins. Throws VQException "Unknown FFT window function." for an unknown window; n must be
  // at least 1 and at most the inputs' length.
  void compute(std::uint64_t n, const std::vector<double>& first, const std::vector<double>& second, bool isComplex,
               bool isPhase, std::int32_t window, std::vector<std::complex<double>>& spectrum,
               double& amplitudeScale, double& enbw);

 private:
  friend class SharedMaker<RawFFT>;
  RawFFT() = default;

  ComplexToComplexDoubleFft complexFft_;
  RealToComplexDoubleFft realFft_;
  FftWindowCache windows_;
  std::vector<double> unwrapped_;
};

// The worker thread ("FFTCalc"): takes frames from the processing queue, computes every
// spectrum request of every path, and pushes the frame to the ready queue. A request that
// fails is logged (rate-limited) and left unanswered; the worker goes on. A stop empties the
// processing queue and leaves it refusing frames until the worker starts again.
class FFTCalc final : public threading::Runnable, public SharedMaker<FFTCalc> {
 public:
  void requestStop() override;
  void stop() override;

  // Computes the spectra of one frame in place (what `run` does between the queues).
  void computeSpectra(TriggerMetaData& frame);

  // Test hook: every frame waits this long before its spectra are computed.
  static void setDelayForTesting(std::chrono::milliseconds delay) noexcept;

 private:
  friend class SharedMaker<FFTCalc>;
  FFTCalc(threading::ExceptionHandler& handler, MetaDataQueues queues);

  void onStart() override;
  void run() override;

  std::shared_ptr<MetaDataProcessingQueue> processing_;
  std::shared_ptr<MetaDataReadyQueue> ready_;
  std::map<std::string, std::shared_ptr<RawFFT>> ffts_;
};

}  // namespace orvane::detail
