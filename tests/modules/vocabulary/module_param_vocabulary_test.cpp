#include "modules/vocabulary/module_param_vocabulary.hpp"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device/builtin_node_props.hpp"
#include "device/node_props.hpp"
#include "foundation/testing/log_capture.hpp"
#include "modules/vocabulary/module_node_props.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;
using Names = std::vector<std::string>;

// The seven save parameters every module has, with the types the module base gives them.
std::vector<ModuleParamInfo> saveParams() {
  return {{"/save/save", "Integer (64 bit)", false},     {"/save/directory", "String", false},
          {"/save/filename", "String", false},           {"/save/fileformat", "Integer (64 bit)", false},
          {"/save/csvseparator", "String", false},       {"/save/csvlocale", "String", false},
          {"/save/saveonread", "Integer (64 bit)", false}};
}

// A data acquisition module with a few of its parameters, a read-only one and one that the
// document does not describe.
ModuleParamVocabulary daqVocabulary() {
  std::vector<ModuleParamInfo> entries = saveParams();
  entries.push_back({"/grid/cols", "Integer (64 bit)", false});
  entries.push_back({"/grid/mode", "Integer (64 bit)", false});
  entries.push_back({"/device", "String", false});
  entries.push_back({"/buffersize", "Double", true});
  entries.push_back({"/undocumented", "Double", false});
  return ModuleParamVocabulary("dataAcquisitionModule", std::move(entries));
}

TEST(ModuleParamVocabulary, NormalizesPathsToParameterNames) {
  const ModuleParamVocabulary vocabulary = daqVocabulary();
  const std::pair<const char*, const char*> cases[] = {
      {"dataAcquisitionModule/grid/cols", "/grid/cols"},
      {"/dataAcquisitionModule/Grid/COLS", "/grid/cols"},
      {"grid/cols", "/grid/cols"},
      {"*", "/*"},
      {"", "/"},
      {"DataAcquisitionModule/grid", "/dataacquisitionmodule/grid"},  // the name is case-sensitive
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(vocabulary.normalizePath(path), expected) << path;
}

TEST(ModuleParamVocabulary, ListNodes) {
  const ModuleParamVocabulary vocabulary = daqVocabulary();
  const std::string m = "dataAcquisitionModule";
  const Names all = {"/buffersize", "/device", "/grid/cols", "/grid/mode", "/save/csvlocale",
                     "/save/csvseparator", "/save/directory", "/save/fileformat", "/save/filename",
                     "/save/save", "/save/saveonread", "/undocumented"};
  Names allPrefixed;
  for (const auto& name : all) allPrefixed.push_back(m + name);
  struct Case {
    std::string path;
    std::uint32_t flags;
    Names expected;
  };
  const Case cases[] = {
      {m + "/*", 1, allPrefixed},
      {m + "/*", 0, {m + "/buffersize", m + "/device", m + "/undocumented"}},
      {"/*", 1, all},
      {"*", 1, all},
      {m + "/grid", 0, {}},
      {m + "/grid", 1, {m + "/grid/cols", m + "/grid/mode"}},
      {"grid", 1, {"/grid/cols", "/grid/mode"}},
      {m + "/GRID/Cols", 0, {m + "/GRID/Cols"}},  // an exact path comes back as passed
      {"Save/FileFormat", 1, {"Save/FileFormat"}},
      {m, 0, {}},
      {m, 1, allPrefixed},
      {"/save/*", 0, {"/save/csvlocale", "/save/csvseparator", "/save/directory", "/save/fileformat",
                      "/save/filename", "/save/save", "/save/saveonread"}},
      {"/save/file*", 0, {"/save/fileformat", "/save/filename"}},
      {"/*/cols", 0, {"/grid/cols"}},
      {"/nothing", 1, {}},
      {"/grid/col", 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vocabulary.listNodes(c.path, c.flags), c.expected) << c.path << " flags " << c.flags;
  }
}

TEST(ModuleParamVocabulary, InvalidPathExpressionsListNothingWithAWarning) {
  const ModuleParamVocabulary vocabulary = daqVocabulary();
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"grid/c?ls*", 0}, {"grid.*", 1}, {"grid.cols", 1}, {"(grid)/*", 0}};
  for (const auto& [path, flags] : cases) {
    testing::LogCapture capture;
    EXPECT_TRUE(vocabulary.listNodes(path, flags).empty()) << path;
    EXPECT_EQ(capture.count(logging::warning,
                            "Invalid path expression in listNodes(). Returning empty node list."),
              1u)
        << path;
    EXPECT_EQ(vocabulary.listNodesJSON(path, flags), "{\n}\n") << path;
  }
  // Not recursive and without '*': a plain look-up that finds nothing, no warning.
  testing::LogCapture capture;
  EXPECT_TRUE(vocabulary.listNodes("grid.cols", 0).empty());
  EXPECT_EQ(capture.count(logging::warning), 0u);
}

TEST(ModuleParamVocabulary, ListNodesJSONOfTheSaveRules) {
  const ModuleParamVocabulary vocabulary = daqVocabulary();
  const std::string expected = R"json({
    "\/save\/fileformat": {
        "Node": "\/save\/fileformat",
        "Description": "The format of the file for saving data.",
        "Properties": "Read, Write",
        "Unit": "None",
        "Type": "Integer (enumerated)",
        "Options": {
            "0": "\"mat\": MATLAB",
            "1": "\"csv\": CSV",
            "2": "\"zview\": ZView (Impedance data only)",
            "3": "\"sxm\": SXM (Image format)",
            "4": "\"hdf5\": HDF5"
        }
    },
    "\/save\/filename": {
        "Node": "\/save\/filename",
        "Description": "Defines the sub-directory where files are saved. The actual sub-directory has this name with a sequence count (per save) appended, e.g. daq_000.",
        "Properties": "Read, Write",
        "Unit": "None",
        "Type": "String"
    }
}
)json";
  EXPECT_EQ(vocabulary.listNodesJSON("/save/file*", 0), expected);
  EXPECT_EQ(vocabulary.listNodesJSON("/nothing", 0), "{\n}\n");
  EXPECT_EQ(vocabulary.listNodesJSON("/save/fileformat", 0).find("\"\\/save\\/fileformat\": {"), 6u);
}

TEST(ModuleParamVocabulary, ListNodesJSONOfModuleRules) {
  const ModuleParamVocabulary vocabulary = daqVocabulary();
  const std::string expected = R"json({
    "dataAcquisitionModule\/buffersize": {
        "Node": "dataAcquisitionModule\/buffersize",
        "Description": "The buffersize of the module's internal data buffers.",
        "Properties": "Read",
        "Unit": "Seconds",
        "Type": "Double"
    }
}
)json";
  EXPECT_EQ(vocabulary.listNodesJSON("dataAcquisitionModule/buffersize", 0), expected);

  // A parameter the document does not describe keeps its plain type.
  const std::string undocumented = vocabulary.listNodesJSON("/undocumented", 0);
  EXPECT_NE(undocumented.find(R"("Description": "[empty]")"), std::string::npos) << undocumented;
  EXPECT_NE(undocumented.find(R"("Unit": "None")"), std::string::npos) << undocumented;
  EXPECT_NE(undocumented.find(R"("Type": "Double")"), std::string::npos) << undocumented;

  // Options without a keyword are listed by their description alone.
  const std::string mode = vocabulary.listNodesJSON("grid/mode", 0);
  EXPECT_NE(mode.find(R"("1": "\"nearest\": Use the closest data point)"), std::string::npos) << mode;
  EXPECT_NE(mode.find(R"("4": "Do not resample)"), std::string::npos) << mode;
}

TEST(ModuleParamVocabulary, ResolvesKeywords) {
  const ModuleParamVocabulary daq = daqVocabulary();
  const ModuleParamVocabulary qa("quantumAnalyzerModule", saveParams());
  struct Case {
    const ModuleParamVocabulary* vocabulary;
    std::string path;
    std::string keyword;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {&qa, "save/fileformat", "csv", 1},
      {&qa, "/save/fileformat", "hdf5", 4},
      {&daq, "dataAcquisitionModule/grid/mode", "linear", 2},
      {&daq, "grid/mode", "nearest", 1},
      {&daq, "type", "event_count_trigger", 8},
      {&daq, "fft/window", "cos_squared", 18},
      {&daq, "save/fileformat", "CSV", std::nullopt},  // keywords are case-sensitive
      {&daq, "grid/mode", "exact", std::nullopt},
      {&daq, "grid/cols", "linear", std::nullopt},
      {&daq, "nothing", "csv", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.vocabulary->resolveKeywordValue(c.path, c.keyword), c.expected) << c.path << " " << c.keyword;
  }
}

// ---- The document ----

// Every leaf rule of the built-in document by match text, with its unit attribute, unit text
// and number of options.
struct LeafRule {
  std::string unitAttribute;
  std::string unit;
  int options = 0;
  std::string description;
};

void collectLeaves(const pt::ptree& element, std::map<std::string, LeafRule>& leaves, int& branches) {
  for (const auto& [name, child] : element) {
    if (name == "branchRule") {
      ++branches;
      collectLeaves(child, leaves, branches);
    } else if (name == "leafRule") {
      LeafRule rule;
      rule.unitAttribute = child.get("unit.<xmlattr>.unit", "");
      rule.unit = child.get("unit", "");
      rule.description = child.get("desc", "");
      for (const auto& [optionName, option] : child) rule.options += optionName == "option" ? 1 : 0;
      leaves[child.get<std::string>("<xmlattr>.match")] = rule;
    }
  }
}

class ModuleDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    std::istringstream in{std::string(moduleNodePropsDocument())};
    pt::ptree tree;
    pt::read_xml(in, tree);
    collectLeaves(tree.get_child("nodeProps"), leaves, branches);
  }

  std::map<std::string, LeafRule> leaves;
  int branches = 0;
};

TEST_F(ModuleDocument, EveryModuleRootHasItsRules) {
  const std::map<std::string, int> expected = {
      {"common", 7},         {"multiDeviceSyncModule", 7}, {"awgModule", 19},
      {"deviceSettings", 7}, {"impedanceModule", 30},      {"pidAdvisor", 47},
      {"scopeModule", 13},   {"sweep", 28},                {"dataAcquisitionModule", 44},
      {"precompensationAdvisor", 27}, {"quantumAnalyzerModule", 7}, {"trigger", 36},
      {"zoomFFT", 10}};
  std::map<std::string, int> counted;
  for (const auto& [match, rule] : leaves) ++counted[match.substr(0, match.find('/'))];
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(leaves.size(), 282u);
  EXPECT_EQ(branches, 57);
}

TEST_F(ModuleDocument, UnitsAndOptionCounts) {
  struct Expected {
    std::string match;
    std::string unit;
    int options;
  };
  // Every rule with a unit or options; all others have neither.
  const Expected withUnitOrOptions[] = {
      {"common/save/fileformat", "", 5},
      {"multiDeviceSyncModule/status", "", 4},
      {"awgModule/compiler/status", "", 4},
      {"awgModule/elf/status", "", 4},
      {"awgModule/sequencertype", "", 3},
      {"impedanceModule/step", "", 4},
      {"impedanceModule/mode", "", 5},
      {"impedanceModule/loads/0/r", "Ohm", 0},
      {"impedanceModule/loads/1/r", "Ohm", 0},
      {"impedanceModule/loads/2/r", "Ohm", 0},
      {"impedanceModule/loads/3/r", "Ohm", 0},
      {"impedanceModule/loads/0/c", "F", 0},
      {"impedanceModule/loads/1/c", "F", 0},
      {"impedanceModule/loads/2/c", "F", 0},
      {"impedanceModule/loads/3/c", "F", 0},
      {"impedanceModule/freq/start", "Hz", 0},
      {"impedanceModule/freq/stop", "Hz", 0},
      {"impedanceModule/precision", "", 2},
      {"pidAdvisor/pid/p", "Output Unit / Input Unit", 0},
      {"pidAdvisor/pid/i", "Output Unit / (Input Unit . s)", 0},
      {"pidAdvisor/pid/d", "(Output Unit . s) / Input Unit", 0},
      {"pidAdvisor/pid/dlimittimeconstant", "Seconds", 0},
      {"pidAdvisor/pid/rate", "Hz", 0},
      {"pidAdvisor/pid/targetbw", "Hz", 0},
      {"pidAdvisor/demod/timeconstant", "Seconds", 0},
      {"pidAdvisor/display/freqstart", "Hz", 0},
      {"pidAdvisor/display/freqstop", "Hz", 0},
      {"pidAdvisor/display/timestart", "Seconds", 0},
      {"pidAdvisor/display/timestop", "Seconds", 0},
      {"pidAdvisor/dut/bw", "Hz", 0},
      {"pidAdvisor/dut/delay", "Seconds", 0},
      {"pidAdvisor/dut/fcenter", "Hz", 0},
      {"pidAdvisor/dut/gain", "Depends on Input, Output, and DUT model", 0},
      {"pidAdvisor/dut/source", "", 6},
      {"pidAdvisor/targetbw", "Hz", 0},
      {"pidAdvisor/tuner/averagetime", "Seconds", 0},
      {"pidAdvisor/bw", "Hz", 0},
      {"pidAdvisor/pm", "deg", 0},
      {"pidAdvisor/pmfreq", "Hz", 0},
      {"scopeModule/averager/resamplingmode", "", 2},
      {"scopeModule/fft/window", "", 7},
      {"scopeModule/mode", "", 4},
      {"sweep/gridnode", "Node", 0},
      {"sweep/start", "Many", 0},
      {"sweep/stop", "Many", 0},
      {"sweep/remainingtime", "Seconds", 0},
      {"sweep/averaging/sample", "Samples", 0},
      {"sweep/averaging/tc", "TC", 0},
      {"sweep/averaging/time", "Seconds", 0},
      {"sweep/settling/time", "Seconds", 0},
      {"sweep/settling/tc", "TC", 0},
      {"sweep/bandwidthcontrol", "", 3},
      {"sweep/bandwidth", "Hz", 0},
      {"sweep/maxbandwidth", "Hz", 0},
      {"sweep/omegasuppression", "dB", 0},
      {"sweep/filtermode", "", 2},
      {"sweep/scan", "", 4},
      {"sweep/xmapping", "", 2},
      {"dataAcquisitionModule/duration", "Seconds", 0},
      {"dataAcquisitionModule/eventcount/mode", "", 2},
      {"dataAcquisitionModule/fft/window", "", 7},
      {"dataAcquisitionModule/grid/direction", "", 3},
      {"dataAcquisitionModule/grid/mode", "", 3},
      {"dataAcquisitionModule/holdoff/time", "Seconds", 0},
      {"dataAcquisitionModule/pulse/max", "Seconds", 0},
      {"dataAcquisitionModule/pulse/min", "Seconds", 0},
      {"dataAcquisitionModule/bandwidth", "Hz", 0},
      {"dataAcquisitionModule/delay", "Seconds", 0},
      {"dataAcquisitionModule/edge", "", 3},
      {"dataAcquisitionModule/hysteresis", "Many", 0},
      {"dataAcquisitionModule/level", "Many", 0},
      {"dataAcquisitionModule/refreshrate", "Hz", 0},
      {"dataAcquisitionModule/type", "", 9},
      {"dataAcquisitionModule/buffersize", "Seconds", 0},
      {"precompensationAdvisor/samplingfreq", "Hz", 0},
      {"precompensationAdvisor/exponentials/([0-9]+)/timeconstant", "Seconds", 0},
      {"precompensationAdvisor/highpass/([0-9]+)/timeconstant", "Seconds", 0},
      {"precompensationAdvisor/wave/input/source", "", 4},
      {"precompensationAdvisor/wave/input/delay", "Seconds", 0},
      {"precompensationAdvisor/wave/input/offset", "V", 0},
      {"precompensationAdvisor/wave/input/samplingfreq", "Hz", 0},
      {"trigger/([0-9]+)/eventcount/mode", "", 2},
      {"trigger/([0-9]+)/holdoff/time", "Seconds", 0},
      {"trigger/([0-9]+)/bandwidth", "Hz", 0},
      {"trigger/([0-9]+)/delay", "Seconds", 0},
      {"trigger/([0-9]+)/duration", "Seconds", 0},
      {"trigger/([0-9]+)/level", "Many", 0},
      {"trigger/([0-9]+)/hysteresis", "Many", 0},
      {"zoomFFT/mode", "", 5},
      {"zoomFFT/window", "", 7},
      {"zoomFFT/settling/time", "Seconds", 0},
      {"zoomFFT/settling/tc", "TC", 0},
  };
  std::map<std::string, Expected> byMatch;
  for (const Expected& e : withUnitOrOptions) byMatch[e.match] = e;
  EXPECT_EQ(byMatch.size(), std::size(withUnitOrOptions));
  for (const auto& [match, rule] : leaves) {
    const auto it = byMatch.find(match);
    const std::string unit = it == byMatch.end() ? "" : it->second.unit;
    const int options = it == byMatch.end() ? 0 : it->second.options;
    EXPECT_EQ(rule.unit, unit) << match;
    EXPECT_EQ(rule.unitAttribute, unit.empty() ? "false" : "true") << match;
    EXPECT_EQ(rule.options, options) << match;
    EXPECT_FALSE(rule.description.empty()) << match;
  }
  for (const auto& [match, e] : byMatch) EXPECT_TRUE(leaves.contains(match)) << match;
}

TEST_F(ModuleDocument, TheProcessWideDocumentAnswersEveryRule) {
  const NodeProps& props = moduleNodeProps();
  EXPECT_EQ(&props, sharedModuleNodeProps().get());
  for (const auto& [match, rule] : leaves) {
    // An index level stands for any number.
    std::string path = match;
    for (std::size_t at; (at = path.find("([0-9]+)")) != std::string::npos;) path.replace(at, 8, "3");
    EXPECT_TRUE(props.existingNode(path)) << path;
    EXPECT_EQ(props.getAttribute(path, "desc"), rule.description) << path;
  }
}

// ---- Where the document comes from ----

class ModuleDocumentSource : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("orvane-vocabulary-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    ::unsetenv(kModuleNodePropsVariable);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  static void write(const std::filesystem::path& file, const std::string& rule) {
    std::ofstream(file) << R"(<?xml version="1.0"?><nodeProps><defaultNodeRule match=".*"><desc lang="en">[empty]</desc></defaultNodeRule>)"
                        << rule << "</nodeProps>";
  }

  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

TEST_F(ModuleDocumentSource, AFileInTheWorkingDirectoryIsIgnored) {
  write("module_node_props.xml", R"(<leafRule match="planted"><desc lang="en">Planted.</desc></leafRule>)");
  ::unsetenv(kModuleNodePropsVariable);
  testing::LogCapture capture;
  const NodeProps props(makeModuleNodePropsContext());
  EXPECT_FALSE(props.existingNode("planted"));
  EXPECT_EQ(props.resolveKeywordValue("save/fileformat", "", "csv", "sweep"), 1);
  EXPECT_EQ(capture.count(logging::warning), 0u);
}

TEST_F(ModuleDocumentSource, TheConfiguredFileReplacesTheBuiltInTextWithAWarning) {
  const std::filesystem::path file = folder_ / "mine.xml";
  write(file, R"(<branchRule match="common"><branchRule match="common/save"><leafRule match="common/save/fileformat"><desc lang="en">Mine.</desc><option value="7"><desc lang="en" keyword="csv">CSV</desc></option></leafRule></branchRule></branchRule>)");
  ::setenv(kModuleNodePropsVariable, file.c_str(), 1);
  testing::LogCapture capture;
  const NodeProps props(makeModuleNodePropsContext());
  EXPECT_EQ(props.resolveKeywordValue("save/fileformat", "", "csv", "sweep"), 7);
  EXPECT_TRUE(capture.contains(logging::warning, "Using node properties from file \"" + file.string() + "\""));
}

TEST_F(ModuleDocumentSource, AConfiguredFileThatCannotBeUsedFallsBackToTheBuiltInText) {
  const std::pair<std::string, std::string> cases[] = {
      {(folder_ / "missing.xml").string(), "Can't open the module node properties file"},
      {(folder_ / "broken.xml").string(), "Can't read node properties from file"},
  };
  std::ofstream(folder_ / "broken.xml") << "<nodeProps><leafRule";
  for (const auto& [file, warning] : cases) {
    ::setenv(kModuleNodePropsVariable, file.c_str(), 1);
    testing::LogCapture capture;
    const NodeProps props(makeModuleNodePropsContext());
    EXPECT_EQ(props.resolveKeywordValue("save/fileformat", "", "csv", "sweep"), 1) << file;
    EXPECT_TRUE(capture.contains(logging::warning, warning)) << file;
  }
}

}  // namespace
}  // namespace orvane
