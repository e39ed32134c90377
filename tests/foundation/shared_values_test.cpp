#include <gtest/gtest.h>

#include "foundation/kernel_descriptor.hpp"
#include "foundation/path_index_position.hpp"

namespace orvane {
namespace {

TEST(PathIndexPositionTest, AChildIsOneLevelDeeperBelowItsParentsPath) {
  const PathIndexPosition root;
  const PathIndexPosition device = root.child("dev1");
  const PathIndexPosition demods = device.child("demods");
  EXPECT_EQ(device, (PathIndexPosition{1, "dev1", "/dev1"}));
  EXPECT_EQ(demods, (PathIndexPosition{2, "demods", "/dev1/demods"}));
}

TEST(SharedValuesTest, AnEmptyKernelDescriptorSpeaksTheBinaryMessageProtocol) {
  const KernelDescriptor descriptor;
  EXPECT_EQ(descriptor.protocol, WireProtocol::binmsg);
  EXPECT_TRUE(descriptor.uid.is_nil());
  EXPECT_EQ(descriptor.port, 0);
}

TEST(SharedValuesTest, KernelDescriptorsAreEqualOnlyWhenEveryFieldIs) {
  KernelDescriptor base;
  base.host = "127.0.0.1";
  base.port = 8004;
  base.uid.data[15] = 1;
  base.protocol = WireProtocol::capnp;
  base.sessionProtocolVersion = 7;
  EXPECT_EQ(KernelDescriptor(base), base);

  struct Case {
    const char* field;
    void (*change)(KernelDescriptor&);
  };
  const Case cases[] = {
      {"host", [](KernelDescriptor& d) { d.host = "127.0.0.2"; }},
      {"port", [](KernelDescriptor& d) { d.port = 8005; }},
      {"uid", [](KernelDescriptor& d) { d.uid.data[0] = 1; }},
      {"protocol", [](KernelDescriptor& d) { d.protocol = WireProtocol::binmsg; }},
      {"session protocol version", [](KernelDescriptor& d) { d.sessionProtocolVersion = 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    KernelDescriptor other = base;
    c.change(other);
    EXPECT_NE(other, base);
  }
}

}  // namespace
}  // namespace orvane
