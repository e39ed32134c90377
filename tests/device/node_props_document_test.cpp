#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "device/generic_node_props_context.hpp"
#include "device/node_props.hpp"
#include "device/option_text.hpp"
#include "foundation/testing/log_capture.hpp"
#include "node_props_test_support.hpp"

namespace orvane {
namespace {

using testing::LogCapture;

// True when a warning with exactly this text was logged.
bool loggedExactly(const LogCapture& capture, const std::string& text) {
  const LogCapture::Record wanted{logging::warning, text};
  const auto records = capture.records();
  return std::find(records.begin(), records.end(), wanted) != records.end();
}

std::string document(const std::string& rules) {
  return R"xml(<?xml version="1.0" encoding="utf-8"?>
<nodeProps xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="node_props.xsd">
  <defaultNodeRule match=".*"><desc lang="en">[empty]</desc><unit lang="en" unit="false"/></defaultNodeRule>
  <!-- rules under test -->
)xml" + rules + "\n</nodeProps>\n";
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Rules of one branch "/dev([0-9]+)" holding the leaves given.
std::string devRules(const std::string& leaves) {
  return R"xml(<branchRule match="/dev([0-9]+)">)xml" + leaves + "</branchRule>";
}

class NodePropsDocumentTest : public ::testing::Test {
 protected:
  testing::ScratchWorkingDirectory folder;
  LogCapture capture;
};

TEST(OptionTextTest, ComposesAndParses) {
  EXPECT_EQ(composeOptionText("Aux In 1", {"auxin0", "auxiliary_input0"}),
            "\"auxin0\", \"auxiliary_input0\": Aux In 1");
  EXPECT_EQ(composeOptionText("Oscillator 1", {}), "Oscillator 1");

  struct Case {
    std::string text;
    std::string description;
    std::vector<std::string> keywords;
  };
  const std::vector<Case> cases = {
      {"\"auxin0\", \"auxiliary_input0\": Aux In 1", "Aux In 1", {"auxin0", "auxiliary_input0"}},
      {"\"on\": ON: enabled", "ON: enabled", {"on"}},
      {"Oscillator 1", "Oscillator 1", {}},
      {"\"a\", b: x", "\"a\", b: x", {}},
      {"\"\": x", "\"\": x", {}},
      {"\"a\": line\nbreak", "\"a\": line\nbreak", {}},
      {"\"a,b\": x", "x", {"a", "b"}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const OptionText parsed = parseOptionText(c.text);
    EXPECT_EQ(parsed.description, c.description);
    EXPECT_EQ(parsed.keywords, c.keywords);
  }
}

TEST_F(NodePropsDocumentTest, ReadsOptionsKeywordsAndDeviceLists) {
  const std::string text = document(devRules(R"xml(
    <leafRule match="/dev[0-9]+/input">
      <desc lang="en">Input.</desc>
      <option value="2"><desc keyword="auxin0|auxiliary_input0">Aux In 1</desc></option>
      <option value="1">
        <desc device="PZ" keyword="currin0">Curr In 1</desc>
        <desc device="VRN|KEX" keyword="sigin1">Sig In 2</desc>
      </option>
      <option value="+3"><desc keyword="three">Three</desc></option>
      <option value=" 04xyz"><desc keyword="four">Four</desc></option>
    </leafRule>)xml"));
  NodeProps props = testing::makeNodeProps(text);
  const auto item = props.getItem("/dev1/input");

  const NodeAttributes& attributes = item->attributes();
  EXPECT_EQ(attributes.at("auxin0"), "2");
  EXPECT_EQ(attributes.at("auxiliary_input0"), "2");
  EXPECT_EQ(attributes.at("currin0PZ"), "1");
  EXPECT_EQ(attributes.at("sigin1VRN"), "1");
  EXPECT_EQ(attributes.at("sigin1KEX"), "1");
  EXPECT_EQ(attributes.at("three"), "+3");

  const OptionTable table = item->extras()->optionTable();
  EXPECT_EQ(table.at(2).at("all"), "\"auxin0\", \"auxiliary_input0\": Aux In 1");
  EXPECT_EQ(table.at(1).size(), 3u);
  EXPECT_EQ(table.at(1).count("all"), 0u);
  EXPECT_EQ(table.at(1).at("KEX"), "\"sigin1\": Sig In 2");

  // A value written with a sign or leading zeros keeps its description, but its keywords never
  // pass the filter: the stored value text differs from the value's decimal text.
  const boost::property_tree::ptree options = props.getOptionsPTree("/dev1/input", "KEX");
  EXPECT_EQ(options.get<std::string>("3"), "Three");
  EXPECT_EQ(options.get<std::string>("4"), "Four");
  EXPECT_EQ(props.resolveKeywordValue("/dev1/input", "KEX", "three", ""), std::nullopt);
  EXPECT_EQ(props.resolveKeywordValue("/dev1/input", "KEX", "sigin1", ""), 1);
}

TEST_F(NodePropsDocumentTest, ReadsUnitsDescriptionsAndDeviceListsWithEmptyPieces) {
  const std::string text = document(devRules(R"xml(
    <leafRule match="/dev[0-9]+/range">
      <desc>First.</desc>
      <desc>Second.</desc>
      <desc device="TRVLI">Restricted.</desc>
      <unit unit="true">V</unit>
      <unit unit="input" device="TRVLI">dBm</unit>
    </leafRule>
    <leafRule match="/dev[0-9]+/open">
      <desc device="PZ|">Open to all.</desc>
      <unit unit="false"/>
    </leafRule>
    <leafRule match="/dev[0-9]+/bare"><desc>Bare.</desc></leafRule>)xml"));
  NodeProps props = testing::makeNodeProps(text);
  EXPECT_EQ(props.getAttribute("/dev1/range", "desc"), "Second.");
  EXPECT_EQ(props.getAttributeForDevice("/dev1/range", "desc", "TRVLI"), "Restricted.");
  EXPECT_EQ(props.getAttributeForDevice("/dev1/range", "unit", "TRVLI"), "dBm");
  EXPECT_EQ(props.getAttributeForDevice("/dev1/range", "unit", "VRN"), "V");
  EXPECT_EQ(props.getAttribute("/dev1/range", "unitattr"), "input");
  EXPECT_EQ(props.getAttributeForDevice("/dev1/open", "desc", "KEX"), "Open to all.");
  EXPECT_EQ(props.getAttribute("/dev1/open", "unit"), "");
  EXPECT_EQ(props.getAttribute("/dev1/bare", "unitattr"), "");
  EXPECT_TRUE(props.getOptionsPTree("/dev1/bare", "KEX").empty());
}

TEST_F(NodePropsDocumentTest, MatchesLevelByLevel) {
  const std::string text = document(R"xml(
    <branchRule match="/dev([0-9]+)">
      <desc>The device.</desc>
      <branchRule match="/dev[0-9]+/sigouts/">
        <branchRule match="/dev[0-9]+/sigouts/([0-9]+)/">
          <leafRule match="/dev[0-9]+/sigouts/([0-9]+)/on"><desc>On.</desc></leafRule>
        </branchRule>
      </branchRule>
    </branchRule>)xml");
  NodeProps props = testing::makeNodeProps(text);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev1", "The device."},  // a rule with children and properties describes its own level
      {"/dev1/sigouts/0/on", "On."},
      {"/dev1/sigouts/0", ""},
      {"/dev1/sigouts/x/on", "[empty]"},
      {"/dev1/sigouts/0/on/x", "[empty]"},
  };
  for (const auto& [path, desc] : cases) EXPECT_EQ(props.getAttribute(path, "desc"), desc) << path;
  EXPECT_EQ(props.getItem("/dev7/sigouts/3/on")->captures(),
            (std::vector<std::string>{"/dev7/sigouts/3/on", "3"}));
}

TEST_F(NodePropsDocumentTest, ExpandsCustomElements) {
  const std::string text = document(R"xml(
    <branchRule match="/x">
      <branchRule match="/x/([0-9]+)">
        <leafRule match="/x/([0-9]+)/(.+)">
          <label>Channel ${p1 + 1} of ${p2}</label>
          <broken>${1 +}</broken>
          <desc>Generic.</desc>
        </leafRule>
      </branchRule>
      <leafRule match="/x/(.+)"><label>${p1}</label></leafRule>
    </branchRule>)xml");
  auto isLabel = [](const std::string& name) { return name == "label" || name == "broken"; };
  NodeProps props = testing::makeNodeProps(text, "node_props.xml", isLabel);

  EXPECT_EQ(props.getAttribute("/x/0/in", "label"), "Channel 1 of in");
  EXPECT_EQ(props.getAttribute("/x/0/in", "desc"), "Generic.");
  EXPECT_EQ(props.getAttribute("/x/0/in", "broken"), "[ERROR]");
  EXPECT_TRUE(capture.contains(logging::error, "Error evaluating '1 +': "));
  EXPECT_EQ(props.getAttribute("/x/7/0x10", "label"), "Channel 8 of 16");

  // A path whose text is itself an expression would expand for ever: the expansion is bounded.
  capture.clear();
  EXPECT_EQ(props.getAttribute("/x/${p1}", "label"), "${p1}");
  EXPECT_TRUE(capture.contains(logging::error, "stopped"));
}

TEST_F(NodePropsDocumentTest, AWellFormedOverrideFileReplacesTheBuiltInText) {
  folder.write("node_props.xml", document(devRules(R"xml(<leafRule match="/dev[0-9]+/own"><desc>Own.</desc></leafRule>)xml")));
  NodeProps props = testing::makeNodeProps(instrumentNodePropsDocument());
  // The whole line, nothing after the name: a file picked up from the working directory
  // stays visible at warning.
  EXPECT_TRUE(loggedExactly(capture, "Using node properties from file \"node_props.xml\""));
  EXPECT_EQ(props.getAttribute("/dev1/own", "desc"), "Own.");
  EXPECT_FALSE(props.existingNode("/dev1/demods/0/rate"));
}

TEST_F(NodePropsDocumentTest, AnUnusableOverrideFileFallsBackToTheBuiltInText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not xml", "not xml at all <"},
      {"truncated", document(devRules("")).substr(0, 120)},
      {"missing root", R"xml(<?xml version="1.0"?><other><branchRule match="/dev([0-9]+)"/></other>)xml"},
      {"too few match pieces", document(R"xml(<branchRule match="/dev([0-9]+)"><leafRule match="/own"><desc>x</desc></leafRule></branchRule>)xml")},
      {"invalid expression", document(R"xml(<branchRule match="/dev([0-9]+"/>)xml")},
      {"option value not a number", document(devRules(R"xml(<leafRule match="/dev[0-9]+/x"><option value="abc"><desc>x</desc></option></leafRule>)xml"))},
      {"option value out of range", document(devRules(R"xml(<leafRule match="/dev[0-9]+/x"><option value="4294967296"><desc>x</desc></option></leafRule>)xml"))},
      {"nested 30000 levels deep", document(repeated("<branchRule match=\"/l\">", 30000))},
      {"a NUL byte after the document", document(devRules("")) + std::string(1, '\0') + "<more/>"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    capture.clear();
    folder.write("node_props.xml", text);
    NodeProps props = testing::makeNodeProps(instrumentNodePropsDocument());
    EXPECT_TRUE(capture.contains(logging::warning, "node properties from file \"node_props.xml\""));
    EXPECT_TRUE(capture.contains(logging::warning, "Using the built-in node properties instead."));
    EXPECT_TRUE(props.existingNode("/dev1/demods/0/rate"));
    EXPECT_FALSE(props.existingNode("/dev1/nonexistent"));
  }
}

TEST_F(NodePropsDocumentTest, AnOverrideFileOutsideTheWorkingDirectoryIsNamedByItsPath) {
  const std::string name = "sub/module_node_props.xml";
  std::filesystem::create_directory("sub");
  folder.write(name, document(R"xml(<branchRule match="mine"/>)xml"));
  NodeProps props = testing::makeNodeProps(moduleNodePropsDocument(), name);
  EXPECT_TRUE(loggedExactly(capture, "Using node properties from file \"" + name + "\""));
  EXPECT_TRUE(props.existingNode("mine"));
  EXPECT_FALSE(props.existingNode("common/save/save"));
}

TEST_F(NodePropsDocumentTest, ABuiltInTextThatCannotBeBuiltKeepsTheRulesBuiltSoFar) {
  const std::string text = document(devRules(R"xml(<leafRule match="/dev[0-9]+/good"><desc>Good.</desc></leafRule>)xml") +
                                    R"xml(<branchRule match="/bad([0-9]+"/>)xml");
  NodeProps props = testing::makeNodeProps(text);
  EXPECT_TRUE(capture.contains(logging::warning,
                               "Can't parse node properties data - node properties will not be available."));
  EXPECT_EQ(props.getAttribute("/dev1/good", "desc"), "Good.");

  // Failing before the default rule: the placeholder rule describes nothing and has no options.
  NodeProps early = testing::makeNodeProps(
      R"xml(<?xml version="1.0"?><nodeProps><branchRule match="/a("/><defaultNodeRule match=".*"><desc>[empty]</desc></defaultNodeRule></nodeProps>)xml");
  EXPECT_EQ(early.getAttribute("/anything", "desc"), "");
  EXPECT_TRUE(early.getOptionsPTree("/anything", "KEX").empty());
}

TEST_F(NodePropsDocumentTest, ABuiltInTextThatIsNotXmlIsRefused) {
  EXPECT_ANY_THROW(testing::makeNodeProps("<nodeProps>"));
}

TEST_F(NodePropsDocumentTest, RulesNestedTooDeepAreRefused) {
  std::string rules;
  std::string match;
  for (int level = 0; level < 80; ++level) {
    match += "/l";
    rules += "<branchRule match=\"" + match + "\">";
  }
  for (int level = 0; level < 80; ++level) rules += "</branchRule>";
  NodeProps props = testing::makeNodeProps(document(rules));
  EXPECT_TRUE(capture.contains(logging::warning, "Can't parse node properties data"));
}

TEST_F(NodePropsDocumentTest, MapsPathsBeforeLookUp) {
  auto lowerCase = [](const std::string& path) {
    std::string mapped = path;
    for (char& c : mapped) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return mapped;
  };
  NodeProps props(std::make_shared<GenericNodePropsContext>("node_props.xml", instrumentNodePropsDocument(),
                                                            lowerCase));
  EXPECT_TRUE(capture.contains(logging::debug, "Try to load node properties from file \"" +
                                                   (std::filesystem::current_path() / "node_props.xml").string() + "\""));
  EXPECT_TRUE(props.existingNode("/DEV1/Demods/0/Rate"));
  EXPECT_EQ(props.getItem("/DEV1/Demods/0/Rate")->path(), "/dev1/demods/0/rate");
}

TEST_F(NodePropsDocumentTest, QuotesFileNamesInLogLines) {
  EXPECT_EQ(quotedPath("plain.xml"), "\"plain.xml\"");
  EXPECT_EQ(quotedPath("a\"b&c.xml"), "\"a&\"b&&c.xml\"");
}

}  // namespace
}  // namespace orvane
