#pragma once

// The release revision as the hello exchange reads and writes it: major, minor, build, packed
// in binary (major << 24 | minor << 16 | build & 0xFFFF) or decimal (major * 10^7 + minor *
// 10^5 + build) form.

#include <compare>
#include <cstdint>
#include <string>

namespace orvane::detail {

struct RevisionFields {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;

  static constexpr RevisionFields fromBinary(std::uint32_t packed) noexcept {
    return {packed >> 24, (packed >> 16) & 0xFF, packed & 0xFFFF};
  }
  constexpr std::uint32_t toBinary() const noexcept {
    return major << 24 | minor << 16 | (build & 0xFFFF);
  }
  constexpr std::uint32_t toDecimal() const noexcept {
    return (major % 100) * 10000000 + (minor % 100) * 100000 + build % 100000;
  }
  std::string text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
  }
  // Compares major, then minor, then build.
  constexpr auto operator<=>(const RevisionFields&) const = default;
};

// The release of this system.
inline constexpr RevisionFields ownRelease{23, 2, 41338};

}  // namespace orvane::detail
