#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capnp_test_support.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using ::orvane::testing::thrownMessage;

TEST(StreamValue, PayloadSizeFollowsTheAlternative) {
  struct Case {
    std::string name;
    ValueSetter value;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"int64", int64Value(-5), 8},
      {"double", doubleValue(1.5), 8},
      {"complex", complexValue(1, 2), 16},
      {"string of three characters", stringValue("abc"), 3},
      {"empty string", stringValue(""), 0},
      {"vector of 1000 bytes", vectorValue(0, std::vector<std::uint8_t>(1000)), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldValue held("/dev1/x", 1, c.value);
    EXPECT_EQ(held.view().payloadSize(), c.size);
    EXPECT_EQ(held.view().consumed(), 0u);
  }
}

TEST(StreamValue, UnknownAlternativeIsRefused) {
  HeldValue held("/dev1/x", 1, rawTagValue(5));
  EXPECT_EQ(thrownMessage<VQException>([&] { held.view().payloadSize(); }),
            "Value::Reader contains an unknown union alternative");
}

TEST(StreamValue, ConsumedWhenEveryPayloadByteIsHandedOut) {
  HeldValue vector("/dev1/x", 1, vectorValue(0, std::vector<std::uint8_t>(10)));
  StreamValue& value = vector.view();
  value.advance(4);
  EXPECT_FALSE(value.isFullyConsumed());
  value.advance(6);
  EXPECT_TRUE(value.isFullyConsumed());
  EXPECT_EQ(value.consumed(), 10u);

  HeldValue empty;  // no `value` at all
  EXPECT_TRUE(empty.view().isFullyConsumed());

  HeldValue emptyString("/dev1/x", 1, stringValue(""));
  EXPECT_TRUE(emptyString.view().isFullyConsumed());
}

TEST(StreamValue, OwnedCopyOutlivesItsSource) {
  std::unique_ptr<OwnedStreamValue> owned;
  {
    HeldValue source("/dev1/demods/0/sample", 77, vectorValue(5, bytesOf<double>({1.0, 2.0, 3.0}), 67, 0x20003));
    owned = std::make_unique<OwnedStreamValue>(source.reader());
  }
  const auto reader = owned->reader();
  EXPECT_EQ(std::string(reader.getMetadata().getPath().cStr()), "/dev1/demods/0/sample");
  EXPECT_EQ(reader.getMetadata().getTimestamp(), 77u);
  const auto vector = reader.getValue().getVectorData();
  EXPECT_EQ(vector.getVectorElementType(), 5);
  EXPECT_EQ(vector.getExtraHeaderInfo(), 0x20003u);
  const auto data = vector.getData();
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), bytesOf<double>({1.0, 2.0, 3.0}));
  EXPECT_EQ(owned->payloadSize(), 24u);
}

}  // namespace
}  // namespace orvane
