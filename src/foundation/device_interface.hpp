#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// The physical interface through which a data server reaches an instrument, as bit flags.
// `unrecognised` is what parsing returns for a name it does not know; it names no interface.
enum class DeviceInterface : std::uint32_t {
  none = 0,
  usb = 1,
  ethernet1GbE = 2,
  pcie = 8,
  unrecognised = 16,
};

// Name of one interface code: 0 "none", 1 "USB", 2 "1GbE", 8 "PCIe", anything else "unknown".
std::string deviceInterfaceName(std::uint32_t code);

// Names of the interfaces set in `flags`: 0 gives "none"; otherwise the names of bits 1, 2
// and 8 in that order, joined by ","; a value above 11 adds the item "unknown".
std::string deviceInterfacesText(std::uint32_t flags);

// The interface a name denotes: the empty text gives none; otherwise the name without
// surrounding white space, compared ignoring case with "none", "USB", "1GbE" and "PCIe";
// anything else gives `unrecognised`.
DeviceInterface parseDeviceInterface(std::string_view text);

}  // namespace orvane
