#include <gtest/gtest.h>

#include "foundation/kernel_descriptor.hpp"
#include "foundation/path_index_position.hpp"
#include "foundation/shared_constants.hpp"

namespace orvane {
namespace {

TEST(PathIndexPositionTest, AChildIsOneLevelDeeperBelowItsParentsPath) {
  const PathIndexPosition root;
  const PathIndexPosition device = root.child("dev1");
  const PathIndexPosition demods = device.child("demods");
  EXPECT_EQ(device, (PathIndexPosition{1, "dev1", "/dev1"}));
  EXPECT_EQ(demods, (PathIndexPosition{2, "demods", "/dev1/demods"}));
}

TEST(SharedValuesTest, ConstantsOtherSubsystemsReadInThisOrder) {
  EXPECT_EQ(kDiscoveryPorts, (std::array<std::uint16_t, 3>{8019, 8017, 8018}));
  EXPECT_EQ(kAdvisorWaveSignalNames, (std::array<std::string_view, 3>{"grid", "x", "y"}));
  EXPECT_EQ(kSpectrumWaveSignalNames, (std::array<std::string_view, 5>{"grid", "filter", "x", "y", "r"}));
  EXPECT_EQ(int64TypeName(), "int64_t");
}

TEST(SharedValuesTest, AnEmptyKernelDescriptorSpeaksTheBinaryMessageProtocol) {
  const KernelDescriptor descriptor;
  EXPECT_EQ(descriptor.protocol, WireProtocol::binmsg);
  EXPECT_TRUE(descriptor.uid.is_nil());
  EXPECT_EQ(descriptor.port, 0);
}

}  // namespace
}  // namespace orvane
