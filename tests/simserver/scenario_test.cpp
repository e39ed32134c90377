#include "simserver/scenario.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace orvane::sim {
namespace {

TEST(Scenario, ParsesDevicesNodesAndGenerators) {
  const Scenario s = parseScenario(R"({
    "revision": "0.0.26999",
    "devices": [{
      "id": "dev8001", "type": "KORAX8", "options": ["ME", "SKW"], "clockbase": 1.8e9, "profile": false,
      "nodes": {
        "/a/int": 3, "/a/double": 2.5, "/a/text": "hello",
        "/a/toggle": {"type": "integer", "value": 0, "generator": {"kind": "toggle", "period": 0.5}},
        "/a/walk": {"type": "double", "value": 1, "generator": {"kind": "randomwalk", "step": 0.1, "min": 0, "max": 2, "seed": 7}},
        "/a/cplx": {"type": "complex", "value": [1, -2]},
        "/a/bytes": {"type": "bytes", "value": [0, 255]},
        "/a/vec": {"type": "vector", "element": "uint16", "value": [1, 2, 3]},
        "/demods/0/sample": {"type": "demod", "rate": 2000, "gaps": {"every": 100, "length": 5}},
        "/a/seq": {"type": "text", "generator": {"kind": "sequence", "period": 2, "values": ["x", "y"]}}
      }
    }]
  })", "good.json");
  EXPECT_EQ(s.revision, Revision(0, 0, 26999));
  ASSERT_EQ(s.devices.size(), 1u);
  const DeviceSpec& d = s.devices[0];
  EXPECT_EQ(d.id, "dev8001");
  EXPECT_EQ(d.type, "KORAX8");
  EXPECT_EQ(d.options, (std::vector<std::string>{"ME", "SKW"}));
  EXPECT_DOUBLE_EQ(d.clockbase, 1.8e9);
  ASSERT_EQ(d.nodes.size(), 10u);
  auto node = [&](const std::string& path) {
    for (const NodeSpec& n : d.nodes) {
      if (n.path == path) return n;
    }
    ADD_FAILURE() << path;
    return NodeSpec{};
  };
  EXPECT_EQ(std::get<std::int64_t>(node("/a/int").value), 3);
  EXPECT_EQ(std::get<double>(node("/a/double").value), 2.5);
  EXPECT_EQ(std::get<ByteValue>(node("/a/text").value), (ByteValue{"hello", true}));
  EXPECT_EQ(std::get<std::complex<double>>(node("/a/cplx").value), std::complex<double>(1, -2));
  EXPECT_EQ(std::get<ByteValue>(node("/a/bytes").value), (ByteValue{std::string("\0\xff", 2), false}));
  EXPECT_EQ(std::get<VectorValue>(node("/a/vec").value), (VectorValue{1, {1, 0, 2, 0, 3, 0}}));
  EXPECT_EQ(node("/a/toggle").generator->period, std::chrono::milliseconds(500));
  EXPECT_EQ(std::get<std::int64_t>(node("/a/toggle").generator->other), 1);
  EXPECT_EQ(node("/a/walk").generator->walk.seed, 7u);
  const auto demod = node("/demods/0/sample").generator->demod;
  EXPECT_EQ(demod.rate, 2000);
  EXPECT_EQ(demod.clockbase, 1.8e9);
  EXPECT_EQ(demod.gapEvery, 100u);
  EXPECT_EQ(demod.gapLength, 5u);
  EXPECT_EQ(std::get<ByteValue>(node("/a/seq").value), (ByteValue{"x", true})) << "a sequence starts with its first value";
  EXPECT_EQ(node("/a/seq").generator->values.size(), 2u);
}

TEST(Scenario, DefaultScenarioServesADeviceTheMonitorCanWatch) {
  const Scenario s = defaultScenario();
  EXPECT_EQ(s.revision, Revision());
  ASSERT_EQ(s.devices.size(), 1u);
  const std::vector<NodeSpec>& nodes = s.devices[0].nodes;
  const auto kindOf = [&](const std::string& path) -> std::string {
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const NodeSpec& n) { return n.path == path; });
    return it == nodes.end() ? "absent" : kindName(it->value);
  };
  EXPECT_EQ(kindOf("/system/clocks/referenceclock/status"), "integer");
  EXPECT_EQ(kindOf("/raw/error/json/errors"), "text");
  EXPECT_EQ(kindOf("/demods/0/sample"), "demod");
}

struct BadScenario {
  const char* name;
  const char* text;
  const char* error;
};

class BadScenarios : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarios, NameTheFileAndTheProblem) {
  try {
    parseScenario(GetParam().text, "lab.json");
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadScenarios,
    ::testing::Values(
        BadScenario{"unknown_key", R"({"devises": []})", "lab.json: devises: unknown key"},
        BadScenario{"vector_streams_of_two_rates",
                    R"({"devices": [{"id": "dev8", "type": "X", "nodes": {
                        "/a": {"type": "demod", "vector": true, "rate": 1000},
                        "/b": {"type": "demod", "vector": true, "rate": 2000}}}]})",
                    "lab.json: devices[0].nodes[\"/b\"]: the vector streams of a device share one rate, its maximum "
                    "demodulator rate"},
        BadScenario{"vector_stream_beside_another_maximum_rate",
                    R"({"devices": [{"id": "dev8", "type": "X", "nodes": {
                        "/a": {"type": "demod", "vector": true, "rate": 1000},
                        "/system/properties/maxdemodrate": 2000.0}}]})",
                    "lab.json: devices[0].nodes[\"/system/properties/maxdemodrate\"]: must be the rate of the "
                    "device's vector streams"},
        BadScenario{"bad_revision", R"({"revision": "23.2"})", "lab.json: revision: '23.2' is not a revision like 23.2.41338"},
        BadScenario{"refuse_with_an_unknown_status",
                    R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "integer", "refuse": 22}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].refuse: expected true, false or a device status 0 to 21, "
                    "65534 or 65535"},
        BadScenario{"clamp_of_a_text",
                    R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "text", "value": "x", "clamp": [0, 1]}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].clamp: only integer and double nodes clamp"},
        BadScenario{"clamp_upside_down",
                    R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "double", "value": 1.5, "clamp": [2, 1]}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].clamp: lowest above highest"},
        BadScenario{"bad_device_id", R"({"devices": [{"id": "Dev8", "type": "X"}]})",
                    "lab.json: devices[0].id: 'Dev8' is not 'dev' followed by digits"},
        BadScenario{"missing_type", R"({"devices": [{"id": "dev8"}]})", "lab.json: devices[0].type: required"},
        BadScenario{"duplicate_device", R"({"devices": [{"id": "dev8", "type": "X"}, {"id": "dev8", "type": "Y"}]})",
                    "lab.json: devices[1].id: device 'dev8' is declared twice"},
        BadScenario{"upper_case_path", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/A/b": 1}}]})",
                    "lab.json: devices[0].nodes[\"/A/b\"]: node path must be lower-case levels like /demods/0/sample"},
        BadScenario{"unknown_node_type", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "float"}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].value: unknown node type 'float'"},
        BadScenario{"double_for_integer", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "integer", "value": 1.5}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].value: expected an integer"},
        BadScenario{"toggling_text", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "text", "value": "x", "generator": {"kind": "toggle"}}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].generator: toggling needs an integer or double node"},
        BadScenario{"walk_bounds", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "double", "generator": {"kind": "randomwalk", "min": 2, "max": 1}}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].generator: min is above max"},
        BadScenario{"zero_rate", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "demod", "rate": 0}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].rate: expected a number above 0"},
        BadScenario{"byte_above_255", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "bytes", "value": [256]}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].value[0]: byte value above 255"},
        BadScenario{"unknown_element", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "vector", "element": "int7"}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].element: unknown element type 'int7'"},
        BadScenario{"empty_sequence", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "integer", "generator": {"kind": "sequence", "values": []}}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].generator.values: expected a non-empty array of values"},
        BadScenario{"sequence_of_wrong_kind", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "integer", "generator": {"kind": "sequence", "values": [1, "x"]}}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].generator.values[1]: expected an integer"},
        BadScenario{"sequence_on_complex", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "complex", "generator": {"kind": "sequence", "values": [[1, 2]]}}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].generator: a sequence needs an integer, double or text node"},
        BadScenario{"profile_not_a_flag", R"({"devices": [{"id": "dev8", "type": "X", "profile": "yes"}]})",
                    "lab.json: devices[0].profile: expected true or false"},
        BadScenario{"setting_not_a_flag", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": {"type": "integer", "setting": 1}}}]})",
                    "lab.json: devices[0].nodes[\"/a\"].setting: expected true or false"},
        BadScenario{"scope_three_channels", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/w": {"type": "scope", "channels": 3}}}]})",
                    "lab.json: devices[0].nodes[\"/w\"]: channels must be 1 or 2"},
        BadScenario{"scope_partial_frame", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/w": {"type": "scope", "length": 1000, "frame": 512}}}]})",
                    "lab.json: devices[0].nodes[\"/w\"]: the length must be a whole number of frames"},
        BadScenario{"scope_frame_too_large", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/w": {"type": "scope", "channels": 2, "length": 32768, "frame": 16384}}}]})",
                    "lab.json: devices[0].nodes[\"/w\"]: a frame of more than 32741 samples does not fit its size field"},
        BadScenario{"scope_odd_frame", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/w": {"type": "scope", "length": 7, "frame": 7}}}]})",
                    "lab.json: devices[0].nodes[\"/w\"]: a frame must hold an even number of samples"},
        BadScenario{"awg_unknown_branch", R"({"devices": [{"id": "dev8", "type": "X", "awg": {"channels": "awg"}}]})",
                    "lab.json: devices[0].awg.channels: expected \"awgs\", \"qachannels\" or \"sgchannels\""},
        BadScenario{"awg_no_cores", R"({"devices": [{"id": "dev8", "type": "X", "awg": {"cores": 0}}]})",
                    "lab.json: devices[0].awg.cores: expected 1 to 16 cores"},
        BadScenario{"awg_negative_revision", R"({"devices": [{"id": "dev8", "type": "X", "awg": {"revision": -1}}]})",
                    "lab.json: devices[0].awg.revision: expected an unsigned 32-bit revision"},
        BadScenario{"awg_unknown_key", R"({"devices": [{"id": "dev8", "type": "X", "awg": {"memory": 1}}]})",
                    "lab.json: devices[0].awg.memory: unknown key"},
        BadScenario{"scope_too_long", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/w": {"type": "scope", "length": 2097152, "frame": 1024}}}]})",
                    "lab.json: devices[0].nodes[\"/w\"]: a shot of more than 1048576 samples"}),
    [](const auto& info) { return std::string(info.param.name); });

// JSON errors carry the parser's own detail after the common prefix; compare the prefix only.
TEST(Scenario, InvalidJsonNamesTheFile) {
  // A syntax error, and a number no double holds.
  for (const char* text : {"{", R"({"devices": [{"id": "dev8", "type": "X", "nodes": {"/a": 1e400}}]})"}) {
    SCOPED_TRACE(text);
    for (const auto& parse : {std::function<void()>([&] { parseScenario(text, "lab.json"); }),
                              std::function<void()>([&] { parseDevice(text, "lab.json"); })}) {
      try {
        parse();
        ADD_FAILURE() << "accepted";
      } catch (const ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("lab.json: not valid JSON: ", 0), 0u) << e.what();
      }
    }
  }
}

TEST(Scenario, LoadNamesAMissingFile) {
  const std::string name = (std::filesystem::temp_directory_path() / "no-such-scenario-file.json").string();
  EXPECT_THROW(
      try { loadScenario(name); } catch (const ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), name + ": cannot be opened");
        throw;
      },
      ScenarioError);
}

TEST(Scenario, ExampleScenariosParse) {
  for (const auto& entry : std::filesystem::directory_iterator(SIMSERVER_SCENARIO_DIR)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_NO_THROW(loadScenario(entry.path().string()));
  }
}

}  // namespace
}  // namespace orvane::sim
