#pragma once

// FFT windows: the weights a spectrum multiplies its input with, their cache, and the two
// figures a spectrum needs to scale them (coherent gain and equivalent noise bandwidth).

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace orvane {

// One window of a fixed type and length, immutable once made.
//
// All windows are in their periodic form (the length-n window is the first n points of a
// window of period n), which is the form a spectrum of n points wants. With x = k / n:
//   0  rectangular                w = 1
//   1  Hann                       w = 0.5 - 0.5 cos(2 pi x)
//   2  Hamming                    w = 0.54 - 0.46 cos(2 pi x)
//   3  Blackman-Harris, 4 terms   w = 0.35875 - 0.48829 cos(2 pi x) + 0.14128 cos(4 pi x)
//                                     - 0.01168 cos(6 pi x)
//  16  exponential ring-down      w = exp(-4 x)            (falls to e^-4, about 1.8 %)
//  17  cosine ring-down           w = cos(pi x / 2)        (a quarter cosine from 1 to 0)
//  18  cosine-squared ring-down   w = cos(pi x / 2)^2
// The ring-down windows weigh the start of a record most, where a decaying signal is
// strongest. A window of length 1 is the single weight 1 for every type.
class FftWindow {
 public:
  // The window of type `type` and length `n` (n >= 1). Throws VQException "Unknown FFT
  // window function." for a type outside the table above.
  FftWindow(std::int32_t type, std::uint64_t n);

  // The weight at index k (k < length()).
  double operator[](std::uint64_t k) const noexcept { return values_[k]; }
  const double* data() const noexcept { return values_.data(); }
  std::uint64_t length() const noexcept { return values_.size(); }
  std::int32_t type() const noexcept { return type_; }
  // sum(w) / n: the factor by which the window lowers a coherent tone.
  double coherentGain() const noexcept { return coherentGain_; }
  // n * sum(w^2) / sum(w)^2: the window's equivalent noise bandwidth in bins.
  double enbw() const noexcept { return enbw_; }

  // Whether `type` names a window of the table.
  static bool isKnownType(std::int64_t type) noexcept;

 private:
  std::int32_t type_;
  std::vector<double> values_;
  double coherentGain_ = 0.0;
  double enbw_ = 0.0;
};

// The window of `type` and length `n`, shared. Throws as the constructor.
std::shared_ptr<const FftWindow> makeFftWindow(std::int32_t type, std::uint64_t n);

// The windows one spectrum computation uses, by type and length: at most 10 kept, the
// oldest made dropped first. Not synchronised: one owner, one thread.
class FftWindowCache {
 public:
  static constexpr std::size_t kCapacity = 10;

  // The cached window of `type` and length `n`, made on first request. Throws VQException
  // "Unknown FFT window function." for a type outside the window table.
  std::shared_ptr<const FftWindow> get(std::int32_t type, std::uint64_t n);

  std::size_t size() const noexcept { return windows_.size(); }

 private:
  std::deque<std::shared_ptr<const FftWindow>> windows_;  // oldest first
};

}  // namespace orvane
