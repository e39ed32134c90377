#include "node_value.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/vector_element_type.hpp"
#include "node_trees.hpp"

namespace orvane::brevixmon {
namespace {

using testing::integerNode;

TEST(NodeValue, DiffersByAlternativeAndValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    NodeValue a;
    NodeValue b;
    bool differ;
  };
  const Case cases[] = {
      {"two nothings", {}, {}, false},
      {"equal integers", int64_t{5}, int64_t{5}, false},
      {"different integers", int64_t{5}, int64_t{6}, true},
      {"signed and unsigned of one value", int64_t{5}, uint64_t{5}, true},
      {"integer and double of one value", int64_t{1}, 1.0, true},
      {"equal texts", std::string("abc"), std::string("abc"), false},
      {"texts differing in case", std::string("abc"), std::string("ABC"), true},
      {"nothing and empty text", {}, std::string(), true},
      {"equal doubles", 0.5, 0.5, false},
      {"NaN and itself", nan, nan, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(differs(c.a, c.b), c.differ);
    EXPECT_EQ(differs(c.b, c.a), c.differ);
  }
}

TEST(NodeValue, LastValueOfEachNodeKind) {
  EXPECT_EQ(getLastValue(*integerNode("/dev1/a", {3, 4, -7})), NodeValue(int64_t{-7}));
  EXPECT_EQ(getLastValue(*testing::doubleNode("/dev1/b", 2.5)), NodeValue(2.5));
  EXPECT_EQ(getLastValue(*testing::textNode("/dev1/c", "{}")), NodeValue(std::string("{}")));

  vqData<std::string> plainText(true, std::string("plain"));
  EXPECT_EQ(getLastValue(plainText), NodeValue(std::string("plain")));

  vqData<CoreDemodSample> demod(true, CoreDemodSample{});
  EXPECT_EQ(getLastValue(demod), NodeValue());
  EXPECT_EQ(getLastValue(VqNodeNone()), NodeValue());
}

TEST(NodeValue, LastValueFallsBackToTheStoredValueWhenTheLastChunkIsEmpty) {
  vqData<CoreInteger> node(true);
  node.lastValue() = CoreInteger(1, 42);
  EXPECT_EQ(getLastValue(node), NodeValue(int64_t{42}));  // no chunk
  node.chunks().push_back(vqData<CoreInteger>::makeChunk());
  EXPECT_EQ(getLastValue(node), NodeValue(int64_t{42}));  // an empty last chunk
}

TEST(NodeValue, VectorNodesGiveTextOnlyForAsciiz) {
  struct Case {
    const char* name;
    uint32_t elementType;
    std::vector<uint8_t> bytes;
    NodeValue expected;
  };
  const Case cases[] = {
      {"asciiz with its NUL", VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, {'a', 'b', 'c', 0}, std::string("abc")},
      {"asciiz without a NUL", VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, {'a', 'b', 'c'}, std::string("abc")},
      {"only one NUL is dropped", VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, {'a', 0, 0}, std::string("a\0", 2)},
      {"empty asciiz", VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, {}, std::string()},
      {"bytes of another type", VQ_VECTOR_ELEMENT_TYPE_UINT8, {'a', 'b'}, NodeValue()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreVectorData vector;
    vector.elementType = c.elementType;
    *vector.data = c.bytes;
    vqData<CoreVectorData> node(true, vector);
    EXPECT_EQ(getLastValue(node), c.expected);
  }
}

TEST(NodeValue, JsonFormKeepsTheKindOfNumber) {
  using Json = nlohmann::ordered_json;
  EXPECT_TRUE(nodeValueToJson({}).is_null());
  EXPECT_TRUE(nodeValueToJson(int64_t{-3}).is_number_integer());
  EXPECT_FALSE(nodeValueToJson(int64_t{-3}).is_number_unsigned());
  EXPECT_TRUE(nodeValueToJson(uint64_t{18446744073709551615u}).is_number_unsigned());
  EXPECT_TRUE(nodeValueToJson(1.0).is_number_float());
  EXPECT_EQ(nodeValueToJson(std::string("Sine 1 + AWG 1\u00d7Sine 1")).dump(), "\"Sine 1 + AWG 1\u00d7Sine 1\"");
  EXPECT_EQ(Json::array({nodeValueToJson(int64_t{-3}), nodeValueToJson(uint64_t{18446744073709551615u})}).dump(),
            "[-3,18446744073709551615]");
}

}  // namespace
}  // namespace orvane::brevixmon
