#include "foundation/hw_time_constant.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/exceptions.hpp"

namespace orvane {

namespace {

struct FamilyClock {
  std::uint32_t family;
  float clock;
  std::uint8_t divider;
};

constexpr FamilyClock kFamilyClocks[] = {
    {HwTimeConstant::kFamilyVrn, 2.1e8F, 114},
    {HwTimeConstant::kFamilyKex, 1.8e9F, 128},
    {HwTimeConstant::kFamilyKorax, 1.8e9F, 128},
    {HwTimeConstant::kFamilyPz, 6e7F, 14},
    {HwTimeConstant::kFamilyTrv, 6e9F, 128},
};

const FamilyClock& clockOf(std::uint32_t deviceFamily) {
  for (const FamilyClock& entry : kFamilyClocks) {
    if (entry.family == deviceFamily) return entry;
  }
  ORVANE_THROW(VQAPIException("Unknown device family."));
}

}  // namespace

HwTimeConstant::HwTimeConstant(std::uint32_t deviceFamily) {
  const FamilyClock& entry = clockOf(deviceFamily);
  clock_ = entry.clock;
  divider_ = entry.divider;
  minimum_ = toTimeConstant(kCoarseBit | kLargestRegister);
  switch_ = toTimeConstant(kSwitchRegister);
  maximum_ = toTimeConstant(1);
}

double HwTimeConstant::toTimeConstant(std::uint32_t registerValue) const {
  const double alpha = (registerValue & kCoarseBit) != 0
                           ? static_cast<double>(registerValue & ~kCoarseBit) / coarseScale_
                           : static_cast<double>(registerValue) / fineScale_;
  return -1.0 / (std::log(1.0 - alpha) * static_cast<double>(clock_) / divider_);
}

std::uint32_t HwTimeConstant::toRegister(double seconds) const {
  // NaN compares false with everything; it is taken as the shortest time constant so that it
  // never reaches the integer conversions below.
  const double t = std::isnan(seconds) ? minimum_ : std::clamp(seconds, minimum_, maximum_);
  const double alpha = 1.0 - std::exp(-static_cast<double>(divider_) / (static_cast<double>(clock_) * t));
  std::uint32_t longer = 0;   // the candidate with the longer time constant
  std::uint32_t shorter = 0;  // the next register value, with the shorter time constant
  if (t >= switch_) {
    longer = std::min(static_cast<std::uint32_t>(alpha * fineScale_), largestRegister_);
    shorter = longer < largestRegister_ - 1 ? longer + 1 : longer;
    longer = std::max<std::uint32_t>(longer, 1);
  } else {
    longer = std::min(static_cast<std::uint32_t>(alpha * coarseScale_), largestRegister_);
    shorter = (longer < largestRegister_ - 1 ? longer + 1 : longer) | kCoarseBit;
    // Coarse value 1 lies past the switch-over; the fine value 4097 stands in for it.
    longer = longer == 1 ? kSwitchRegister : longer | kCoarseBit;
  }
  shorter = std::max<std::uint32_t>(shorter, 1);
  return toTimeConstant(longer) - t > t - toTimeConstant(shorter) ? shorter : longer;
}

}  // namespace orvane
