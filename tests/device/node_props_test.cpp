#include "device/node_props.hpp"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/value_preprocessor.hpp"
#include "foundation/testing/log_capture.hpp"
#include "node_props_test_support.hpp"

namespace orvane {
namespace {

using testing::LogCapture;

// The option values of a tree and their data, in tree order.
std::vector<std::pair<std::string, std::string>> optionsOf(const boost::property_tree::ptree& tree) {
  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& [value, child] : tree) options.emplace_back(value, child.data());
  return options;
}

class NamedPreprocessor : public ValuePreprocessor {
 public:
  explicit NamedPreprocessor(std::string name) : ValuePreprocessor(std::move(name)) {}
  PreprocessedValue validate(const void*, std::int32_t, std::uint64_t) const override { return {}; }
};

// The built-in instrument document, read in a working directory without override file.
class InstrumentNodePropsTest : public ::testing::Test {
 protected:
  testing::ScratchWorkingDirectory folder;
  LogCapture capture;
  NodeProps props = testing::makeNodeProps(instrumentNodePropsDocument());
};

TEST_F(InstrumentNodePropsTest, ReadsTheBuiltInText) {
  EXPECT_TRUE(capture.contains(logging::info,
                               "Using node properties from array (size: " +
                                   std::to_string(instrumentNodePropsDocument().size()) + ")"));
  EXPECT_EQ(capture.count(logging::warning), 0u);
}

TEST_F(InstrumentNodePropsTest, ExistingNodes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/dev8/demods/0/rate", true},
      {"/dev8/demods/0/rate/x", false},  // longer than every chain of rules
      {"/dev8/demods", true},            // a branch rule
      {"/dev8/nonexistent", false},
      {"/DEV8/demods/0/rate", false},    // upper case never matches
      {"/xdev8/demods/0/rate", false},   // a piece must match the whole component
      {"/dev8x/demods/0/rate", false},
      {"/vq/about/version", true},
      {"/vq/mds/groups/3/keepalive", true},
      {"/dev8/sigouts/0/precompensation/highpass/timeconstant", true},
  };
  for (const auto& [path, exists] : cases) EXPECT_EQ(props.existingNode(path), exists) << path;
  EXPECT_EQ(capture.count(logging::warning), 0u);  // existingNode reports nothing
}

TEST_F(InstrumentNodePropsTest, DescribesEveryNodeTheMonitorAndTheSessionUse) {
  const std::vector<std::string> paths = {
      "/system/clocks/referenceclock/source", "/system/clocks/referenceclock/freq",
      "/system/clocks/referenceclock/status", "/system/clocks/referenceclock/in/sourceactual",
      "/system/clocks/referenceclock/in/freq", "/system/clocks/referenceclock/in/status",
      "/raw/error/json/errors", "/execution/enable", "/system/extclk", "/status/flags/binary",
      "/awgs/1/enable", "/awgs/1/sequencer/memoryusage", "/awgs/1/waveform/memoryusage",
      "/awgs/1/outputs/1/modulation/mode", "/awgs/1/outputs/1/enables/0", "/awgs/0/outputs/1/mode",
      "/sines/3/enables/1", "/sigouts/5/signal", "/sigouts/5/offset", "/sigouts/5/delay",
      "/sigouts/5/direct", "/sigouts/5/range", "/sigouts/5/over", "/sigouts/5/filter",
      "/sigouts/5/on", "/oscs/7/freq", "/tsyncs/17/connection/status",
      "/tsyncs/17/connection/serial", "/tsyncs/17/connection/devtype",
      "/tsyncs/17/connection/alias", "/qachannels/3/centerfreq", "/qachannels/3/input/on",
      "/qachannels/3/input/range", "/qachannels/3/input/overrangecount",
      "/qachannels/3/output/on", "/qachannels/3/output/range", "/qachannels/3/generator/enable",
      "/qachannels/3/generator/sequencer/triggered", "/qachannels/3/mode",
      "/qachannels/3/spectroscopy/length", "/qachannels/3/readout/integration/length",
      "/qachannels/3/integration/length", "/qachannels/3/spectroscopy/delay",
      "/qachannels/3/readout/integration/delay", "/qachannels/3/integration/delay",
      "/qachannels/3/oscs/0/freq", "/qachannels/3/oscs/0/gain",
      "/qachannels/3/readout/result/enable", "/qachannels/3/readout/result/source",
      "/qachannels/3/readout/result/length", "/qachannels/3/readout/result/averages",
      "/qachannels/3/readout/result/acquired", "/qachannels/3/readout/result/overdio",
      "/sgchannels/7/centerfreq", "/sgchannels/7/output/on", "/sgchannels/7/output/range",
      "/sgchannels/7/output/rflfpath", "/sgchannels/7/awg/modulation/enable",
      "/sgchannels/7/sines/0/oscselect", "/sgchannels/7/sines/0/freq",
      "/sgchannels/7/awg/commandtable/status", "/sgchannels/7/awg/elf/progress",
      "/sgchannels/7/awg/waveform/memoryusage", "/sgchannels/7/awg/enable",
      "/qas/0/monitor/length", "/qas/0/monitor/averages", "/qas/0/integration/mode",
      "/qas/0/integration/length", "/qas/0/result/source", "/qas/0/result/length",
      "/qas/0/result/averages", "/qas/0/result/acquired", "/qas/0/result/mode",
      "/sigins/1/range", "/sigins/1/ac", "/sigins/1/imp50", "/sigins/1/overload",
      "/features/devtype", "/features/options", "/features/code", "/system/properties/timebase",
      "/system/properties/maxdemodrate", "/clockbase", "/status/echoread", "/status/echowrite",
      "/demods/0/sample", "/boxcars/0/sample", "/auxins/0/sample", "/cnts/0/sample",
      "/imps/0/sample", "/pids/0/stream/error", "/pids/0/stream/shift", "/pids/0/stream/value",
      "/scopes/0/wave", "/scopes/0/stream/sample", "/dios/0/input", "/inputpwas/0/wave",
      "/outputpwas/0/wave", "/aucarts/0/sample", "/aupolars/0/sample",
      "/stats/cmdstream/packetslost", "/stats/datastream/packetslost",
      "/triggers/streams/0/sample", "/cpus/0/output", "/sigouts/0/amplitude"};
  for (const std::string& path : paths) {
    const std::string full = "/dev1234" + path;
    EXPECT_TRUE(props.existingNode(full)) << full;
    EXPECT_TRUE(props.hasAttribute(full, "desc")) << full;
  }
  for (const std::string path : {"/vq/clockbase", "/vq/trees", "/vq/devices/connected",
                                 "/vq/config/port", "/vq/debug/level", "/vq/about/commit"}) {
    EXPECT_TRUE(props.existingNode(path)) << path;
  }
  EXPECT_EQ(props.getAttributeForDevice("/dev1/system/properties/timebase", "unit", "KORAX8"), "s");
  EXPECT_EQ(props.getAttribute("/dev1/demods/0/rate", "unitattr"), "true");
}

TEST_F(InstrumentNodePropsTest, AttributeForDeviceTakesTypeThenFamilyThenUnrestricted) {
  const std::string path = "/dev8/sigouts/0/range";
  const std::vector<std::pair<std::string, std::string>> descs = {
      {"DAREV", "Sets the output voltage range. The instrument selects the next higher available range."},
      {"TRVLI", "Sets the maximal Range of the Signal Output power. The instrument selects the closest available Range with a resolution of 5 dBm."},
      {"VRN", ""},
      {"", ""},
  };
  for (const auto& [device, desc] : descs) {
    EXPECT_EQ(props.getAttributeForDevice(path, "desc", device), desc) << device;
  }
  EXPECT_EQ(props.getAttributeForDevice(path, "unit", "PZLI"), "V");
  EXPECT_EQ(props.getAttributeForDevice(path, "unit", "TRVLI"), "dBm");
  EXPECT_EQ(props.getAttributeForDevice("/dev8/sigins/0/range", "unit", "VRN"), "V");
  EXPECT_EQ(props.getAttributeForDevice("/dev8/sigins/0/range", "unit", "TRVLI"), "dBm");
  EXPECT_TRUE(capture.contains(logging::debug, "prop = unit, value = dBm, totalPath = /dev8/sigins/0/range, deviceType = TRVLI"));
}

TEST_F(InstrumentNodePropsTest, OptionsPerDevice) {
  const std::string onText = "\"on\": ON: The arithmetic unit is operative and results are streamed to the host computer.";
  const std::string offText = "\"off\": OFF: The arithmetic unit is operative but results are not streamed to the host computer.";
  for (const std::string device : {"", "KEX", "TRVQA4"}) {
    EXPECT_EQ(optionsOf(props.getOptionsPTree("/dev8/aucarts/1/enable", device)),
              (std::vector<std::pair<std::string, std::string>>{{"0", onText}, {"1", offText}}))
        << device;
  }

  auto values = [&](const std::string& path, const std::string& device) {
    std::vector<std::string> result;
    for (const auto& [value, text] : optionsOf(props.getOptionsPTree(path, device))) result.push_back(value);
    return result;
  };
  using Values = std::vector<std::string>;
  EXPECT_EQ(values("/dev8/boxcars/0/oscselect", "KEX"), (Values{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(values("/dev8/boxcars/0/oscselect", "PZ"), (Values{"0", "1", "2", "3"}));
  EXPECT_EQ(values("/dev8/auxouts/0/highprecision/outputselect", "TRVLI"), (Values{"-1", "0", "1"}));
  EXPECT_EQ(optionsOf(props.getOptionsPTree("/dev8/boxcars/0/oscselect", "PZ"))[0].second, "Oscillator 1");
}

TEST_F(InstrumentNodePropsTest, KeywordsNameValuesPerDevice) {
  const std::string path = "/dev8/pids/0/demod/adcselect";
  EXPECT_EQ(props.resolveKeywordValue(path, "VRN", "auxin0", ""), 2);
  EXPECT_EQ(props.resolveKeywordValue(path, "KEX", "auxin0", ""), 8);
  EXPECT_EQ(props.resolveKeywordValue(path, "DAREV", "auxiliary_input0", ""), 8);
  EXPECT_EQ(props.resolveKeywordValue(path, "KEX", "demod3", ""), 10);
  EXPECT_EQ(props.resolveKeywordValue(path, "PZ", "demod3", ""), std::nullopt);
  EXPECT_EQ(props.resolveKeywordValue(path, "PZ", "sigin1", ""), std::nullopt);
  EXPECT_EQ(props.resolveKeywordValue(path, "VRN", "AUXIN0", ""), std::nullopt);

  const auto vrn = optionsOf(props.getOptionsPTree(path, "VRN"));
  std::vector<std::string> vrnValues;
  for (const auto& [value, text] : vrn) vrnValues.push_back(value);
  EXPECT_EQ(vrnValues, (std::vector<std::string>{"0", "1", "2", "8"}));
  EXPECT_EQ(vrn[2].second, "\"auxin0\", \"auxiliary_input0\": Aux In 1");
  EXPECT_EQ(vrn[3].second, "Aux In 1");  // its keywords name 2 on this device

  std::vector<std::string> visited;
  props.forEachOption(
      path, "KEX",
      [&](const std::string& value, const std::vector<std::string>&, const std::string&) {
        visited.push_back(value);
        return visited.size() < 2;
      },
      "");
  EXPECT_EQ(visited, (std::vector<std::string>{"0", "1"}));
}

TEST_F(InstrumentNodePropsTest, Preprocessors) {
  const std::string wave = "/dev12000/qachannels/0/generator/waveforms/3/wave";
  EXPECT_TRUE(props.hasAttribute(wave, "preprocessor"));
  EXPECT_TRUE(props.hasAttribute("/DEV12000/QACHANNELS/0/SPECTROSCOPY/ENVELOPE/WAVE", "preprocessor"));
  EXPECT_FALSE(props.hasAttribute("/dev1/demods/0/rate", "preprocessor"));

  EXPECT_EQ(props.getPreprocessor(wave, "TRVQA4"), nullptr);  // named but not registered
  NamedPreprocessor other("Other");
  NamedPreprocessor trv("TrvWaveformPreprocessor");
  props.registerPreprocessor(&other);
  props.registerPreprocessor(&trv);
  EXPECT_EQ(props.getPreprocessor(wave, "TRVQA4"), &trv);
  EXPECT_EQ(props.getPreprocessor(wave, "DAREV"), &DefaultValuePreprocessor::instance());
  EXPECT_EQ(props.getPreprocessor("/dev1/nothing", "TRVQA4"), &DefaultValuePreprocessor::instance());

  const int samples[3] = {1, 2, 3};
  const PreprocessedValue value = DefaultValuePreprocessor::instance().validate(samples, 2, 3);
  EXPECT_EQ(value.data(), samples);
  EXPECT_EQ(value.elementType, 2);
  EXPECT_EQ(value.count, 3u);
  EXPECT_TRUE(value.buffer.empty());
  EXPECT_EQ(DefaultValuePreprocessor::instance().name(), "DefaultValuePreprocessor");

  PreprocessedValue own;
  own.elementType = 8;  // complex double
  own.reserve(4);
  EXPECT_GE(own.buffer.capacity(), 64u);
  EXPECT_EQ(own.data(), own.buffer.data());
}

TEST_F(InstrumentNodePropsTest, UnknownPathsGetTheDefaultRuleAndAreReportedOnce) {
  const std::string path = "/dev8/nonexistent";
  EXPECT_EQ(props.getAttribute(path, "desc"), "[empty]");
  EXPECT_EQ(props.getAttribute(path, "desc"), "[empty]");
  EXPECT_EQ(props.getAttribute(path, "unitattr"), "false");
  EXPECT_EQ(props.getAttributeForDevice(path, "desc", "KEX"), "[empty]");
  EXPECT_TRUE(props.getOptionsPTree(path, "KEX").empty());
  EXPECT_EQ(props.resolveKeywordValue(path, "KEX", "on", ""), std::nullopt);
  EXPECT_EQ(props.resolvePath("dev8/nonexistent", ""), "dev8/nonexistent");
  EXPECT_EQ(capture.count(logging::warning, "No entry for /dev8/nonexistent in \"node_props.xml\""), 1u);

  // Looked up quietly first: the later look-up hits the cache and reports nothing.
  EXPECT_FALSE(props.existingNode("/dev8/quiet"));
  EXPECT_EQ(props.getAttribute("/dev8/quiet", "desc"), "[empty]");
  EXPECT_EQ(capture.count(logging::warning, "/dev8/quiet"), 0u);

  // With and without the leading '/' are different entries; only resolvePath adds it.
  EXPECT_EQ(props.getAttribute("dev8/demods/0/rate", "desc"),
            props.getAttribute("/dev8/demods/0/rate", "desc"));
  EXPECT_EQ(props.resolvePath("dev8/demods/0/rate", ""), "/dev8/demods/0/rate");
}

TEST_F(InstrumentNodePropsTest, HostilePathsAreAnsweredSafely) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "/dev1";
  const std::vector<std::string> paths = {
      "/dev1/(((a*)*)*)*b", "/dev" + std::string(100000, '1') + "x/demods", "/dev1/demods/" +
      std::string(50000, '9') + "/rate", deep, "/dev1/demods/0/rate/" + std::string(3000, 'a'),
      std::string("/dev1/\0/rate", 12), "////", ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.substr(0, 40));
    props.getAttribute(path, "desc");
    props.existingNode(path);
    props.getOptionsPTree(path, "KEX");
  }
  EXPECT_TRUE(props.existingNode("/dev1/demods/" + std::string(50000, '9') + "/rate"));
  // A path too long to cache is answered each time, and reported with a cut text.
  const std::string longPath = "/dev1/" + std::string(2000, 'z');
  capture.clear();
  props.getAttribute(longPath, "desc");
  props.getAttribute(longPath, "desc");
  EXPECT_EQ(capture.count(logging::warning, "... (2006 characters) in \"node_props.xml\""), 2u);
}

TEST_F(InstrumentNodePropsTest, CacheStartsAfreshWhenFull) {
  props.getAttribute("/dev1/first", "desc");
  for (std::size_t i = 0; i < NodeProps::kMaxCachedItems; ++i) {
    props.existingNode("/dev1/unknown" + std::to_string(i));
  }
  props.getAttribute("/dev1/first", "desc");
  EXPECT_EQ(capture.count(logging::warning, "No entry for /dev1/first "), 2u);
}

TEST_F(InstrumentNodePropsTest, CopiesShareAnswers) {
  const auto item = props.getItem("/dev3/demods/2/sample");
  const NodeProps copy(props);
  EXPECT_EQ(copy.getItem("/dev3/demods/2/sample"), item);
  EXPECT_EQ(item->captures(), (std::vector<std::string>{"/dev3/demods/2/sample", "2"}));
}

TEST(ModuleNodePropsTest, ResolvesParametersOfModulesAndCommonOnes) {
  testing::ScratchWorkingDirectory folder;
  NodeProps props = testing::makeNodeProps(moduleNodePropsDocument(), "module_node_props.xml");
  EXPECT_EQ(props.resolvePath("zoomFFT/mode", ""), "/zoomFFT/mode");
  EXPECT_EQ(props.resolvePath("save/fileformat", "zoomFFT"), "common/save/fileformat");
  EXPECT_EQ(props.resolvePath("save/unknown", "zoomFFT"), "save/unknown");
  EXPECT_EQ(props.resolveKeywordValue("save/fileformat", "", "hdf5", "zoomFFT"), 4);
  EXPECT_EQ(props.getAttribute("common/save/fileformat", "desc"), "The format of the file for saving data.");
  EXPECT_EQ(props.getAttribute("common/save/fileformat", "unitattr"), "false");
  EXPECT_EQ(optionsOf(props.getOptionsPTree("save/fileformat", ""))[2].second,
            "\"zview\": ZView (Impedance data only)");
  EXPECT_NE(props.getAttribute("common/save/csvlocale", "desc").find("\"C\": Dot"), std::string::npos);
}

}  // namespace
}  // namespace orvane
