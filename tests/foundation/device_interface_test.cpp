#include "foundation/device_interface.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(DeviceInterfaceTest, NamesOfCodesAndFlagSets) {
  const struct {
    std::uint32_t value;
    const char* name;
    const char* flagsText;
  } cases[] = {
      {0, "none", "none"},
      {1, "USB", "USB"},
      {2, "1GbE", "1GbE"},
      {4, "unknown", ""},
      {8, "PCIe", "PCIe"},
      {11, "unknown", "USB,1GbE,PCIe"},
      {12, "unknown", "PCIe,unknown"},
      {16, "unknown", "unknown"},
  };
  for (const auto& interfaceCase : cases) {
    SCOPED_TRACE(interfaceCase.value);
    EXPECT_EQ(deviceInterfaceName(interfaceCase.value), interfaceCase.name);
    EXPECT_EQ(deviceInterfacesText(interfaceCase.value), interfaceCase.flagsText);
  }
}

TEST(DeviceInterfaceTest, ParsesNamesIgnoringCaseAndSurroundingSpace) {
  const struct {
    const char* text;
    DeviceInterface parsed;
  } cases[] = {
      {"", DeviceInterface::none},
      {"none", DeviceInterface::none},
      {"usb", DeviceInterface::usb},
      {"1gbe", DeviceInterface::ethernet1GbE},
      {"  pcie\t", DeviceInterface::pcie},
      {"   ", DeviceInterface::unrecognised},
      {"PCI", DeviceInterface::unrecognised},
  };
  for (const auto& parseCase : cases) {
    SCOPED_TRACE(parseCase.text);
    EXPECT_EQ(parseDeviceInterface(parseCase.text), parseCase.parsed);
  }
}

}  // namespace
}  // namespace orvane
