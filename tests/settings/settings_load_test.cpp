#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "settings/settings_load.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;

template <class T>
std::vector<T> elementsOf(const ParsedVector& parsed) {
  std::vector<T> out(parsed.bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), parsed.bytes.data(), out.size() * sizeof(T));
  return out;
}

TEST(SettingsLoadTest, VectorTypeIsACodeOrAName) {
  EXPECT_EQ(parseVectorType("5"), 5u);
  EXPECT_EQ(parseVectorType("double"), 5u);
  EXPECT_EQ(parseVectorType(" 6 "), 6u);
  EXPECT_EQ(parseVectorType("9"), 9u);
  EXPECT_EQ(testing::thrownMessage<VQException>([] { parseVectorType("int"); }),
            "Unrecognised text found while converting to VQVectorElementType_enum");
}

TEST(SettingsLoadTest, VectorTextsOfEveryTypeReadBackExactly) {
  EXPECT_EQ(elementsOf<std::uint16_t>(parseVectorText(1, "1,,2")), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(elementsOf<std::uint8_t>(parseVectorText(0, "0,255")), (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(elementsOf<std::uint64_t>(parseVectorText(3, "18446744073709551615")),
            (std::vector<std::uint64_t>{18446744073709551615ull}));
  EXPECT_EQ(elementsOf<float>(parseVectorText(4, "0.100000001,2")), (std::vector<float>{0.1f, 2.0f}));
  EXPECT_EQ(elementsOf<double>(parseVectorText(5, "0.10000000000000001, 3")), (std::vector<double>{0.1, 3.0}));
  EXPECT_EQ(parseVectorText(5, "").count, 0u);

  const ParsedVector text = parseVectorText(6, "abc");
  EXPECT_EQ(text.count, 4u);
  EXPECT_EQ(text.bytes, (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));

  const ParsedVector complex = parseVectorText(8, "1|2,0.5|-1");
  EXPECT_EQ(complex.count, 2u);
  EXPECT_EQ(elementsOf<double>(complex), (std::vector<double>{1, 2, 0.5, -1}));
  EXPECT_EQ(parseVectorText(7, "1|2").count, 1u);
}

TEST(SettingsLoadTest, BadVectorTokensAreRefused) {
  struct Case {
    std::uint32_t type;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {0, "300", "Invalid uint8 vector element '300': out of range"},
      {0, "-1", "Invalid uint8 vector element '-1': not a number"},
      {1, "x", "Invalid uint16 vector element 'x': not a number"},
      {3, "1.5", "Invalid uint64 vector element '1.5': not a number"},
      {4, "1e40", "Invalid float vector element '1e40': out of range"},
      {5, "1.5abc", "Invalid double vector element '1.5abc': not a number"},
      {8, "1", "Invalid complex_double vector element '1': no '|' between real and imaginary part"},
      {7, "1|y", "Invalid complex_float vector element 'y': not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(testing::thrownMessage<VQException>([&] { parseVectorText(c.type, c.text); }), c.message);
  }
}

TEST(SettingsLoadTest, LookupKeyMatchesTheSavedKey) {
  EXPECT_EQ(settingsLookupKey("/DEV123/SIGOUTS/0/AMPLITUDES/3", "dev123"), "sigouts.ch0.amplitudes.ch3");
  EXPECT_EQ(settingsLookupKey("/DEV123/DEMODS/12/RATE", "dev123"), "demods.ch12.rate");
}

TEST(SettingsLoadTest, DemodSelectMovesInFrontOfItsEnable) {
  std::vector<std::string> paths = {"/DEV1/EXTREFS/0/ENABLE", "/DEV1/EXTREFS/0/DEMODSELECT",
                                    "/DEV1/EXTREFS/1/ENABLE", "/DEV1/OSCS/0/FREQ",
                                    "/DEV1/EXTREFS/1/DEMODSELECT"};
  orderExtRefNodes(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/DEV1/EXTREFS/0/DEMODSELECT", "/DEV1/EXTREFS/0/ENABLE",
                                             "/DEV1/EXTREFS/1/DEMODSELECT", "/DEV1/OSCS/0/FREQ",
                                             "/DEV1/EXTREFS/1/ENABLE"}));
  // The connection hands listed paths on in lower case.
  std::vector<std::string> lower = {"/dev1/extrefs/0/enable", "/dev1/extrefs/0/demodselect"};
  orderExtRefNodes(lower);
  EXPECT_EQ(lower, (std::vector<std::string>{"/dev1/extrefs/0/demodselect", "/dev1/extrefs/0/enable"}));
}

TEST(SettingsLoadTest, DeviceSettingsAreFoundByAttributeInAnyCase) {
  pt::ptree document;
  std::istringstream xml(
      "<settings><deviceSettings deviceSerial='dev1' deviceType='A'/>"
      "<deviceSettings deviceSerial='dev2' deviceType='B'/></settings>");
  pt::read_xml(xml, document);
  const pt::ptree* found = findDeviceSettings(document, "deviceSettings", "deviceSerial", "DEV2");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->get<std::string>("<xmlattr>.deviceType"), "B");
  EXPECT_EQ(findDeviceSettings(document, "deviceSettings", "deviceSerial", "dev3"), nullptr);

  pt::ptree bare;
  std::istringstream old("<deviceSettings deviceSerial='dev1'/><deviceSettings deviceSerial='dev2'/>");
  pt::read_xml(old, bare);
  found = findDeviceSettings(bare, "deviceSettings", "deviceSerial", "dev2");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->get<std::string>("<xmlattr>.deviceSerial"), "dev2");
}

}  // namespace
}  // namespace orvane
