// The settings document against the simserver program: a save through a real session, read
// by xmllint, loaded back into an instrument, and what the server received in which order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/node_path.hpp"
#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/revision.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"
#include "session/client_session.hpp"
#include "settings/settings_device.hpp"
#include "settings/settings_save.hpp"
#include "simserver_fixture.hpp"

namespace orvane::test {
namespace {

namespace pt = boost::property_tree;
using orvane::testing::LogCapture;
using Severity = logging::Severity;

// The nodes of an instrument with every kind of setting, in the order its server lists them
// (the external reference's enable before its demodulator selection). `v` shifts the values,
// so that a twin instrument starts out different.
std::string deviceJson(const std::string& id, int v) {
  return fmt::format(R"({{
    "id": "{0}", "type": "VRNLI", "options": ["PLL", "PID", "IA", "BOX"], "profile": false,
    "listing": "declared",
    "nodes": {{
      "/sigouts/0/amplitudes/3": {1}.123456789012345,
      "/sigouts/0/autorange": {1},
      "/sigouts/0/on": 1,
      "/extrefs/0/enable": 1,
      "/extrefs/0/demodselect": {1},
      "/plls/0/enable": 1,
      "/plls/0/autocoeff": 1,
      "/pids/0/enable": 1,
      "/imps/0/enable": 1,
      "/inputpwas/0/inputinterlock": 1,
      "/status/readonly": {{"type": "integer", "value": 5, "setting": false}},
      "/counts/big": {2},
      "/counts/negative": -{1},
      "/imps/0/z": {{"type": "complex", "value": [{1}.5, -0.25]}},
      "/system/name": "lab bench {1}",
      "/system/code": "4{1}",
      "/vecs/u8": {{"type": "vector", "element": "uint8", "value": [1, {1}, 255]}},
      "/vecs/u16": {{"type": "vector", "element": "uint16", "value": [65535, {1}]}},
      "/vecs/u32": {{"type": "vector", "element": "uint32", "value": [4294967295, {1}]}},
      "/vecs/u64": {{"type": "vector", "element": "uint64", "value": [{3}, {1}]}},
      "/vecs/f32": {{"type": "vector", "element": "float", "value": [0.1, 1e-7, {1}.3]}},
      "/vecs/f64": {{"type": "vector", "element": "double", "value": [0.1, 0.3333333333333333, {1}.7]}},
      "/vecs/text": {{"type": "vector", "element": "asciiz", "value": "wave {1}"}},
      "/vecs/cf32": {{"type": "vector", "element": "complex_float", "value": [[1.5, -2], [0.1, {1}]]}},
      "/vecs/cf64": {{"type": "vector", "element": "complex_double", "value": [[0.1, 0.2], [{1}, -1e-300]]}},
      "/vecs/broken": {{"type": "vector", "element": "float", "value": [1], "transfererror": true}},
      "/oscs/0/freq": 1000000{1}.123456789
    }}
  }})",
                     id, v, v == 1 ? "9007199254740993" : "-9007199254740993",
                     v == 1 ? "9007199254740993" : "9007199254740995");
}

std::string scenario() {
  return R"({"devices": [)" + deviceJson("dev123", 1) + "," + deviceJson("dev124", 2) + R"(,
    {"id": "dev126", "type": "VRNLI", "profile": false, "listing": "declared", "nodes": {
      "/a": 0.5,
      "/wave": {"type": "vector", "element": "double", "value": [1], "refuse": true},
      "/last": {"type": "double", "value": 1.5, "refuse": true}
    }}]})";
}

// A node's value as exact text: every bit of doubles and vector elements shows.
std::string exactText(const VqNode& node) {
  if (const auto* d = dynamic_cast<const vqData<CoreDouble>*>(&node)) return fmt::format("{:a}", d->lastValue().value);
  if (const auto* i = dynamic_cast<const vqData<CoreInteger>*>(&node)) return std::to_string(i->lastValue().value);
  if (const auto* c = dynamic_cast<const vqData<CoreComplex>*>(&node)) {
    return fmt::format("{:a}|{:a}", c->lastValue().real, c->lastValue().imag);
  }
  if (const auto* s = dynamic_cast<const vqData<CoreString>*>(&node)) return "text " + s->lastValue().value;
  if (const auto* v = dynamic_cast<const vqData<CoreVectorData>*>(&node)) {
    std::string text = fmt::format("vector type {} flags {}:", v->lastValue().elementType, v->lastValue().flags);
    for (const std::uint8_t byte : *v->lastValue().data) text += fmt::format(" {:02x}", byte);
    return text;
  }
  return "other";
}

class SettingsAgainstServer : public SimServerTest {
 protected:
  SettingsAgainstServer() : SimServerTest(scenario()) {
    session_.connect();
    session_.syncSetInt("/sim/requests/reset", 1);
  }
  ~SettingsAgainstServer() override { std::filesystem::remove_all(folder_); }

  // The settings of `device` as the device-settings module saves them.
  std::filesystem::path save(const std::string& device) {
    const auto file = folder_ / (device + ".xml");
    CoreNodeTree tree;
    readDeviceSettingsTree(session_, tree, device);
    pt::ptree document = loadSettingsFile(file.string());
    pt::ptree& settings = writeSettingsHeader(document, Revision());
    pt::ptree& element = settings.add_child("deviceSettings", pt::ptree{});
    writeDeviceHeader(element, readDeviceType(session_, device), device);
    writeDeviceNodes(element, tree, device);
    ptreeToFile(document, file.string());
    return file;
  }

  static pt::ptree savedElement(const std::filesystem::path& file) {
    return loadSettingsFile(file.string()).get_child("settings.deviceSettings");
  }

  // Every settings node of `device`, by its path below the device, as exact text.
  std::map<std::string, std::string> values(const std::string& device) {
    std::map<std::string, std::string> out;
    for (const auto& node : session_.getNodes(NodePaths("/" + device), 8)) {
      out[node->name().substr(device.size() + 1)] = exactText(*node);
    }
    return out;
  }

  // The sets the server received, in order; without the time each arrived, which these tests
  // do not check.
  nlohmann::json records() {
    nlohmann::json record = nlohmann::json::parse(session_.getString("/sim/requests/sets"));
    for (auto& entry : record) entry.erase("time");
    return record;
  }

  std::string xpath(const std::filesystem::path& file, const std::string& expression) {
    std::string text = run("xmllint --xpath '" + expression + "' '" + file.string() + "' 2>&1");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  static std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int code = ::pclose(pipe);
    if (status != nullptr) *status = code;
    return out;
  }

  ClientSession session_{"127.0.0.1", port(), VQ_API_LEVEL6};
  std::filesystem::path folder_ = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("settings-e2e-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path);
    return path;
  }();
};

TEST_F(SettingsAgainstServer, SavedDocumentIsWellFormedWithItsHeadAttributesAndKeys) {
  const auto file = save("dev123");
  int status = -1;
  const std::string lint = run("xmllint --noout '" + file.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
  const Revision release;
  EXPECT_EQ(xpath(file, "string(/settings/@format)"), "6");
  EXPECT_EQ(xpath(file, "string(/settings/head/version)"), fmt::format("{}.{}", release.major, release.minor));
  EXPECT_EQ(xpath(file, "string(/settings/head/revision)"), std::to_string(release.build));
  EXPECT_THAT(xpath(file, "string(/settings/head/modified)"), ::testing::MatchesRegex("[0-9]+"));
  EXPECT_EQ(xpath(file, "string(/settings/deviceSettings/@deviceType)"), "VRNLI");
  EXPECT_EQ(xpath(file, "string(/settings/deviceSettings/@deviceSerial)"), "dev123");
  EXPECT_EQ(xpath(file, "count(/settings/deviceSettings/options/option)"), "4");
  EXPECT_EQ(xpath(file, "string(/settings/deviceSettings/nodes/sigouts/ch0/amplitudes/ch3)"), "1.123456789012345");
  EXPECT_EQ(xpath(file, "string(//nodes/counts/big)"), "9007199254740993");
  EXPECT_EQ(xpath(file, "string(//nodes/system/name)"), "lab bench 1");
  const std::pair<const char*, const char*> vectors[] = {
      {"u8", "uint8"}, {"u16", "uint16"}, {"u32", "uint32"}, {"u64", "uint64"}, {"f32", "float"},
      {"f64", "double"}, {"text", "6"}, {"cf32", "complex_float"}, {"cf64", "complex_double"}};
  for (const auto& [name, type] : vectors) {
    SCOPED_TRACE(name);
    EXPECT_EQ(xpath(file, std::string("string(//nodes/vecs/") + name + "/@vectortype)"), type);
  }
  EXPECT_EQ(xpath(file, "string(//nodes/vecs/u64)"), "9007199254740993,1");
  EXPECT_EQ(xpath(file, "string(//nodes/vecs/text)"), "wave 1");
  EXPECT_EQ(xpath(file, "string(//nodes/vecs/cf32)"), "1.5|-2,0.100000001|1");
  EXPECT_EQ(xpath(file, "string(//nodes/imps/ch0/z/@complextype)"), "double");
  EXPECT_EQ(xpath(file, "string(//nodes/imps/ch0/z/real)"), "1.5");
  EXPECT_EQ(xpath(file, "string(//nodes/imps/ch0/z/imag)"), "-0.25");
  EXPECT_EQ(xpath(file, "count(//nodes/status)"), "0") << "readings are no settings";
}

TEST_F(SettingsAgainstServer, ALoadRestoresEveryValueInTheServersOrder) {
  LogCapture log;
  const auto file = save("dev123");
  const auto saved = values("dev123");
  ASSERT_NE(values("dev124"), saved);
  session_.syncSetInt("/sim/requests/reset", 1);

  loadDeviceSettings(session_, savedElement(file), "dev124");

  auto loaded = values("dev124");
  auto expected = saved;
  // A failed transfer has no value to save; the rest is restored bit for bit.
  expected.erase("/vecs/broken");
  loaded.erase("/vecs/broken");
  EXPECT_EQ(loaded, expected);
  EXPECT_TRUE(log.contains(Severity::warning,
                           "Current device serial 'dev124' differs from the one saved in the settings file: 'dev123'"));

  // Automatic nodes off and a sync first, then every listed node in the server's order with
  // the external reference's selection before its enable, the last scalar waited for, a sync.
  const nlohmann::json record = records();
  std::vector<std::string> kinds;
  std::vector<std::string> paths;
  for (const auto& entry : record) {
    kinds.push_back(entry.at("kind"));
    paths.push_back(entry.value("path", ""));
  }
  const std::vector<std::string> automatic = {
      "/dev124/sigouts/0/autorange", "/dev124/extrefs/0/enable",     "/dev124/plls/0/enable",
      "/dev124/plls/0/autocoeff",    "/dev124/pids/0/enable",        "/dev124/imps/0/enable",
      "/dev124/inputpwas/0/inputinterlock"};
  ASSERT_GT(record.size(), automatic.size() + 2);
  for (std::size_t i = 0; i < automatic.size(); ++i) {
    SCOPED_TRACE(automatic[i]);
    EXPECT_EQ(record[i], nlohmann::json({{"kind", "setInteger"}, {"path", automatic[i]}, {"value", 0}}));
  }
  EXPECT_EQ(kinds[automatic.size()], "sync");
  const std::vector<std::string> order(paths.begin() + static_cast<std::ptrdiff_t>(automatic.size() + 1),
                                       paths.end() - 1);
  EXPECT_THAT(order, ::testing::ElementsAre(
                         "/dev124/sigouts/0/amplitudes/3", "/dev124/sigouts/0/autorange", "/dev124/sigouts/0/on",
                         "/dev124/extrefs/0/demodselect", "/dev124/extrefs/0/enable", "/dev124/plls/0/enable",
                         "/dev124/plls/0/autocoeff", "/dev124/pids/0/enable", "/dev124/imps/0/enable",
                         "/dev124/inputpwas/0/inputinterlock", "/dev124/counts/big", "/dev124/counts/negative",
                         "/dev124/imps/0/z", "/dev124/system/name", "/dev124/system/code", "/dev124/vecs/u8",
                         "/dev124/vecs/u16", "/dev124/vecs/u32", "/dev124/vecs/u64", "/dev124/vecs/f32",
                         "/dev124/vecs/f64", "/dev124/vecs/text", "/dev124/vecs/cf32", "/dev124/vecs/cf64",
                         "/dev124/vecs/broken", "/dev124/oscs/0/freq"));
  EXPECT_EQ(record[record.size() - 2].at("kind"), "syncSetDouble");
  EXPECT_EQ(record.back(), nlohmann::json({{"kind", "sync"}}));
  // The last entry of a path: the load's own set, after any zero of the automatic nodes.
  const auto at = [&](const std::string& path) {
    nlohmann::json found;
    for (const auto& entry : record) {
      if (entry.value("path", "") == path) found = entry;
    }
    return found;
  };
  EXPECT_EQ(at("/dev124/counts/big"),
            nlohmann::json({{"kind", "setInteger"}, {"path", "/dev124/counts/big"}, {"value", 9007199254740993}}));
  EXPECT_EQ(at("/dev124/extrefs/0/enable").at("value"), 1);
  EXPECT_EQ(at("/dev124/system/code").at("kind"), "setBytes");
  EXPECT_EQ(at("/dev124/imps/0/z").at("kind"), "setComplex");
  EXPECT_EQ(at("/dev124/vecs/f64").at("kind"), "setVector");
}

TEST_F(SettingsAgainstServer, IdentityWarningsAndRefusedSets) {
  const auto file = save("dev126");
  pt::ptree element = savedElement(file);
  element.put("<xmlattr>.deviceType", "DAREV");
  element.put("<xmlattr>.deviceSerial", "dev99");
  element.add("options.option", "PLL");
  element.put("nodes.wave", "2,3");
  element.put("nodes.last", "2.5");
  LogCapture log;
  loadDeviceSettings(session_, element, "dev126");
  const char* warnings[] = {
      "Current device type 'VRNLI' does not match the one saved in the settings file: 'DAREV'",
      "Current device serial 'dev126' differs from the one saved in the settings file: 'dev99'",
      "Current device does not have the option 'PLL' which is present in the settings file",
      "Error writing vector setting to the path '/dev126/wave' - ignored.",
      "Error setting the value '2.5' to the path '/dev126/last' - ignored.",
  };
  for (const char* warning : warnings) {
    SCOPED_TRACE(warning);
    EXPECT_TRUE(log.contains(Severity::warning, warning));
  }
  const nlohmann::json record = records();
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.back(), nlohmann::json({{"kind", "sync"}}));
  std::size_t refused = 0;
  for (const auto& entry : record) refused += entry.value("refused", false) ? 1 : 0;
  EXPECT_EQ(refused, 2u);
  EXPECT_EQ(session_.getDouble("/dev126/last"), 1.5);
}

TEST_F(SettingsAgainstServer, ABadFileSendsNoSet) {
  const auto file = save("dev123");
  struct Case {
    const char* name;
    std::function<void(pt::ptree&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"no options", [](pt::ptree& e) { e.erase("options"); }, "no \"options\""},
      {"no nodes", [](pt::ptree& e) { e.erase("nodes"); }, "no \"nodes\""},
      {"vectortype int", [](pt::ptree& e) { e.put("nodes.vecs.u8.<xmlattr>.vectortype", "int"); },
       "The vector setting vecs.u8 for dev123 (loading dev124) has the unknown vectortype 'int'"},
      {"bad token", [](pt::ptree& e) { e.put("nodes.vecs.f64", "0.5,x"); }, "'x': not a number"},
      {"out of range", [](pt::ptree& e) { e.put("nodes.vecs.u8", "1,300"); }, "'300': out of range"},
      {"complex without bar", [](pt::ptree& e) { e.put("nodes.vecs.cf64", "0.5"); }, "no '|'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::ptree element = savedElement(file);
    c.spoil(element);
    session_.syncSetInt("/sim/requests/reset", 1);
    const std::string message = orvane::testing::thrownMessage<VQException>(
        [&] { loadDeviceSettings(session_, element, "dev124"); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_TRUE(records().empty()) << records().dump();
  }
  // Malformed XML never becomes a document.
  const auto broken = folder_ / "broken.xml";
  std::ofstream(broken) << "<settings><deviceSettings>";
  EXPECT_THROW(loadSettingsFile(broken.string()), VQException);
}

}  // namespace
}  // namespace orvane::test
