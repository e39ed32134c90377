#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "device/device_option.hpp"
#include "device/device_serial.hpp"
#include "device/device_type.hpp"
#include "device/device_type_code.hpp"
#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

TEST(DeviceTypeCodeTest, CodesAndNames) {
  const std::vector<std::pair<std::string, DeviceTypeCode>> codes = {
      {"", DeviceTypeCode::None},         {"none", DeviceTypeCode::None},
      {"TRVLI", DeviceTypeCode::TRVLI},   {"trvli", DeviceTypeCode::Unknown},
      {"unknown", DeviceTypeCode::Unknown}, {"KORAX4", DeviceTypeCode::KORAX4},
      {"SIMDEV", DeviceTypeCode::SIMDEV}, {"NEWMODEL", DeviceTypeCode::Unknown}};
  for (const auto& [text, code] : codes) EXPECT_EQ(toDeviceTypeCode(text), code) << text;

  EXPECT_EQ(deviceTypeName(DeviceTypeCode::None), "");
  EXPECT_EQ(deviceTypeName(DeviceTypeCode::Unknown), "unknown");
  EXPECT_EQ(deviceTypeName(static_cast<DeviceTypeCode>(30)), "unknown");
  EXPECT_EQ(deviceTypeName(DeviceTypeCode::SIMDEV), "SIMDEV");
  for (std::uint32_t code = 1; code <= 28; ++code) {
    const auto typeCode = static_cast<DeviceTypeCode>(code);
    EXPECT_EQ(toDeviceTypeCode(deviceTypeName(typeCode)), typeCode) << code;
  }
}

TEST(DeviceTypeCodeTest, FamiliesFromTableThenPrefix) {
  const std::vector<std::pair<std::string, DeviceFamily>> families = {
      {"TRVQA4", DeviceFamily::TRV},     {"TRVACC", DeviceFamily::TRVACC},
      {"TRVPPC2", DeviceFamily::TRVACC}, {"TRVPPC3", DeviceFamily::TRV},
      {"BLXLI", DeviceFamily::BLX},      {"DEFAULT", DeviceFamily::VRN},
      {"VRNIS", DeviceFamily::VRN},      {"unknown", DeviceFamily::Unknown},
      {"darev", DeviceFamily::Unknown},  {"", DeviceFamily::None},
      {"none", DeviceFamily::None},      {"DAREV", DeviceFamily::KEX},
      {"ZIVID", DeviceFamily::KEX},      {"VOVAV", DeviceFamily::TRV},
      {"HOLVA", DeviceFamily::HOLVA},    {"SIMDEV", DeviceFamily::SIMDEV},
      {"KORAXNEW", DeviceFamily::KORAX}, {"ABC", DeviceFamily::Unknown}};
  for (const auto& [text, family] : families) EXPECT_EQ(toDeviceFamily(text), family) << text;

  EXPECT_EQ(deviceFamilyName(DeviceFamily::TRVACC), "TRVACC");
  EXPECT_EQ(deviceFamilyName(static_cast<DeviceFamily>(3)), "unknown");
  EXPECT_EQ(deviceFamilyName(DeviceFamily::Unknown), "unknown");
  EXPECT_EQ(deviceFamilyName(DeviceFamily::None), "");

  std::vector<DeviceFamily> list = {DeviceFamily::PZ, DeviceFamily::None, DeviceFamily::BLX};
  EXPECT_EQ(deviceFamilyNames(std::move(list)), (std::vector<std::string>{"PZ", "", "BLX"}));
  EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): taken over by contract
}

TEST(DeviceSerialTest, ParsesTheThreeForms) {
  for (const std::string text : {"DEV1234", "dev1234", "1234", "Dev1234"}) {
    SCOPED_TRACE(text);
    const DeviceSerial serial(text);
    EXPECT_EQ(serial.number(), 1234u) << text;
    EXPECT_EQ(serial.toString(), "DEV1234");
    EXPECT_EQ(serial.toLowerString(), "dev1234");
  }
  EXPECT_EQ(DeviceSerial("DEV4294967295").number(), 4294967295u);
  EXPECT_EQ(DeviceSerial::fromPath("/dev8/demods/0").number(), 8u);
  EXPECT_EQ(DeviceSerial::fromPath("/8/demods").number(), 8u);
  EXPECT_TRUE(DeviceSerial("12") == DeviceSerial("DEV12"));
  EXPECT_TRUE(DeviceSerial("11") < DeviceSerial("DEV12"));
}

TEST(DeviceSerialTest, RefusesWithExactMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DEV", "Invalid device serial supplied ('DEV')."},
      {"", "Empty device serial supplied."},
      {"12a", "Invalid device serial supplied ('12a')."},
      {"DEV12a", "Invalid device serial supplied ('DEV12a')."},
      {"DEV-12", "Invalid device serial supplied ('DEV-12')."},
      {"+12", "Invalid device serial supplied ('+12')."},
      {" 12", "Invalid device serial supplied (' 12')."},
      {"DE", "Invalid device serial supplied ('DE')."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      DeviceSerial serial(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const VQException& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_THROW(DeviceSerial("DEV4294967296"), boost::bad_lexical_cast);

  const std::vector<std::pair<std::string, std::string>> paths = {
      {"/vq/dev8", "Invalid device serial supplied ('vq')."},
      {"/", "Can't extract device serial from path /"},
      {"", "Can't extract device serial from path "},
  };
  for (const auto& [path, message] : paths) {
    SCOPED_TRACE(path);
    try {
      DeviceSerial::fromPath(path);
      ADD_FAILURE() << "accepted " << path;
    } catch (const VQException& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(DeviceSerialTest, DeviceIdsAndLists) {
  const std::pair<const char*, bool> lists[] = {
      {"", true},
      {"dev1", true},
      {"DEV12, dev34", true},
      {" dev1 ,\tDev2\n", true},
      {"dev99999999999999999999", true},
      {"dev1,,dev2", false},
      {"dev1,", false},
      {",dev1", false},
      {" ", false},
      {"dev", false},
      {"dev1a", false},
      {"dev 1", false},
      {"1234", false},
      {"dev-1", false},
      {"dev1;dev2", false},
      {"/dev1", false},
  };
  for (const auto& [list, valid] : lists) {
    EXPECT_EQ(isValidDeviceList(list), valid) << "'" << list << "'";
  }
  EXPECT_TRUE(isValidDeviceId(" DEV8 "));
  EXPECT_FALSE(isValidDeviceId(""));
}

TEST(DeviceSerialTest, RangesGiveFamilies) {
  using Predicate = bool (*)(std::uint32_t);
  const std::vector<std::pair<Predicate, std::string>> predicates = {
      {isVrnSerial, "VRN"},     {isKexSerial, "KEX"},     {isPzSerial, "PZ"},
      {isKoraxSerial, "KORAX"}, {isHolvaSerial, "HOLVA"}, {isTrvSerial, "TRV"},
      {isTrvaccSerial, "TRVACC"}, {isBlxSerial, "BLX"}};
  auto familyOf = [&](std::uint32_t number) {
    for (const auto& [predicate, name] : predicates) {
      if (predicate(number)) return name;
    }
    return std::string();
  };
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "VRN"},      {1999, "VRN"},   {2000, "KEX"},    {2999, "KEX"},     {3000, "PZ"},
      {7999, "PZ"},    {8000, "KORAX"}, {10000, "HOLVA"}, {12000, "TRV"},    {13999, "TRV"},
      {14000, ""},     {15999, ""},     {16000, "TRVACC"}, {18000, "VRN"},   {21999, "KEX"},
      {22000, "BLX"},  {23999, "BLX"},  {24000, ""},      {4294967295u, ""}};
  for (const auto& [number, family] : cases) EXPECT_EQ(familyOf(number), family) << number;
}

TEST(DeviceOptionTest, ParsesAndNamesPerFamily) {
  EXPECT_EQ(toDeviceOption("PZK"), DeviceOption::PZ);
  EXPECT_EQ(toDeviceOption("10G"), DeviceOption::G10);
  EXPECT_EQ(deviceOptionName(DeviceOption::PZ, DeviceFamily::KEX), "PZ");
  EXPECT_EQ(deviceOptionName(DeviceOption::PZ, DeviceFamily::VRN), "PZK");
  EXPECT_EQ(deviceOptionName(DeviceOption::RT, DeviceFamily::VRN), "RTK");
  EXPECT_EQ(deviceOptionName(static_cast<DeviceOption>(27), DeviceFamily::VRN), "");

  const std::vector<std::pair<std::string, std::string>> failures = {
      {"", "Empty device option string."}, {"awg", "Unknown device option 'awg'."}};
  for (const auto& [text, message] : failures) {
    SCOPED_TRACE(text);
    try {
      toDeviceOption(text);
      ADD_FAILURE() << text;
    } catch (const VQException& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }

  const DeviceOptions options({"RT", "RTK", "AWG", "AWG"}, DeviceFamily::KEX);
  EXPECT_EQ(options.options().size(), 2u);
  EXPECT_EQ(options.names().size(), 2u);
  EXPECT_EQ(joinDeviceOptionNames(options.options(), DeviceFamily::VRN, "|"), "AWG|RTK");
  EXPECT_EQ(joinDeviceOptionNames({}, DeviceFamily::VRN, "|"), "");
}

TEST(DeviceOptionTest, SplitsTheOptionsNode) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {" \n \n", {}},
      {"AWG\nDIG\n", {"AWG", "DIG"}},
      {"AWG\n\nDIG", {"AWG", "DIG"}},
      {"AWG\r\nDIG", {"AWG\r", "DIG"}},
      {"  A B \n", {"A B"}},
      {"", {}},
  };
  for (const auto& [text, items] : cases) EXPECT_EQ(splitOptionsString(text), items) << text;
}

TEST(DeviceTypeTest, OptionsAndFamilies) {
  const DeviceType vovav("VOVAV", {"AWG", "DIG"});
  EXPECT_TRUE(vovav.hasOption(DeviceOption::AWG));
  EXPECT_TRUE(vovav.hasOption(DeviceOption::DIG));
  EXPECT_FALSE(vovav.hasOption(DeviceOption::QC2CH));
  EXPECT_TRUE(vovav.isOfFamily(16));
  EXPECT_FALSE(vovav.isOfFamily(2));
  EXPECT_EQ(vovav.getTypeName(), "VOVAV");

  const DeviceType none;
  EXPECT_EQ(none.getType(), DeviceTypeCode::None);
  EXPECT_EQ(none.getFamily(), DeviceFamily::None);
  EXPECT_TRUE(none.getOptions().empty());
  EXPECT_TRUE(none.isOfFamily(0));
  EXPECT_FALSE(none.isOfFamily(1));

  EXPECT_TRUE(DeviceType("none", {"XYZ"}).getOptions().empty());
  try {
    DeviceType("NEWMODEL", {"XYZ"});
    ADD_FAILURE() << "accepted an unknown option";
  } catch (const VQException& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown device option 'XYZ'.");
  }
  const DeviceType unlisted("TRVNEW", {"AWG"});
  EXPECT_EQ(unlisted.getType(), DeviceTypeCode::Unknown);
  EXPECT_EQ(unlisted.getFamily(), DeviceFamily::TRV);
  EXPECT_TRUE(unlisted.hasOption(DeviceOption::AWG));
  EXPECT_TRUE(DeviceType("TRVLI", {}).isTrvli());
}

TEST(DeviceTypeTest, ValueSemantics) {
  DeviceType copy;
  {
    const DeviceType original("KORAX8", {"AWG", "ME"});
    copy = original;
  }
  EXPECT_TRUE(copy.hasOption(DeviceOption::ME));
  EXPECT_EQ(copy.getFamily(), DeviceFamily::KORAX);

  DeviceType moved(std::move(copy));
  EXPECT_TRUE(moved.hasOption(DeviceOption::AWG));
  EXPECT_EQ(copy.getType(), DeviceTypeCode::None);  // NOLINT(bugprone-use-after-move)

  EXPECT_TRUE(DeviceType("DAREV", {"AWG"}) == DeviceType("DAREV", {}));
  EXPECT_FALSE(DeviceType("DAREV", {}) == DeviceType("KEX", {}));

  std::ostringstream out;
  out << DeviceType("TRVQA4", {}) << '|' << DeviceType();
  EXPECT_EQ(out.str(), "TRVQA4|");

  const DeviceType made = makeDeviceType("PZLI", "PZK\nMD\n");
  EXPECT_TRUE(made.hasOption(DeviceOption::PZ));
  EXPECT_TRUE(made.hasOption(DeviceOption::MD));
}

}  // namespace
}  // namespace orvane
