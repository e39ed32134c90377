#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "device/device_type.hpp"
#include "settings/settings_save.hpp"
#include "files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/revision.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "nodes/core_node_tree.hpp"
#include "samples/sample_records.hpp"
#include "samples/vector_data.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;
using testing::makeNode;
using testing::vectorOf;

TEST(SettingsSaveTest, NodeKeysDropLeadingDeviceLevelsAndPrefixDigits) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/dev123/sigouts/0/amplitudes/3", "nodes.sigouts.ch0.amplitudes.ch3"},
      {"/dev123/dev123/x", "nodes.x"},
      {"/dev123/a/dev123", "nodes.a.dev123"},
      {"/dev123/demods/12/rate", "nodes.demods.ch12.rate"},
      {"plain", "nodes.plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(settingsNodeKey(c.path, "dev123"), c.key);
  }
}

TEST(SettingsSaveTest, ScalarDoublesKeepEveryBit) {
  const double values[] = {1.0, 0.1, 1e20, -2.5e-300, 1.0 / 3.0, 123456789.123456789};
  for (double v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(std::stod(settingsDoubleText(v)), v);
  }
  EXPECT_EQ(settingsDoubleText(1.0), "1");
  EXPECT_EQ(settingsDoubleText(0.1), "0.10000000000000001");
  EXPECT_EQ(settingsDoubleText(1e20), "1e+20");
}

TEST(SettingsSaveTest, VectorElementsOfEveryType) {
  struct Case {
    const char* name;
    CoreVectorData value;
    const char* text;
    const char* vectortype;
  };
  const Case cases[] = {
      {"uint8", vectorOf<std::uint8_t>(0, {7, 200}), "7,200", "uint8"},
      {"uint16", vectorOf<std::uint16_t>(1, {65535, 0}), "65535,0", "uint16"},
      {"uint32", vectorOf<std::uint32_t>(2, {4294967295u}), "4294967295", "uint32"},
      {"uint64", vectorOf<std::uint64_t>(3, {18446744073709551615ull}), "18446744073709551615",
       "uint64"},
      {"float", vectorOf<float>(4, {0.1f, 2.0f}), "0.100000001,2", "float"},
      {"double", vectorOf<double>(5, {0.1, 2.0}), "0.10000000000000001,2", "double"},
      {"asciiz", vectorOf<char>(6, {'a', 'b', 'c', '\0', 'd'}), "abc", "6"},
      {"complex_float", vectorOf<float>(7, {0.5f, -1.0f, 1.0f, 0.0f}), "0.5|-1,1|0",
       "complex_float"},
      {"complex_double", vectorOf<double>(8, {0.5, -1.0}), "0.5|-1", "complex_double"},
      {"empty", vectorOf<double>(5, {}), "", "double"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::ptree device;
    writeVectorValue(c.value.elementType, "nodes.v", device, c.value);
    EXPECT_EQ(device.get<std::string>("nodes.v"), c.text);
    EXPECT_EQ(device.get<std::string>("nodes.v.<xmlattr>.vectortype"), c.vectortype);
  }
}

TEST(SettingsSaveTest, UnsupportedVectorTypeIsLoggedAndNotWritten) {
  ::orvane::testing::LogCapture log;
  pt::ptree device;
  writeVectorValue(9, "nodes.v", device, vectorOf<std::uint8_t>(9, {1}));
  EXPECT_FALSE(device.get_child_optional("nodes.v"));
  EXPECT_TRUE(log.contains(logging::Severity::error,
                           "Unsupported CoreVectorData type 9 found while saving settings nodes.v"));
}

TEST(SettingsSaveTest, DeviceNodesOfEveryKind) {
  CoreNodeTree tree;
  tree["/dev123/oscs/0/freq"] = makeNode<CoreDouble>("/dev123/oscs/0/freq", {{{0, 0.1}}});
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  tree["/dev123/sigouts/0/enable"] = makeNode<CoreInteger>("/dev123/sigouts/0/enable", {{{0, big}}});
  tree["/dev123/imps/0/z"] = makeNode<CoreComplex>("/dev123/imps/0/z", {{{0, 1.0, -0.5}}});
  tree["/dev123/name"] = makeNode<CoreString>("/dev123/name", {{{0, "lab <a&b>"}}});
  CoreVectorData wave = vectorOf<double>(5, {0.25, 3.0});
  wave.flags = 2;
  tree["/dev123/awgs/0/wave"] = makeNode<CoreVectorData>("/dev123/awgs/0/wave", {{wave}});
  tree["/dev999/oscs/0/freq"] = makeNode<CoreDouble>("/dev999/oscs/0/freq", {{{0, 5.0}}});
  tree["/x"] = makeNode<CoreDouble>("/x", {{{0, 5.0}}});
  tree["/dev123/demods/0/sample"] = makeNode<CoreDemodSample>("/dev123/demods/0/sample", {});

  ::orvane::testing::LogCapture log;
  pt::ptree device;
  writeDeviceNodes(device, tree, "dev123");

  EXPECT_EQ(device.get<std::string>("nodes.oscs.ch0.freq"), "0.10000000000000001");
  EXPECT_EQ(device.get<std::string>("nodes.sigouts.ch0.enable"), std::to_string(big));
  EXPECT_EQ(device.get<std::string>("nodes.imps.ch0.z.<xmlattr>.complextype"), "double");
  EXPECT_EQ(device.get<std::string>("nodes.imps.ch0.z.real"), "1");
  EXPECT_EQ(device.get<std::string>("nodes.imps.ch0.z.imag"), "-0.5");
  EXPECT_EQ(device.get<std::string>("nodes.name"), "lab <a&b>");
  EXPECT_EQ(device.get<std::string>("nodes.awgs.ch0.wave"), "0.25,3");
  EXPECT_EQ(device.get<std::string>("nodes.demods.ch0.sample"), "nan");
  EXPECT_TRUE(log.contains(logging::Severity::error,
                           "Vector transfer error while saving settings. Path: nodes.awgs.ch0.wave"));
  // Other devices' nodes and /x stay out; only "nodes" is below the device element.
  EXPECT_EQ(device.size(), 1u);
  EXPECT_FALSE(device.get_child_optional("nodes.x"));
  EXPECT_EQ(device.get_child("nodes.oscs.ch0").size(), 1u);
}

TEST(SettingsSaveTest, SecondSaveReplacesTheValuesOfTheSamePaths) {
  CoreNodeTree tree;
  tree["/dev1/a"] = makeNode<CoreDouble>("/dev1/a", {{{0, 1.0}}});
  tree["/dev1/z"] = makeNode<CoreComplex>("/dev1/z", {{{0, 1.0, 2.0}}});
  pt::ptree device;
  writeDeviceNodes(device, tree, "dev1");
  tree["/dev1/a"] = makeNode<CoreDouble>("/dev1/a", {{{0, 2.0}}});
  tree["/dev1/z"] = makeNode<CoreComplex>("/dev1/z", {{{0, 3.0, 4.0}}});
  writeDeviceNodes(device, tree, "dev1");
  EXPECT_EQ(device.get_child("nodes").count("a"), 1u);
  EXPECT_EQ(device.get<std::string>("nodes.a"), "2");
  EXPECT_EQ(device.get_child("nodes").count("z"), 1u);
  EXPECT_EQ(device.get<std::string>("nodes.z.real"), "3");
}

class SettingsFileTest : public ::testing::Test {
 protected:
  std::string xpath(const std::filesystem::path& file, const std::string& expression) {
    std::string text =
        testing::run("xmllint --xpath '" + expression + "' '" + file.string() + "' 2>&1").output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  pt::ptree savedDocument() {
    pt::ptree document;
    pt::ptree& settings = writeSettingsHeader(document, Revision(23, 2, 41338), 1700000000);
    pt::ptree& device = settings.add_child("deviceSettings", pt::ptree{});
    writeDeviceHeader(device, DeviceType("DAREV", {"PID"}), "dev123");
    CoreNodeTree tree;
    tree["/dev123/sigouts/0/amplitudes/3"] =
        makeNode<CoreDouble>("/dev123/sigouts/0/amplitudes/3", {{{0, 0.5}}});
    tree["/dev123/imps/0/z"] = makeNode<CoreComplex>("/dev123/imps/0/z", {{{0, 1.0, -0.5}}});
    tree["/dev123/awgs/0/wave"] =
        makeNode<CoreVectorData>("/dev123/awgs/0/wave", {{vectorOf<std::uint16_t>(1, {1, 2})}});
    writeDeviceNodes(device, tree, "dev123");
    return document;
  }
  TempDirectory temp;
};

TEST_F(SettingsFileTest, SavedFileIsWellFormedWithHeadAndKeys) {
  const auto file = temp.path() / "settings.xml";
  ptreeToFile(savedDocument(), file.string());
  EXPECT_EQ(testing::run("xmllint --noout '" + file.string() + "' 2>&1").status, 0);
  EXPECT_EQ(xpath(file, "string(/settings/@format)"), "6");
  EXPECT_EQ(xpath(file, "string(/settings/head/version)"), "23.2");
  EXPECT_EQ(xpath(file, "string(/settings/head/revision)"), "41338");
  EXPECT_EQ(xpath(file, "string(/settings/head/modified)"), "1700000000");
  EXPECT_EQ(xpath(file, "string(/settings/deviceSettings/@deviceSerial)"), "dev123");
  EXPECT_EQ(xpath(file, "string(/settings/deviceSettings/@deviceType)"), "DAREV");
  EXPECT_EQ(xpath(file, "string(/settings/deviceSettings/options/option)"), "PID");
  EXPECT_EQ(xpath(file, "string(/settings/deviceSettings/nodes/sigouts/ch0/amplitudes/ch3)"), "0.5");
  EXPECT_EQ(xpath(file, "string(//nodes/awgs/ch0/wave/@vectortype)"), "uint16");
  EXPECT_EQ(xpath(file, "string(//nodes/awgs/ch0/wave)"), "1,2");
  EXPECT_EQ(xpath(file, "string(//nodes/imps/ch0/z/@complextype)"), "double");
  EXPECT_EQ(xpath(file, "string(//nodes/imps/ch0/z/imag)"), "-0.5");
  const std::string text = testing::readFile(file);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", 0), 0u);
  EXPECT_EQ(text.find("\n", 0), text.find("\r\n", 0) + 1);
}

// A save keeps the rest of the file it replaces: every text, attribute and comment of it reads
// back as it was held, though the reader trims and folds the white space of texts and the file's
// lines end in CR LF. Ordinary documents keep the layout boost's writer gives them.
TEST_F(SettingsFileTest, EveryTextReadsBackAsItWasHeld) {
  using namespace std::string_literals;
  const std::string texts[] = {" leading", "trailing  ", "a  b",           "   ",         "one\ntwo",
                               "tab\t",    "cr\r\nlf",   "nul\0byte"s,     "\x01control", "<&>\"'",
                               "x ]]> ",   "\n",         "plain text, 1.5"};
  pt::ptree document;
  pt::ptree& settings = document.add_child("settings", pt::ptree{});
  for (const std::string& text : texts) {
    pt::ptree& element = settings.add("text", text);
    element.add("<xmlattr>.value", text);
    // Text before a child element stands on a line of its own.
    settings.add("mixed", text).add("child", "1");
  }
  settings.add("<xmlcomment>", "two\nlines\r\n - ");
  const auto file = temp.path() / "texts.xml";
  ptreeToFile(document, file.string());
  EXPECT_TRUE(loadSettingsFile(file.string()) == document) << testing::readFile(file);
  const std::string first = testing::readFile(file);
  ptreeToFile(loadSettingsFile(file.string()), file.string());
  EXPECT_EQ(testing::readFile(file), first);

  std::ostringstream boost;
  pt::write_xml(boost, savedDocument(), pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  std::string expected;
  for (const char c : boost.str()) expected += c == '\n' ? "\r\n" : std::string(1, c);
  ptreeToFile(savedDocument(), file.string());
  EXPECT_EQ(testing::readFile(file), expected);
}

TEST_F(SettingsFileTest, LoadReadsBackWhatWasSavedAndHeaderUpdatesInPlace) {
  const auto file = temp.path() / "settings.xml";
  ptreeToFile(savedDocument(), file.string());
  pt::ptree document = loadSettingsFile(file.string());
  EXPECT_EQ(document.get<std::string>("settings.deviceSettings.nodes.sigouts.ch0.amplitudes.ch3"),
            "0.5");
  writeSettingsHeader(document, Revision(24, 1, 7), 1800000000);
  EXPECT_EQ(document.count("settings"), 1u);
  EXPECT_EQ(document.get_child("settings").count("head"), 1u);
  EXPECT_EQ(document.get<std::string>("settings.head.version"), "24.1");
  EXPECT_EQ(document.get<std::string>("settings.head.modified"), "1800000000");
  EXPECT_EQ(document.get_child("settings").count("deviceSettings"), 1u);
}

TEST_F(SettingsFileTest, MissingFileLoadsEmptyAndMalformedFileIsRefusedUntouched) {
  EXPECT_TRUE(loadSettingsFile((temp.path() / "none.xml").string()).empty());
  std::string deep;
  for (int level = 0; level < 30000; ++level) deep += "<nodes>";
  const std::pair<std::string, std::string> cases[] = {
      {"<settings><head>", "unexpected end of data"},
      {std::string(1, '\0') + "<settings/>", "the document holds a NUL byte"},
      {"<settings/>" + std::string(1, '\0') + "<settings/>", "the document holds a NUL byte"},
      {deep, "elements nested deeper than 256 levels"},
  };
  const auto file = temp.path() / "broken.xml";
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(reason);
    { std::ofstream(file) << text; }
    const std::string message = testing::thrownMessage<VQException>(
        [&] { loadSettingsFile(file.string()); });
    EXPECT_NE(message.find("broken.xml"), std::string::npos) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
    EXPECT_EQ(testing::readFile(file), text);
  }
}

TEST_F(SettingsFileTest, UnwritableFolderThrowsAndLeavesNoFile) {
  const auto file = temp.path() / "missing" / "settings.xml";
  const std::string message = testing::thrownMessage<VQException>(
      [&] { ptreeToFile(savedDocument(), file.string()); });
  EXPECT_NE(message.find("Unable to write to file " + file.string()), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

}  // namespace
}  // namespace orvane
