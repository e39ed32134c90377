#pragma once

// The checksum an uploaded program image is reported with.

#include <cstdint>
#include <span>

namespace orvane {

// CRC-16 over `bytes`: polynomial 0x1021, initial value 0xFFFF, neither input nor output
// reflected, no final XOR. The three bytes "abc" give 0x514A.
std::uint16_t elfChecksum(std::span<const std::uint8_t> bytes);

}  // namespace orvane
