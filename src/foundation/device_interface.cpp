#include "foundation/device_interface.hpp"

#include <array>

#include <boost/algorithm/string/trim.hpp>

#include "foundation/text_utils.hpp"

namespace orvane {

namespace {

struct InterfaceName {
  std::uint32_t code;
  std::string_view name;
};

constexpr std::array<InterfaceName, 3> kInterfaceBits{{{1, "USB"}, {2, "1GbE"}, {8, "PCIe"}}};
constexpr std::uint32_t kAllKnownBits = 1 | 2 | 8;

}  // namespace

std::string deviceInterfaceName(std::uint32_t code) {
  if (code == 0) return "none";
  for (const InterfaceName& entry : kInterfaceBits) {
    if (entry.code == code) return std::string(entry.name);
  }
  return "unknown";
}

std::string deviceInterfacesText(std::uint32_t flags) {
  if (flags == 0) return "none";
  std::string text;
  const auto append = [&text](std::string_view item) {
    if (!text.empty()) text += ',';
    text += item;
  };
  for (const InterfaceName& entry : kInterfaceBits) {
    if ((flags & entry.code) != 0) append(entry.name);
  }
  if (flags > kAllKnownBits) append("unknown");
  return text;
}

DeviceInterface parseDeviceInterface(std::string_view text) {
  if (text.empty()) return DeviceInterface::none;
  const std::string name = boost::algorithm::trim_copy(std::string(text));
  if (equalsIgnoringAsciiCase(name, "none")) return DeviceInterface::none;
  for (const InterfaceName& entry : kInterfaceBits) {
    if (equalsIgnoringAsciiCase(name, entry.name)) return static_cast<DeviceInterface>(entry.code);
  }
  return DeviceInterface::unrecognised;
}

}  // namespace orvane
