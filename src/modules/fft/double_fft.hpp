#pragma once

// Forward FFTs in double precision, without normalisation, on plans of the FFT library.
//
// A caller must know: a plan is made when the length changes and then reused for every
// execute. Making and destroying plans is serialised across the whole process (the FFT
// library's planner is not thread-safe); executing runs concurrently, one object per thread.

#include <complex>
#include <cstdint>
#include <span>

namespace orvane {

namespace detail {
// Input and output buffers from the FFT library's allocator and the plan between them.
class FftBuffers {
 public:
  FftBuffers() = default;
  ~FftBuffers();
  FftBuffers(const FftBuffers&) = delete;
  FftBuffers& operator=(const FftBuffers&) = delete;

  // Frees the old plan and buffers and makes new ones for a transform of n points, real to
  // complex with `realInput`, else complex to complex. Throws std::bad_alloc when the
  // library cannot allocate or plan, VQException for a length beyond its range.
  void replace(std::uint64_t n, bool realInput);
  void execute() noexcept;

  double* input = nullptr;                      // 2n doubles (complex) or n (real)
  std::complex<double>* output = nullptr;       // n (complex) or n / 2 + 1 (real)
  std::uint64_t outputLength = 0;

 private:
  void release() noexcept;
  void* plan_ = nullptr;
};
}  // namespace detail

// Number of FFT plans made by this process so far: a steady stream of frames of one length
// leaves it unchanged.
std::uint64_t fftPlansMade() noexcept;

// Forward complex FFT of n points: X[m] = sum_k x[k] exp(-2 pi i k m / n).
class ComplexToComplexDoubleFft {
 public:
  ComplexToComplexDoubleFft() = default;

  // Makes the plan for `n` points (n >= 1) unless the length is n already. Input values are
  // undefined after a change.
  void setLength(std::uint64_t n);
  std::uint64_t length() const noexcept { return length_; }

  // Input point k (k < length()).
  void setInput(std::uint64_t k, double real, double imaginary) noexcept {
    buffers_.input[2 * k] = real;
    buffers_.input[2 * k + 1] = imaginary;
  }

  void execute() noexcept { buffers_.execute(); }

  // The n output values of the last execute.
  std::span<const std::complex<double>> output() const noexcept { return {buffers_.output, buffers_.outputLength}; }

 private:
  std::uint64_t length_ = 0;
  detail::FftBuffers buffers_;
};

// Forward real-to-complex FFT of n points: the n / 2 + 1 non-negative frequencies of the
// complex FFT of real input.
class RealToComplexDoubleFft {
 public:
  RealToComplexDoubleFft() = default;

  // Makes the plan for `n` points (n >= 1) unless the length is n already.
  void setLength(std::uint64_t n);
  std::uint64_t length() const noexcept { return length_; }

  // Input point k (k < length()).
  void setInput(std::uint64_t k, double value) noexcept { buffers_.input[k] = value; }

  void execute() noexcept { buffers_.execute(); }

  // The n / 2 + 1 output values of the last execute.
  std::span<const std::complex<double>> output() const noexcept { return {buffers_.output, buffers_.outputLength}; }

 private:
  std::uint64_t length_ = 0;
  detail::FftBuffers buffers_;
};

}  // namespace orvane
