#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane {

// UDP ports that device discovery asks, in this order.
inline constexpr std::array<std::uint16_t, 3> kDiscoveryPorts{8019, 8017, 8018};

// Signal names of an advisor wave, in order.
inline constexpr std::array<std::string_view, 3> kAdvisorWaveSignalNames{"grid", "x", "y"};

// Signal names of a spectrum wave, in order.
inline constexpr std::array<std::string_view, 5> kSpectrumWaveSignalNames{"grid", "filter", "x",
                                                                          "y", "r"};

// Type name of a signed 64-bit value in value-type mismatch messages.
constexpr std::string_view int64TypeName() { return "int64_t"; }

}  // namespace orvane
