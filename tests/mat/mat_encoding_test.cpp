#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "foundation/exceptions.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "mat/mat_elements.hpp"
#include "mat/mat_interface.hpp"
#include "mat_test_support.hpp"

namespace orvane {
namespace {

using testing::encode;
using testing::u32At;

std::string hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

TEST(MatEncoding, Uint8ScalarAsTopLevelVariableTakesSixtyFourBytes) {
  MATArray<std::uint8_t> scalar("a", 5);
  const std::string bytes = encode(scalar);
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(hex(bytes),
            "0e 00 00 00 38 00 00 00 "   // miMATRIX, 56
            "06 00 00 00 08 00 00 00 09 00 00 00 00 00 00 00 "  // flags: mxUINT8_CLASS
            "05 00 00 00 08 00 00 00 01 00 00 00 01 00 00 00 "  // dimensions 1 x 1
            "01 00 00 00 01 00 00 00 61 00 00 00 00 00 00 00 "  // name "a"
            "02 00 01 00 05 00 00 00 ");                        // small data element
}

TEST(MatEncoding, DataPartsArePaddedToEightBytesAndZeroDoublesStoredAsBytes) {
  struct Case {
    const char* label;
    std::shared_ptr<MATArrayBase> element;
    std::uint32_t type;
    std::uint32_t count;
    std::size_t encoded;
  };
  const Case cases[] = {
      {"double row", std::make_shared<MATArray<double>>("", 1, 3, mxDOUBLE_CLASS, std::vector<double>{1, 2, 3}), miDOUBLE, 24, 80},
      {"uint8 row", std::make_shared<MATArray<std::uint8_t>>("", 1, 3, mxUINT8_CLASS, std::vector<std::uint8_t>{1, 2, 3}), miUINT8, 3, 64},
      {"zero doubles", std::make_shared<MATArray<double>>("", 1, 4, mxDOUBLE_CLASS, std::vector<double>{0, -0.0, 0, 0}), miUINT8, 4, 64},
      {"empty double", std::make_shared<MATArray<double>>("", 1, 0, mxDOUBLE_CLASS, std::vector<double>{}), miUINT8, 0, 56},
      {"uint32 scalar", std::make_shared<MATArray<std::uint32_t>>("", 7u), miUINT32, 4, 56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = encode(*c.element);
    EXPECT_EQ(bytes.size(), c.encoded);
    EXPECT_EQ(u32At(bytes, 4), c.encoded - 8);
    const std::size_t realTagAt = 48;  // after tag, flags, dimensions, empty name
    const std::uint32_t first = u32At(bytes, realTagAt);
    EXPECT_EQ(first & 0xFFFF, c.type);
    EXPECT_EQ(first > 0xFFFF ? first >> 16 : u32At(bytes, realTagAt + 4), c.count);
  }
}

TEST(MatEncoding, ComplexDoubleCarriesTheComplexFlagAndTwoParts) {
  MATArray<double> z("", 1, 1, mxDOUBLE_CLASS, {1.0}, {2.0});
  const std::string bytes = encode(z);
  EXPECT_EQ(u32At(bytes, 16), 0x0806u);
  EXPECT_EQ(bytes.size(), 48u + 16u + 16u);
  EXPECT_EQ(u32At(bytes, 64), static_cast<std::uint32_t>(miDOUBLE));
  MATArray<double> real("", 1, 1, mxDOUBLE_CLASS, {1.0}, {});
  EXPECT_FALSE(real.complex);
}

TEST(MatEncoding, StructureWritesFieldNameLengthAsSmallInt32AndPaddedNames) {
  MATStruct s("", 1, 1, {"a", "timestamp"});
  const std::string bytes = encode(s);
  EXPECT_EQ(hex(bytes.substr(48, 8)), "05 00 04 00 0a 00 00 00 ");
  EXPECT_EQ(u32At(bytes, 56), static_cast<std::uint32_t>(miINT8));
  EXPECT_EQ(u32At(bytes, 60), 20u);
  EXPECT_EQ(bytes.substr(64, 10), std::string("a\0\0\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(bytes.substr(74, 10), std::string("timestamp\0", 10));
  EXPECT_EQ(bytes.substr(84, 4), std::string(4, '\0'));
  // Two placeholder values of 56 bytes (tag, flags, dimensions, name, empty data tag).
  EXPECT_EQ(bytes.size(), 88u + 2 * 56u);
  MATStruct none("", 1, 1, {});
  EXPECT_EQ(dynamic_cast<MATFieldNameLength&>(*none.children[3]).length, 1u);
  EXPECT_EQ(none.children.size(), 5u);
}

TEST(MatEncoding, EveryArrayTagCountsItsEncodedChildren) {
  auto cell = std::make_shared<MATCell>("", 1, 2);
  cell->entry(1) = std::make_shared<MATString>("", "héllo");
  MATStruct top("", 1, 1, {"c", "d"});
  top.setField(0, 0, 0, cell);
  top.setField(0, 0, 1, std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector<double>{1, 2}));
  top.updateByteCounts();
  std::function<void(const MATBase&)> check = [&](const MATBase& e) {
    if (e.tag.type == miMATRIX) {
      EXPECT_EQ(e.tag.bytes + 8u, e.encodedSize());
      EXPECT_EQ(e.tag.bytes % 8, 0u);
    }
    for (const auto& c : e.children) check(*c);
  };
  check(top);
  std::ostringstream out;
  top.serialize(out);
  EXPECT_EQ(out.str().size(), top.encodedSize());
}

TEST(MatEncoding, NamesReplaceDotsAndNestedNamesAreCleared) {
  MATName name("a.b.c");
  EXPECT_EQ(name.name, "a_b_c");
  EXPECT_EQ(name.padding, 3u);
  auto inner = std::make_shared<MATArray<double>>("inner", 1, 1, mxDOUBLE_CLASS, std::vector<double>{1});
  auto mid = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"x"});
  mid->setField(0, 0, 0, inner);
  MATStruct root("", 1, 1, {"top"});
  root.setField(0, 0, 0, mid);
  root.clearNestedNames(0);
  EXPECT_EQ(testing::nameOf(mid), "top");
  EXPECT_EQ(testing::nameOf(inner), "");
}

TEST(MatEncoding, StringsHoldUtf16CodeUnits) {
  struct Case {
    const char* text;
    std::vector<std::uint16_t> units;
  };
  const Case cases[] = {
      {"abc", {'a', 'b', 'c'}},
      {"\xC3\xA9", {0x00E9}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"a\xE9z", {'a', 0xFFFD, 'z'}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto element = std::make_shared<MATString>("", c.text);
    const MATString& s = *element;
    EXPECT_EQ(s.data, c.units);
    EXPECT_EQ(testing::dimsOf(element).second, static_cast<std::int32_t>(c.units.size()));
    EXPECT_EQ(s.dataBytes, 2 * c.units.size());
    EXPECT_EQ(s.padding, (8 - s.dataBytes % 8) % 8);
  }
}

TEST(MatEncoding, RootStructureOfOneElementWritesItsFieldsAsVariables) {
  MATStruct one("", 1, 1, {"p", "q"});
  one.setField(0, 0, 0, std::make_shared<MATArray<std::uint8_t>>("", std::uint8_t{1}));
  one.setField(0, 0, 1, std::make_shared<MATArray<std::uint8_t>>("", std::uint8_t{2}));
  one.updateByteCounts();
  std::ostringstream out;
  one.serializeTopLevel(out);
  EXPECT_EQ(out.str().size(), 2 * 64u);
  EXPECT_EQ(out.str().substr(48, 1), "p");
  EXPECT_EQ(out.str().substr(64 + 48, 1), "q");

  MATStruct two("", 1, 2, {"p"});
  two.updateByteCounts();
  std::ostringstream whole;
  two.serializeTopLevel(whole);
  EXPECT_EQ(whole.str().size(), two.encodedSize());
}

TEST(MatEncoding, ModelErrorsKeepTheirTexts) {
  using testing::thrownMessage;
  EXPECT_EQ(thrownMessage<VQException>([] { MATArray<double>("", 0, 0, mxSTRUCT_CLASS, std::vector<double>{}); }),
            "Not supported data type for matrix.");
  EXPECT_EQ(thrownMessage<VQException>([] { MATTag::normal(miMATRIX, 0).valueSize(); }),
            "Not supported data type for numeric element.");
  MATStruct s("", 1, 1, {"x"});
  auto odd = std::make_shared<MATCell>(MATFlags(mxCELL_CLASS));
  odd->children.push_back(std::make_shared<MATDimension>());
  odd->children.push_back(std::make_shared<MATFlags>());
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { s.setField(0, 0, 0, odd); }), "Element is not of type MATName.");
  EXPECT_THROW(s.setField(0, 1, 0, std::make_shared<MATArray<std::uint8_t>>()), std::out_of_range);
  auto bare = std::make_shared<MATCell>(MATFlags(mxCELL_CLASS));
  EXPECT_THROW(bare->updateName("x"), std::out_of_range);
}

TEST(MatEncoding, HeaderHoldsTextSpacesVersionAndEndianMark) {
  std::ostringstream out;
  writeMATHeader(out);
  const std::string h = out.str();
  ASSERT_EQ(h.size(), 128u);
  EXPECT_EQ(h.substr(0, 38), "MATLAB 5.0 MAT-file, Created by duDIZU");
  EXPECT_EQ(h.substr(38, 86), std::string(86, ' '));
  EXPECT_EQ(hex(h.substr(124)), "00 01 49 4d ");
}

}  // namespace
}  // namespace orvane
