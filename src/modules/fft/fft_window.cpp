#include "modules/fft/fft_window.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

double weight(std::int32_t type, double x) {
  constexpr double pi = std::numbers::pi;
  switch (type) {
    case 0:
      return 1.0;
    case 1:
      return 0.5 - 0.5 * std::cos(2.0 * pi * x);
    case 2:
      return 0.54 - 0.46 * std::cos(2.0 * pi * x);
    case 3:
      return 0.35875 - 0.48829 * std::cos(2.0 * pi * x) + 0.14128 * std::cos(4.0 * pi * x) -
             0.01168 * std::cos(6.0 * pi * x);
    case 16:
      return std::exp(-4.0 * x);
    case 17:
      return std::cos(pi * x / 2.0);
    case 18: {
      const double c = std::cos(pi * x / 2.0);
      return c * c;
    }
    default:
      return 0.0;
  }
}

}  // namespace

bool FftWindow::isKnownType(std::int64_t type) noexcept {
  return (type >= 0 && type <= 3) || (type >= 16 && type <= 18);
}

FftWindow::FftWindow(std::int32_t type, std::uint64_t n) : type_(type) {
  if (!isKnownType(type)) ORVANE_THROW(VQException("Unknown FFT window function."));
  if (n == 0) ORVANE_THROW(VQException("An FFT window needs a length of at least 1."));
  values_.resize(n, 1.0);
  if (n > 1) {
    const double length = static_cast<double>(n);
    for (std::uint64_t k = 0; k < n; ++k) values_[k] = weight(type, static_cast<double>(k) / length);
  }
  double sum = 0.0;
  double sumOfSquares = 0.0;
  for (const double w : values_) {
    sum += w;
    sumOfSquares += w * w;
  }
  coherentGain_ = sum / static_cast<double>(n);
  enbw_ = static_cast<double>(n) * sumOfSquares / (sum * sum);
}

std::shared_ptr<const FftWindow> makeFftWindow(std::int32_t type, std::uint64_t n) {
  return std::make_shared<const FftWindow>(type, n);
}

std::shared_ptr<const FftWindow> FftWindowCache::get(std::int32_t type, std::uint64_t n) {
  const auto found = std::find_if(windows_.begin(), windows_.end(), [&](const auto& window) {
    return window->type() == type && window->length() == n;
  });
  if (found != windows_.end()) return *found;
  auto window = makeFftWindow(type, n);
  if (windows_.size() >= kCapacity) windows_.pop_front();
  windows_.push_back(window);
  return window;
}

}  // namespace orvane
