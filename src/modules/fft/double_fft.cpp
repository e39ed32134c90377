#include "modules/fft/double_fft.hpp"

#include <fftw3.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <new>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

// The FFT library's planner keeps global state: every plan is made and destroyed under it.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<std::uint64_t> plansMade{0};

}  // namespace

std::uint64_t fftPlansMade() noexcept { return plansMade.load(std::memory_order_relaxed); }

namespace detail {

FftBuffers::~FftBuffers() { release(); }

void FftBuffers::release() noexcept {
  std::lock_guard lock(plannerMutex());
  if (plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  fftw_free(input);
  fftw_free(output);
  plan_ = nullptr;
  input = nullptr;
  output = nullptr;
  outputLength = 0;
}

void FftBuffers::replace(std::uint64_t n, bool realInput) {
  release();
  if (n == 0 || n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    ORVANE_THROW(VQException("An FFT length must lie between 1 and " +
                             std::to_string(std::numeric_limits<int>::max()) + "."));
  }
  const std::uint64_t outLength = realInput ? n / 2 + 1 : n;
  std::lock_guard lock(plannerMutex());
  auto* in = static_cast<double*>(fftw_malloc(sizeof(double) * (realInput ? n : 2 * n)));
  auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * outLength));
  fftw_plan plan = nullptr;
  if (in != nullptr && out != nullptr) {
    const int length = static_cast<int>(n);
    plan = realInput ? fftw_plan_dft_r2c_1d(length, in, out, FFTW_ESTIMATE)
                     : fftw_plan_dft_1d(length, reinterpret_cast<fftw_complex*>(in), out, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  if (plan == nullptr) {
    fftw_free(in);
    fftw_free(out);
    throw std::bad_alloc();
  }
  plansMade.fetch_add(1, std::memory_order_relaxed);
  plan_ = plan;
  input = in;
  output = reinterpret_cast<std::complex<double>*>(out);
  outputLength = outLength;
}

void FftBuffers::execute() noexcept {
  if (plan_ != nullptr) fftw_execute(static_cast<fftw_plan>(plan_));
}

}  // namespace detail

void ComplexToComplexDoubleFft::setLength(std::uint64_t n) {
  if (n == length_) return;
  length_ = 0;
  buffers_.replace(n, false);
  length_ = n;
}

void RealToComplexDoubleFft::setLength(std::uint64_t n) {
  if (n == length_) return;
  length_ = 0;
  buffers_.replace(n, true);
  length_ = n;
}

}  // namespace orvane
