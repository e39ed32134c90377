// The "deviceSettings" module against the simulated data server over TCP, on the impedance
// scenario's two instruments: the commands, the file rules, every reported failure, and what
// a load sends to the instrument (the server's record of sets).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "modules/devicesettings/device_settings_save.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using orvane::testing::commandOutput;
using orvane::testing::eventually;
using orvane::testing::LogCapture;
using orvane::testing::thrownMessage;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A saved settings text with the first match of `pattern` in the entry of `serial`, from its start
// tag on, replaced by `replacement` (a regular-expression format).
std::string edited(const std::string& text, const std::string& serial, const std::string& pattern,
                   const std::string& replacement) {
  const std::size_t serialAt = text.find("deviceSerial=\"" + serial + "\"");
  const std::size_t begin = serialAt == std::string::npos ? serialAt : text.rfind("<deviceSettings", serialAt);
  const std::size_t end = text.find("</deviceSettings>", begin);
  if (begin == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no entry of " << serial;
    return text;
  }
  const std::string entry = text.substr(begin, end - begin);
  const std::string changed =
      std::regex_replace(entry, std::regex(pattern), replacement, std::regex_constants::format_first_only);
  EXPECT_NE(changed, entry) << pattern << " not in the entry of " << serial;
  return text.substr(0, begin) + changed + text.substr(end);
}

// One change to the entry of `serial` in a saved settings text.
struct Edit {
  std::string serial;
  std::string pattern;
  std::string replacement;
};
// The entry's complex value gets no number.
Edit bad(const std::string& serial) { return {serial, "<real>[^<]*</real>", "<real>x</real>"}; }
// The entry is saved under another serial: a load of several instruments finds none for it.
Edit renamed(const std::string& serial) { return {serial, serial, "dev9999"}; }
// The entry is saved for another type: a load of one instrument finds none of its type.
Edit retyped(const std::string& serial) { return {serial, "deviceType=\"[A-Z]+\"", "deviceType=\"KORAX8\""}; }

// The impedance scenario's dev5001 declared again as dev5002, for as long as the object lives: a
// second instrument of one type.
class SecondPzInstrument {
 public:
  explicit SecondPzInstrument(ClientSession& server) : server_(server) {
    std::ifstream in(fs::path(SIMSERVER_SCENARIO_DIR) / "impedance.json");
    nlohmann::json device = nlohmann::json::parse(in).at("devices").at(1);
    EXPECT_EQ(device.at("id"), "dev5001");
    device["id"] = "dev5002";
    server_.syncSetString("/sim/devices/add", device.dump());
  }
  ~SecondPzInstrument() { server_.syncSetString("/sim/devices/remove", "dev5002"); }
  SecondPzInstrument(const SecondPzInstrument&) = delete;
  SecondPzInstrument& operator=(const SecondPzInstrument&) = delete;

 private:
  ClientSession& server_;
};

class DeviceSettingsAgainstServer : public SimServerModuleTest<> {
 protected:
  DeviceSettingsAgainstServer()
      : SimServerModuleTest(scenarioFile(fs::path(SIMSERVER_SCENARIO_DIR) / "impedance.json")) {
    observer_.syncSetInt("/sim/requests/reset", 1);
    makeModule(MODULE_TYPE_DEVICE_SETTINGS);
    module_->set("deviceSettings/path", directory_.path().string());
    module_->set("deviceSettings/throwonerror", std::int64_t{2});
  }
  // The faults a test set are cleared before the module stops.
  ~DeviceSettingsAgainstServer() override {
    observer_.syncSetInt("/sim/fault/delay", 0);
    observer_.syncSetInt("/sim/fault/errorcode", 0);
  }

  // Sets the command's parameters, executes and waits for "finished" 1.
  void run(const std::string& command, const std::string& devices, const std::string& fileName = "settings") {
    module_->set("deviceSettings/device", devices);
    module_->set("deviceSettings/filename", fileName);
    module_->set("deviceSettings/command", command);
    module_->execute();
    waitFinished();
  }

  void waitFinished() {
    ASSERT_TRUE(eventually([&] { return module_->getInt("deviceSettings/finished") == 1; }, std::chrono::seconds(30)))
        << "command did not finish";
  }

  std::string errorText() { return module_->getString("deviceSettings/errortext"); }
  // The instruments the server recorded sets on.
  std::set<std::string> instrumentsSet() {
    std::set<std::string> instruments;
    for (const std::string& path : setPaths()) instruments.insert(extractDeviceId(path));
    return instruments;
  }
  fs::path file(const std::string& name = "settings.xml") const { return directory_.path() / name; }

  // The device serials of a settings file's entries, in order, as Python's XML reader sees them.
  std::string entriesSeenByPython(const fs::path& path) {
    return commandOutput("/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
                         "r = E.parse(sys.argv[1]).getroot(); "
                         "print(r.tag, [e.get('deviceSerial') for e in r.findall('deviceSettings')])\" '" +
                         path.string() + "'");
  }
  std::string xmllint(const fs::path& path) { return commandOutput("xmllint --noout '" + path.string() + "' 2>&1"); }

  // The exception the module handed to its carrier, as text; empty when none.
  std::string carried() {
    const std::exception_ptr e = carrier_.pop();
    if (!e) return {};
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return x.what();
    }
  }
};

TEST_F(DeviceSettingsAgainstServer, EachCommandTakesFinishedFromZeroToOne) {
  EXPECT_EQ(module_->getInt("deviceSettings/finished"), 0) << "nothing ran yet";
  // Slow replies keep each command running long enough to see it unfinished.
  observer_.syncSetInt("/sim/fault/delay", 100);
  for (const char* command : {"read", "save", "load"}) {
    SCOPED_TRACE(command);
    module_->set("deviceSettings/device", std::string("dev3001"));
    module_->set("deviceSettings/command", std::string(command));
    module_->execute();
    EXPECT_EQ(module_->getInt("deviceSettings/finished"), 0);
    waitFinished();
    EXPECT_EQ(errorText(), "");
  }
  observer_.syncSetInt("/sim/fault/delay", 0);

  // Read and save hand their nodes to the next reader once; an empty command finishes at once.
  CoreNodeTree nodes;
  module_->read(nodes);
  EXPECT_GT(nodes.size(), 200u);
  EXPECT_EQ(nodes.count("deviceSettings/finished"), 0u);
  CoreNodeTree again;
  module_->read(again);
  EXPECT_TRUE(again.empty());
  run("", "dev3001");
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(DeviceSettingsAgainstServer, SaveThenLoadRestoresChangedValues) {
  run("save", " DEV3001 , dev5001 ");
  ASSERT_EQ(errorText(), "");
  EXPECT_EQ(xmllint(file()), "");
  EXPECT_EQ(entriesSeenByPython(file()), "settings ['dev3001', 'dev5001']\n");

  observer_.syncSetDouble("/dev3001/oscs/1/freq", 1234.5);
  observer_.syncSetInt("/dev3001/demods/2/order", 8);
  observer_.syncSetDouble("/dev5001/sigouts/1/amplitudes/7", 0.0625);
  observer_.syncSetString("/dev5001/system/name", "changed");
  observer_.syncSetInt("/sim/requests/reset", 1);

  run("load", "dev3001,dev5001");
  EXPECT_EQ(errorText(), "");
  EXPECT_EQ(observer_.getDouble("/dev3001/oscs/1/freq"), 2000.0);
  EXPECT_EQ(observer_.getInt("/dev3001/demods/2/order"), 3);
  EXPECT_EQ(observer_.getDouble("/dev5001/sigouts/1/amplitudes/7"), 0.711);
  EXPECT_EQ(observer_.getString("/dev5001/system/name"), "impedance bench 1");

  // The record of sets: both instruments got their saved values, in the order listed.
  const nlohmann::json record = sets();
  std::vector<std::string> paths;
  for (const auto& entry : record) paths.push_back(entry.value("path", ""));
  const auto at = [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path) - paths.begin(); };
  EXPECT_LT(at("/dev3001/oscs/1/freq"), at("/dev5001/sigouts/1/amplitudes/7"));
  EXPECT_LT(at("/dev5001/sigouts/1/amplitudes/7"), static_cast<std::ptrdiff_t>(paths.size()));
  EXPECT_EQ(record.at(static_cast<std::size_t>(at("/dev5001/system/name"))).at("kind"), "setBytes");
}

TEST_F(DeviceSettingsAgainstServer, ASaveReplacesOnlyTheEntriesOfItsInstruments) {
  run("save", "dev5001,dev3001");
  const std::string before = fileText(file());
  const auto pz = before.substr(before.find("<deviceSettings deviceType=\"PZIA\""));
  run("save", "dev3001");
  EXPECT_EQ(entriesSeenByPython(file()), "settings ['dev5001', 'dev3001']\n");
  const std::string after = fileText(file());
  EXPECT_NE(after.find(pz.substr(0, pz.find("</deviceSettings>"))), std::string::npos) << "dev5001 kept as it was";

  // A file of the older layout, one entry at the top: its other instrument moves below
  // "settings", beside the saved one, so the file keeps a single root.
  std::ofstream(file("old.xml")) << "<deviceSettings deviceType=\"PZIA\" deviceSerial=\"dev5001\"><options/>"
                                    "<nodes><system><name>old</name></system></nodes></deviceSettings>";
  // Its one entry loads into any listed instrument, whatever type and serial it names.
  observer_.syncSetInt("/sim/requests/reset", 1);
  run("load", "dev3001", "old");
  EXPECT_EQ(errorText(), "");
  EXPECT_EQ(observer_.getString("/dev3001/system/name"), "old");
  run("save", "dev3001", "old");
  EXPECT_EQ(xmllint(file("old.xml")), "");
  EXPECT_EQ(entriesSeenByPython(file("old.xml")), "settings ['dev5001', 'dev3001']\n");

  // Loading one instrument takes the first entry of its type, whatever its serial.
  observer_.syncSetInt("/sim/requests/reset", 1);
  run("load", "dev3001");
  EXPECT_EQ(errorText(), "");
}

TEST_F(DeviceSettingsAgainstServer, FileNamesCannotLeaveTheDirectory) {
  // The settings folder lies inside the test's own, so that nothing but a save can have made an
  // "x" beside it.
  const fs::path folder = directory_.path() / "settings";
  fs::create_directory(folder);
  module_->set("deviceSettings/path", folder.string());
  const std::pair<const char*, const char*> names[] = {
      {"../x/y.xml", "xy.xml.xml"}, {"a\\b", "ab.xml"},   {"..\\up", "up.xml"},
      {"a&b", "a&amp;b.xml"},      {"a<b>", "a&lt;b&gt;.xml"}, {"&#47;etc&#47;x", "etcx.xml"},
  };
  for (const auto& [name, expected] : names) {
    SCOPED_TRACE(name);
    run("save", "dev3001", name);
    EXPECT_EQ(errorText(), "");
    EXPECT_EQ(xmllint(folder / expected), "");
    EXPECT_EQ(entriesSeenByPython(folder / expected), "settings ['dev3001']\n");
    EXPECT_EQ(std::dynamic_pointer_cast<DeviceSettingsSave>(module_)->filePath(), folder / expected);
  }
  EXPECT_FALSE(fs::exists(directory_.path() / "x"));
}

TEST_F(DeviceSettingsAgainstServer, TheDefaultFileIsFormedAtConstructionAndItsFolderMadeBySave) {
  TempDirectory home;
  ScopedEnvironment config("XDG_CONFIG_HOME", home.path().string());
  auto module = createModule(MODULE_TYPE_DEVICE_SETTINGS, carrier_, session_, directory_.path().string(), "");
  const fs::path expected = home.path() / "Orvane" / "Arvenic" / "WebServer" / "setting" / "settings.xml";
  EXPECT_EQ(defaultSettingsDirectory(), expected.parent_path().string());
  EXPECT_EQ(std::dynamic_pointer_cast<DeviceSettingsSave>(module)->filePath(), expected);
  EXPECT_EQ(module->getString("deviceSettings/path"), expected.parent_path().string());
  module->set("deviceSettings/device", std::string("dev3001"));
  module->set("deviceSettings/command", std::string("save"));
  module->execute();
  eventually([&] { return module->getInt("deviceSettings/finished") == 1; }, std::chrono::seconds(30));
  EXPECT_EQ(module->getString("deviceSettings/errortext"), "");
  EXPECT_TRUE(fs::exists(expected));
  module->stop();
}

TEST_F(DeviceSettingsAgainstServer, EveryFailureIsReportedAndLosesNothing) {
  // Execute without a device, and device lists with an empty name.
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module_->execute(); }),
            "Device has not been set. The parameter /device must be set to a device ID in order for the device "
            "settings module to work.");
  module_->set("deviceSettings/device", std::string("dev3001,,dev5001"));
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module_->getString("deviceSettings/device"); }),
            "One or more device serials in device list 'dev3001,,dev5001' is ill formed");
  EXPECT_EQ(module_->getString("deviceSettings/device"), "dev3001,,dev5001") << "the list stays in force";

  // An existing file that is not a settings document, or not readable at all, is never
  // replaced; a load names what is wrong.
  run("save", "dev3001");
  const std::string good = fileText(file());
  std::ofstream(file("ui.xml")) << "<ui><layout>2</layout></ui>";
  std::ofstream(file("broken.xml")) << "<settings><deviceSettings>";
  fs::create_directory(file("folder.xml"));
  // Read as an empty document, a file that begins with a NUL would be replaced whole.
  const std::string nul = std::string(1, '\0') + good;
  std::ofstream(file("nul.xml")) << nul;
  // Nested far deeper than any settings file: the reader would recurse per level.
  std::string deep;
  for (int level = 0; level < 1000000; ++level) deep += "<a>";
  std::ofstream(file("deep.xml")) << deep;
  struct Case {
    const char* command;
    const char* devices;
    const char* fileName;
    std::string errorText;
  };
  const std::string dir = directory_.path().string() + "/";
  const Case cases[] = {
      {"save", "dev3001", "ui", "Settings file " + dir + "ui.xml is an old format file containing only ui settings."},
      {"save", "dev3001", "broken", "Error during saving of settings."},
      {"save", "dev3001", "folder", "Error saving settings."},
      {"save", "dev3001", "nul", "Error during saving of settings."},
      {"save", "dev3001", "deep", "Error during saving of settings."},
      {"load", "dev3001", "missing", "Settings file " + dir + "missing.xml does not exist."},
      {"load", "dev3001", "broken", "Error loading settings."},
      {"load", "dev3001", "folder", "Error loading settings."},
      {"load", "dev3001", "nul", "Error loading settings."},
      {"load", "dev3001", "deep", "Error loading settings."},
      {"load", "dev5001", "settings",
       "Settings file " + dir + "settings.xml does not contain suitable device settings for device dev5001"},
      {"load", "dev5001,dev3001", "ui", "Settings file " + dir + "ui.xml does not contain device settings for device dev3001"},
      {"load", "dev3001,dev5001", "settings",
       "Settings file " + dir + "settings.xml does not contain device settings for device dev5001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.devices + " " + c.fileName);
    run(c.command, c.devices, c.fileName);
    EXPECT_EQ(errorText(), c.errorText);
  }
  EXPECT_EQ(fileText(file("ui.xml")), "<ui><layout>2</layout></ui>");
  EXPECT_EQ(fileText(file("broken.xml")), "<settings><deviceSettings>");
  EXPECT_EQ(fileText(file("nul.xml")), nul);
  EXPECT_EQ(fileText(file("deep.xml")), deep);
  // Save and load tell the client why the file cannot be read.
  module_->set("deviceSettings/throwonerror", std::int64_t{1});
  for (const char* command : {"save", "load"}) {
    SCOPED_TRACE(command);
    run(command, "dev3001", "deep");
    EXPECT_THAT(carried(), ::testing::HasSubstr("elements nested deeper than 256 levels"));
    run(command, "dev3001", "nul");
    EXPECT_THAT(carried(), ::testing::HasSubstr("the document holds a NUL byte"));
  }
  module_->set("deviceSettings/throwonerror", std::int64_t{2});
  EXPECT_EQ(fileText(file("nul.xml")), nul);
  EXPECT_EQ(fileText(file()), good);

  // A server that refuses every request: read, save and load report under their heads.
  observer_.syncSetInt("/sim/fault/errorcode", 0x8000);
  for (const auto& [command, text] : {std::pair{"read", "Error during device settings read-out."},
                                      std::pair{"save", "Error during saving of settings."},
                                      std::pair{"load", "Error during loading of settings."}}) {
    run(command, "dev3001");
    EXPECT_EQ(errorText(), text);
  }
  observer_.syncSetInt("/sim/fault/errorcode", 0);
  EXPECT_EQ(fileText(file()), good);
}

// The rule of a load, whole: every listed instrument's entry is found and checked before the
// first set on any instrument. A refused entry sets nothing anywhere; an instrument without an
// entry sets nothing with "throwonerror" 1, while with 0 and 2 the others load and its report
// stays in "errortext". One listed instrument takes the first entry of its type. Each row runs
// with "throwonerror" 1, 0 and 2 on a file of dev3001, dev5001 and dev5002 (saved in that
// order), edited as the row says.
TEST_F(DeviceSettingsAgainstServer, EveryListedEntryIsFoundAndCheckedBeforeTheFirstSet) {
  const SecondPzInstrument dev5002(observer_);
  run("save", "dev3001,dev5001,dev5002");
  ASSERT_EQ(errorText(), "");
  const std::string saved = fileText(file());
  const std::string refused = "Error during loading of settings.";
  const std::string noEntry =
      "Settings file " + file("edited.xml").string() + " does not contain device settings for device ";
  const std::string noEntryOfItsType =
      "Settings file " + file("edited.xml").string() + " does not contain suitable device settings for device ";
  const auto badReal = [](const std::string& owner) {
    return "The complex setting imps.ch0.z for " + owner + " has no number in \"real\"";
  };
  using Set = std::set<std::string>;
  struct Case {
    const char* name;
    const char* devices;
    std::vector<Edit> edits;
    Set setOnWhenThrown;  // "throwonerror" 1
    Set setOnOtherwise;   // 0 and 2
    std::string failure;  // the first in list order, which 1 hands to the client and 0 logs
    std::string errorText;  // with 0 and 2
  };
  const Case cases[] = {
      {"both good", "dev3001,dev5001", {}, {"dev3001", "dev5001"}, {"dev3001", "dev5001"}, "", ""},
      {"second entry bad", "dev3001,dev5001", {bad("dev5001")}, {}, {}, badReal("dev5001"), refused},
      {"first entry bad", "dev3001,dev5001", {bad("dev3001")}, {}, {}, badReal("dev3001"), refused},
      {"both entries bad", "dev3001,dev5001", {bad("dev3001"), bad("dev5001")}, {}, {}, badReal("dev3001"), refused},
      {"bad entry second in the list", "dev5001,dev3001", {bad("dev3001")}, {}, {}, badReal("dev3001"), refused},
      {"bad entry first in the list", "dev5001,dev3001", {bad("dev5001")}, {}, {}, badReal("dev5001"), refused},
      {"second instrument without entry", "dev3001,dev5001", {renamed("dev5001")}, {}, {"dev3001"},
       noEntry + "dev5001", noEntry + "dev5001"},
      {"first instrument without entry", "dev3001,dev5001", {renamed("dev3001")}, {}, {"dev5001"},
       noEntry + "dev3001", noEntry + "dev3001"},
      {"first instrument without entry, the list reversed", "dev5001,dev3001", {renamed("dev5001")}, {}, {"dev3001"},
       noEntry + "dev5001", noEntry + "dev5001"},
      {"first without entry, the other bad", "dev3001,dev5001", {renamed("dev3001"), bad("dev5001")}, {}, {},
       noEntry + "dev3001", refused},
      {"first bad, the other without entry", "dev3001,dev5001", {bad("dev3001"), renamed("dev5001")}, {}, {},
       badReal("dev3001"), refused},
      {"both without entry", "dev3001,dev5001", {renamed("dev3001"), renamed("dev5001")}, {}, {},
       noEntry + "dev3001", noEntry + "dev5001"},
      {"three good", "dev3001,dev5001,dev5002", {}, {"dev3001", "dev5001", "dev5002"},
       {"dev3001", "dev5001", "dev5002"}, "", ""},
      {"three, the last bad", "dev3001,dev5001,dev5002", {bad("dev5002")}, {}, {}, badReal("dev5002"), refused},
      {"three, the middle without entry", "dev3001,dev5001,dev5002", {renamed("dev5001")}, {},
       {"dev3001", "dev5002"}, noEntry + "dev5001", noEntry + "dev5001"},
      {"one instrument, its entry bad", "dev5001", {bad("dev5001")}, {}, {}, badReal("dev5001"), refused},
      {"one instrument, another entry bad", "dev3001", {bad("dev5001")}, {"dev3001"}, {"dev3001"}, "", ""},
      {"one instrument listed with blanks", " dev3001 ", {bad("dev5001")}, {"dev3001"}, {"dev3001"}, "", ""},
      {"one instrument, its entry saved under another serial", "dev5001", {renamed("dev5001")}, {"dev5001"},
       {"dev5001"}, "", ""},
      {"one instrument takes the first entry of its type", "dev5002", {}, {"dev5002"}, {"dev5002"}, "", ""},
      {"the first entry of its type bad, its own good", "dev5002", {bad("dev5001")}, {}, {},
       badReal("dev5001 (loading dev5002)"), refused},
      {"its own entry bad, the first of its type good", "dev5002", {bad("dev5002")}, {"dev5002"}, {"dev5002"}, "", ""},
      {"one instrument, no entry of its type", "dev3001", {retyped("dev3001")}, {}, {}, noEntryOfItsType + "dev3001",
       noEntryOfItsType + "dev3001"},
  };
  for (const Case& c : cases) {
    std::string text = saved;
    for (const Edit& e : c.edits) text = edited(text, e.serial, e.pattern, e.replacement);
    std::ofstream(file("edited.xml"), std::ios::binary) << text;
    for (const std::int64_t throwOnError : {1, 0, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", throwonerror " + std::to_string(throwOnError));
      module_->set("deviceSettings/throwonerror", throwOnError);
      observer_.syncSetInt("/sim/requests/reset", 1);
      LogCapture log;
      run("load", c.devices, "edited");
      EXPECT_EQ(instrumentsSet(), throwOnError == 1 ? c.setOnWhenThrown : c.setOnOtherwise);
      if (throwOnError == 1) {
        EXPECT_EQ(errorText(), c.failure.empty() ? "" : refused);
        const std::string thrown = carried();
        if (c.failure.empty()) {
          EXPECT_EQ(thrown, "");
        } else {
          EXPECT_THAT(thrown, ::testing::StartsWith("Error during loading of settings: Exception: " + c.failure));
        }
      } else {
        EXPECT_EQ(errorText(), c.errorText);
        EXPECT_EQ(carried(), "");
        if (!c.failure.empty()) EXPECT_EQ(log.contains(logging::error, c.failure), throwOnError == 0);
      }
    }
  }
  module_->set("deviceSettings/throwonerror", std::int64_t{2});
}

// The client is told which setting of which instrument a refused file holds, and no internal
// text.
TEST_F(DeviceSettingsAgainstServer, ARefusalNamesTheSetting) {
  const SecondPzInstrument dev5002(observer_);
  run("save", "dev3001,dev5001,dev5002");
  ASSERT_EQ(errorText(), "");
  const std::string saved = fileText(file());
  module_->set("deviceSettings/throwonerror", std::int64_t{1});
  struct Case {
    const char* devices;
    const char* pattern;
    const char* replacement;
    const char* message;
  };
  const Case cases[] = {
      {"dev3001,dev5001", "<real>[^<]*</real>", "<real>x</real>",
       "The complex setting imps.ch0.z for dev5001 has no number in \"real\""},
      {"dev3001,dev5001", "(<f64 vectortype=\"double\">)[^<]*", "$1zz",
       "The vector setting vecs.f64 for dev5001 does not convert: Invalid double vector element 'zz': not a number"},
      {"dev3001,dev5001", "<f64 vectortype=\"double\">", "<f64 vectortype=\"bogus\">",
       "The vector setting vecs.f64 for dev5001 has the unknown vectortype 'bogus'"},
      // One instrument takes the first entry of its type: the refusal names whose entry that is,
      // not the loaded instrument's own good one.
      {"dev5002", "(<f64 vectortype=\"double\">)[^<]*", "$1zz",
       "The vector setting vecs.f64 for dev5001 (loading dev5002) does not convert: Invalid double vector element "
       "'zz': not a number"},
      {"dev5002", "<options>[\\s\\S]*?</options>", "",
       "The settings of dev5001 (loading dev5002) have no \"options\" element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::ofstream(file("edited.xml"), std::ios::binary) << edited(saved, "dev5001", c.pattern, c.replacement);
    observer_.syncSetInt("/sim/requests/reset", 1);
    run("load", c.devices, "edited");
    EXPECT_EQ(carried(), std::string("Error during loading of settings: Exception: ") + c.message);
    EXPECT_EQ(errorText(), "Error during loading of settings.");
    EXPECT_EQ(setPaths().size(), 0u);
  }
}

// A device list refused at the set stays in force, as the refusal says: a command runs on the ids
// it names (adjacent commas, or one at an end, are one separator) and refuses a list with a name
// that is no device id. The list it replaced never stays in force.
TEST_F(DeviceSettingsAgainstServer, ARefusedDeviceListNeverLeavesTheOldOneInForce) {
  run("save", "dev3001,dev5001");
  ASSERT_EQ(errorText(), "");
  const std::string saved = fileText(file());
  CoreNodeTree taken;
  module_->read(taken);  // what the save read, so that a read finds what a command adds
  const auto illFormed = [](const std::string& list) {
    return "One or more device serials in device list '" + list + "' is ill formed";
  };
  struct Case {
    std::string list;
    bool refusedAtSet;
    std::set<std::string> setOn;
    bool refusedByCommands;
  };
  const Case cases[] = {
      {"dev3001", false, {"dev3001"}, false},
      {"dev3001,", true, {"dev3001"}, false},
      {",dev3001", true, {"dev3001"}, false},
      {"dev3001,,dev5001", true, {"dev3001", "dev5001"}, false},
      {"dev3001, ,dev5001", true, {"dev3001", "dev5001"}, false},
      {",", true, {}, false},
      {"dev3001;dev5001", true, {}, true},
      {"dev3001,dev*", true, {}, true},
      {"dev3001,/dev5001", true, {}, true},
  };
  // A command on the list in force, whatever it is: "device" is not set again.
  const auto runAsListed = [&](const std::string& command) {
    module_->set("deviceSettings/command", command);
    module_->execute();
    waitFinished();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    run("load", "dev5001");
    ASSERT_EQ(errorText(), "");
    module_->set("deviceSettings/device", c.list);
    if (c.refusedAtSet) {
      EXPECT_EQ(thrownMessage<VQAPIException>([&] { module_->getString("deviceSettings/device"); }),
                illFormed(c.list));
    }
    EXPECT_EQ(module_->getString("deviceSettings/device"), c.list);
    observer_.syncSetInt("/sim/requests/reset", 1);
    runAsListed("load");
    EXPECT_EQ(instrumentsSet(), c.setOn);
    EXPECT_EQ(errorText(), c.refusedByCommands ? illFormed(c.list) : "");
    if (!c.refusedByCommands) continue;
    // Read and save refuse it as well: nothing read, the file as it was.
    runAsListed("read");
    EXPECT_EQ(errorText(), illFormed(c.list));
    CoreNodeTree nodes;
    module_->read(nodes);
    for (const auto& [path, node] : nodes) {
      EXPECT_FALSE(std::regex_search(path, std::regex("^/dev[0-9]", std::regex::icase))) << path;
    }
    runAsListed("save");
    EXPECT_EQ(errorText(), illFormed(c.list));
    EXPECT_EQ(fileText(file()), saved);
  }
  // With "throwonerror" 1 the client is handed the refusal.
  module_->set("deviceSettings/device", std::string("dev3001;dev5001"));
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module_->getString("deviceSettings/device"); }),
            illFormed("dev3001;dev5001"));
  module_->set("deviceSettings/throwonerror", std::int64_t{1});
  runAsListed("load");
  EXPECT_THAT(carried(), ::testing::StartsWith(illFormed("dev3001;dev5001")));
  module_->set("deviceSettings/throwonerror", std::int64_t{2});
}

TEST_F(DeviceSettingsAgainstServer, ThrowOnErrorLogsThrowsOrOnlyTells) {
  const std::string missing = "Settings file " + file("missing.xml").string() + " does not exist.";
  {
    LogCapture log;
    module_->set("deviceSettings/throwonerror", std::int64_t{0});
    run("load", "dev3001", "missing");
    EXPECT_EQ(errorText(), missing);
    EXPECT_TRUE(log.contains(logging::error, missing));
    EXPECT_EQ(carried(), "");
  }
  {
    LogCapture log;
    module_->set("deviceSettings/throwonerror", std::int64_t{2});
    run("load", "dev3001", "missing");
    EXPECT_EQ(errorText(), missing);
    EXPECT_FALSE(log.contains(logging::error, missing));
    EXPECT_EQ(carried(), "");
  }
  // 1: the report throws inside the command's guard, which reports it again under its head;
  // that exception reaches the client through the carrier, and the module keeps serving.
  module_->set("deviceSettings/throwonerror", std::int64_t{1});
  run("load", "dev3001", "missing");
  EXPECT_EQ(errorText(), "Error during loading of settings.");
  EXPECT_THAT(carried(), ::testing::StartsWith("Error during loading of settings: Exception: " + missing));
  EXPECT_EQ(carried(), "");
  run("save", "dev3001", "after");
  EXPECT_EQ(errorText(), "");
  EXPECT_TRUE(fs::exists(file("after.xml")));
  EXPECT_EQ(carried(), "");
}

TEST_F(DeviceSettingsAgainstServer, AnInterruptedSaveWritesNothing) {
  run("save", "dev3001");
  const std::string before = fileText(file());
  LogCapture log;
  observer_.syncSetInt("/sim/fault/delay", 150);
  module_->set("deviceSettings/device", std::string("dev5001,dev3001"));
  module_->execute();
  // Any queued set interrupts the save between two instruments.
  module_->set("deviceSettings/throwonerror", std::int64_t{2});
  waitFinished();
  observer_.syncSetInt("/sim/fault/delay", 0);
  EXPECT_EQ(errorText(), "Saving of settings interrupted");
  EXPECT_TRUE(log.contains(logging::warning, "Saving of settings interrupted"));
  EXPECT_EQ(fileText(file()), before);
}

TEST_F(DeviceSettingsAgainstServer, AQueuedSetEndsAReadAfterTheCurrentInstrument) {
  observer_.syncSetInt("/sim/fault/delay", 150);
  module_->set("deviceSettings/device", std::string("dev3001,dev5001"));
  module_->set("deviceSettings/command", std::string("read"));
  module_->execute();
  module_->set("deviceSettings/throwonerror", std::int64_t{2});
  waitFinished();
  observer_.syncSetInt("/sim/fault/delay", 0);
  CoreNodeTree nodes;
  module_->read(nodes);
  std::size_t first = 0, second = 0;
  for (const auto& [path, node] : nodes) {
    first += path.find("dev3001") != std::string::npos || path.find("DEV3001") != std::string::npos ? 1 : 0;
    second += path.find("dev5001") != std::string::npos || path.find("DEV5001") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(first, 200u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(errorText(), "");
}

}  // namespace
}  // namespace orvane::test
