#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "capnp/uuid.hpp"
#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

TEST(UuidFromCapnp, SixteenBytesInTheirNaturalOrder) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x10 + i);
  const boost::uuids::uuid uuid = fromCapnp(capnp::Data::Reader(bytes.data(), bytes.size()));
  EXPECT_EQ(boost::uuids::to_string(uuid), "10111213-1415-1617-1819-1a1b1c1d1e1f");
}

TEST(UuidFromCapnp, AnyOtherSizeIsRefusedNamingBothSizes) {
  for (const std::size_t size : {0, 1, 15, 17, 32}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> bytes(size, 0xab);
    try {
      fromCapnp(capnp::Data::Reader(bytes.data(), bytes.size()));
      ADD_FAILURE() << "accepted";
    } catch (const VQException& e) {
      EXPECT_EQ(e.code(), 0x801F);
      EXPECT_EQ(std::string(e.what()), "Cannot deserialize UUID from capnp. The capnp data is " +
                                           std::to_string(size) + " bytes instead of 16");
    }
  }
}

}  // namespace
}  // namespace orvane
