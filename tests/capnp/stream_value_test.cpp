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

// Copies take the buffers of copies let go before them: none shows a byte of a former value
// (a shorter path is still terminated, a shorter payload's padding is zero).
TEST(StreamValue, CopiesInReusedBuffersHoldOnlyTheirOwnValue) {
  struct Case {
    std::string path;
    std::size_t bytes;
    std::uint8_t fill;
  };
  const Case cases[] = {
      {"/dev1/demods/0/sample/with/a/long/path/that/is/copied/first", 1001, 0xFF},
      {"/d", 999, 0x01},
      {"/dev1/x", 3, 0x02},
      {"/dev1/demods/1/sample", 4096, 0xFE},
      {"/e", 2049, 0x03},
  };
  std::unique_ptr<OwnedStreamValue> owned;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HeldValue source(c.path, 1, vectorValue(0, std::vector<std::uint8_t>(c.bytes, c.fill)));
    owned.reset();  // its buffer is free for this copy
    owned = std::make_unique<OwnedStreamValue>(source.reader());
    const auto reader = owned->reader();
    EXPECT_EQ(std::string(reader.getMetadata().getPath().cStr()), c.path);
    const auto data = reader.getValue().getVectorData().getData();
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), std::vector<std::uint8_t>(c.bytes, c.fill));
    // The payload's padding up to its last word is zero.
    const std::size_t padded = (c.bytes + 7) / 8 * 8;
    for (std::size_t i = c.bytes; i < padded; ++i) EXPECT_EQ(data.begin()[i], 0) << i;
  }
}

}  // namespace
}  // namespace orvane
