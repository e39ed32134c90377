#pragma once

#include <cstdint>

namespace orvane {

// Conversion between a demodulator's low-pass time constant (seconds) and the register value
// the instrument family uses for it. Register values have two scales: bit 17 set selects the
// coarse scale (short time constants), clear the fine one (long time constants). Time
// constants outside [minimum, maximum] are clamped, so every request maps to a usable value.
class HwTimeConstant {
public:
  // The device-family flags that have a demodulator clock. The families are named by the device
  // library above this one (`DeviceFamily`); it holds these copies equal to its own.
  static constexpr std::uint32_t kFamilyVrn = 1;
  static constexpr std::uint32_t kFamilyKex = 2;
  static constexpr std::uint32_t kFamilyPz = 4;
  static constexpr std::uint32_t kFamilyKorax = 8;
  static constexpr std::uint32_t kFamilyTrv = 16;

  // For one device-family flag: VRN, KEX, PZ, KORAX or TRV. Any other value throws
  // `VQAPIException` "Unknown device family.".
  explicit HwTimeConstant(std::uint32_t deviceFamily);

  // The register value whose time constant is nearest to `seconds` (after clamping; NaN counts
  // as the minimum); on a tie the longer time constant wins.
  std::uint32_t toRegister(double seconds) const;

  // The time constant, in seconds, that a register value produces.
  double toTimeConstant(std::uint32_t registerValue) const;

  double minimumTimeConstant() const { return minimum_; }
  double switchTimeConstant() const { return switch_; }
  double maximumTimeConstant() const { return maximum_; }

  // Largest register value of either scale's mantissa.
  static constexpr std::uint32_t kLargestRegister = 0x1FFFF;
  // Bit that selects the coarse scale.
  static constexpr std::uint32_t kCoarseBit = 0x20000;
  // Fine-scale register value of the switch-over time constant.
  static constexpr std::uint32_t kSwitchRegister = 4097;

private:
  float clock_;
  std::uint8_t divider_;
  double minimum_;
  double switch_;
  double maximum_;
  std::uint32_t largestRegister_ = kLargestRegister;
  float coarseScale_ = 262144.0F;      // 2^18
  float fineScale_ = 1073741824.0F;    // 2^30
};

}  // namespace orvane
