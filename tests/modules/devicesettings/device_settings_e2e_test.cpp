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
// second instrument of one type, which a test may take from the server for a while.
class SecondPzInstrument {
 public:
  explicit SecondPzInstrument(ClientSession& server) : server_(server) {
    std::ifstream in(fs::path(SIMSERVER_SCENARIO_DIR) / "impedance.json");
    device_ = nlohmann::json::parse(in).at("devices").at(1);
    EXPECT_EQ(device_.at("id"), "dev5001");
    device_["id"] = "dev5002";
    add();
  }
  ~SecondPzInstrument() { remove(); }
  SecondPzInstrument(const SecondPzInstrument&) = delete;
  SecondPzInstrument& operator=(const SecondPzInstrument&) = delete;

  void add() {
    if (!present_) server_.syncSetString("/sim/devices/add", device_.dump());
    present_ = true;
  }
  void remove() {
    if (present_) server_.syncSetString("/sim/devices/remove", "dev5002");
    present_ = false;
  }

 private:
  ClientSession& server_;
  nlohmann::json device_;
  bool present_ = false;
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
    const char* document = nullptr;  // the whole file, in place of an edit of the saved one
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
      // An entry whose serial names no instrument is named by how it was found, never as the
      // loaded instrument's own.
      {"dev5002", "deviceSerial=\"dev5001\"([\\s\\S]*?<real>)[^<]*", "deviceSerial=\"dev5001x\"$1x",
       "The complex setting imps.ch0.z for the first PZIA entry (loading dev5002) has no number in \"real\""},
      {"dev5002", "deviceSerial=\"dev5001\"([\\s\\S]*?<real>)[^<]*", "deviceSerial=\"unknown\"$1x",
       "The complex setting imps.ch0.z for the first PZIA entry (loading dev5002) has no number in \"real\""},
      {"dev5002", "deviceSerial=\"dev5001\"([\\s\\S]*?<real>)[^<]*", "deviceSerial=\"\"$1x",
       "The complex setting imps.ch0.z for the first PZIA entry (loading dev5002) has no number in \"real\""},
      {"dev5002", " deviceSerial=\"dev5001\"([\\s\\S]*?<real>)[^<]*", "$1x",
       "The complex setting imps.ch0.z for the first PZIA entry (loading dev5002) has no number in \"real\""},
      {"dev3001,dev5001", "", "",
       "The complex setting imps.ch0.z for the file's only entry (loading dev3001) has no number in \"real\"",
       "<deviceSettings deviceType=\"PZIA\" deviceSerial=\"unknown\"><options/><nodes><imps><ch0>"
       "<z complextype=\"double\"><real>x</real><imag>1</imag></z></ch0></imps></nodes></deviceSettings>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::ofstream(file("edited.xml"), std::ios::binary)
        << (c.document != nullptr ? std::string(c.document) : edited(saved, "dev5001", c.pattern, c.replacement));
    observer_.syncSetInt("/sim/requests/reset", 1);
    run("load", c.devices, "edited");
    EXPECT_EQ(carried(), std::string("Error during loading of settings: Exception: ") + c.message);
    EXPECT_EQ(errorText(), "Error during loading of settings.");
    EXPECT_EQ(setPaths().size(), 0u);
  }
}

// A device list refused at the set stays in force, as the refusal says: a command runs on the ids
// it names (adjacent commas, or one at an end, are one separator) and refuses a list with a name
// that is no device id. The list it replaced never stays in force. (One that names no instrument
// at all is refused at execute: the table of how a command ends has it.)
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
  EXPECT_EQ(errorText(), "Reading of settings interrupted; read: dev3001; not read: dev5001");
}

// How each command ends, the whole table of the module's header: every row runs with
// "throwonerror" 1, 0 and 2 and is checked in every column: "finished", "errortext", the
// failure handed to the client (1) or logged (0), the instruments whose settings a reader is
// handed, the instruments set and the file. The interruptions and losses happen at a known
// step: the server holds the module's request there until the test has queued its set or taken
// the instrument away. Before each run "errortext" holds a failure of its own, so that a row
// that empties it, and one that leaves it, both show.
TEST_F(DeviceSettingsAgainstServer, EveryWayACommandEndsIsToldAsTheTableSays) {
  SecondPzInstrument dev5002(observer_);
  run("save", "dev3001,dev5001,dev5002");
  ASSERT_EQ(errorText(), "");
  const std::string saved = fileText(file());
  CoreNodeTree taken;
  module_->read(taken);  // what the save read: each row sees only what it hands over
  const std::string dir = directory_.path().string() + "/";
  const std::string unchanged = "Settings file " + dir + "missing.xml does not exist.";  // what precedes each run
  const std::string loadHead = "Error during loading of settings.";
  const std::string readHead = "Error during device settings read-out.";
  const std::string saveHead = "Error during saving of settings.";
  const std::string noDevice =
      "Device has not been set. The parameter /device must be set to a device ID in order for the device settings "
      "module to work.";
  const std::string illFormed = "One or more device serials in device list 'dev3001;dev5001' is ill formed";
  const auto absent = [](const std::string& id) { return "Device " + id + " was not found on the data server"; };
  const auto interrupted = [](const std::string& verb, const std::string& done, const std::string& handled,
                              const std::string& left) {
    return verb + " of settings interrupted; " + done + ": " + handled + "; not " + done + ": " + left;
  };
  const std::string noEntry = "Settings file " + dir + "target.xml does not contain device settings for device ";
  const std::string refused = "Injected fault.";
  const std::string ui = "<ui><layout>2</layout></ui>";
  enum class Event { none, interrupt, lose, serverRefuses };
  using Set = std::set<std::string>;
  using Entries = std::optional<std::vector<std::string>>;  // the file's entries; none: as it was
  struct Outcome {
    std::string errorText;
    Set setOn;
    Set handedOver;
    Entries entries;
  };
  struct Row {
    const char* name;
    const char* command;
    const char* devices;
    const char* file;  // "target" (the saved file, edited), "missing" or "ui"
    std::vector<Edit> edits;
    Event event;
    const char* heldAt;  // the request the server holds for the event
    std::string failure;  // what 1 hands to the client and 0 logs; empty for none
    Outcome thrown;       // "throwonerror" 1
    Outcome otherwise;    // 0 and 2
  };
  const Entries asItWas;
  const Edit lacking{"dev5002", "dev5002", "dev7777"};  // the file holds an entry of an instrument the server lacks
  const Row rows[] = {
      // load
      {"load, done", "load", "dev3001,dev5001", "target", {}, Event::none, "", "",
       {"", {"dev3001", "dev5001"}, {}, asItWas}, {"", {"dev3001", "dev5001"}, {}, asItWas}},
      {"load of one instrument, done", "load", "dev5002", "target", {}, Event::none, "", "",
       {"", {"dev5002"}, {}, asItWas}, {"", {"dev5002"}, {}, asItWas}},
      {"load, file missing", "load", "dev3001,dev5001", "missing", {}, Event::none, "",
       "Settings file " + dir + "missing.xml does not exist.", {loadHead, {}, {}, asItWas},
       {"Settings file " + dir + "missing.xml does not exist.", {}, {}, asItWas}},
      {"load, old-format file", "load", "dev5001,dev3001", "ui", {}, Event::none, "",
       "Settings file " + dir + "ui.xml does not contain device settings for device dev5001",
       {loadHead, {}, {}, asItWas},
       {"Settings file " + dir + "ui.xml does not contain device settings for device dev3001", {}, {}, asItWas}},
      {"load, an entry missing", "load", "dev3001,dev5001", "target", {renamed("dev5001")}, Event::none, "",
       noEntry + "dev5001", {loadHead, {}, {}, asItWas}, {noEntry + "dev5001", {"dev3001"}, {}, asItWas}},
      {"load, an entry refused", "load", "dev3001,dev5001", "target", {bad("dev5001")}, Event::none, "",
       "The complex setting imps.ch0.z for dev5001 has no number in \"real\"", {loadHead, {}, {}, asItWas},
       {loadHead, {}, {}, asItWas}},
      {"load, interrupted in the check", "load", "dev3001,dev5001,dev5002", "target", {}, Event::interrupt,
       "/dev5001/features/devtype", interrupted("Loading", "loaded", "none", "dev3001, dev5001, dev5002"),
       {loadHead, {}, {}, asItWas},
       {interrupted("Loading", "loaded", "none", "dev3001, dev5001, dev5002"), {}, {}, asItWas}},
      {"load, interrupted after the first instrument", "load", "dev3001,dev5001,dev5002", "target", {},
       Event::interrupt, "/dev3001", interrupted("Loading", "loaded", "dev3001", "dev5001, dev5002"),
       {loadHead, {"dev3001"}, {}, asItWas},
       {interrupted("Loading", "loaded", "dev3001", "dev5001, dev5002"), {"dev3001"}, {}, asItWas}},
      {"load of one instrument, never interrupted", "load", "dev5001", "target", {}, Event::interrupt,
       "/dev5001/features/devtype", "", {"", {"dev5001"}, {}, asItWas}, {"", {"dev5001"}, {}, asItWas}},
      {"load, the server lacks the last", "load", "dev3001,dev7777", "target", {lacking}, Event::none, "",
       absent("dev7777"), {loadHead, {}, {}, asItWas}, {absent("dev7777"), {"dev3001"}, {}, asItWas}},
      {"load, the server lacks the first", "load", "dev7777,dev3001", "target", {lacking}, Event::none, "",
       absent("dev7777"), {loadHead, {}, {}, asItWas}, {absent("dev7777"), {"dev3001"}, {}, asItWas}},
      {"load of one instrument the server lacks", "load", "dev7777", "target", {lacking}, Event::none, "",
       absent("dev7777"), {loadHead, {}, {}, asItWas}, {absent("dev7777"), {}, {}, asItWas}},
      {"load, an instrument lost after the check", "load", "dev3001,dev5002,dev5001", "target", {}, Event::lose,
       "/dev3001", absent("dev5002"), {loadHead, {"dev3001"}, {}, asItWas},
       {absent("dev5002"), {"dev3001", "dev5001"}, {}, asItWas}},
      {"load, a name that is no device id", "load", "dev3001;dev5001", "target", {}, Event::none, "", illFormed,
       {illFormed, {}, {}, asItWas}, {illFormed, {}, {}, asItWas}},
      {"load, the server refuses", "load", "dev3001,dev5001", "target", {}, Event::serverRefuses, "", refused,
       {loadHead, {}, {}, asItWas}, {loadHead, {}, {}, asItWas}},
      {"load, a list naming no instrument", "load", ",", "target", {}, Event::none, "", noDevice,
       {noDevice, {}, {}, asItWas}, {noDevice, {}, {}, asItWas}},
      // read
      {"read, done", "read", "dev3001,dev5001", "target", {}, Event::none, "", "",
       {"", {}, {"dev3001", "dev5001"}, asItWas}, {"", {}, {"dev3001", "dev5001"}, asItWas}},
      {"read, interrupted", "read", "dev3001,dev5001", "target", {}, Event::interrupt, "/dev3001",
       interrupted("Reading", "read", "dev3001", "dev5001"), {readHead, {}, {"dev3001"}, asItWas},
       {interrupted("Reading", "read", "dev3001", "dev5001"), {}, {"dev3001"}, asItWas}},
      {"read of one instrument, never interrupted", "read", "dev3001", "target", {}, Event::interrupt,
       "/dev3001/features/devtype", "", {"", {}, {"dev3001"}, asItWas}, {"", {}, {"dev3001"}, asItWas}},
      {"read, the server lacks one", "read", "dev3001,dev7777", "target", {}, Event::none, "", absent("dev7777"),
       {readHead, {}, {}, asItWas}, {absent("dev7777"), {}, {"dev3001"}, asItWas}},
      {"read, an instrument lost after the check", "read", "dev3001,dev5002,dev5001", "target", {}, Event::lose,
       "/dev3001", absent("dev5002"), {readHead, {}, {"dev3001"}, asItWas},
       {absent("dev5002"), {}, {"dev3001", "dev5001"}, asItWas}},
      {"read, a name that is no device id", "read", "dev3001;dev5001", "target", {}, Event::none, "", illFormed,
       {illFormed, {}, {}, asItWas}, {illFormed, {}, {}, asItWas}},
      {"read, the server refuses", "read", "dev3001,dev5001", "target", {}, Event::serverRefuses, "", refused,
       {readHead, {}, {}, asItWas}, {readHead, {}, {}, asItWas}},
      {"read, a list naming no instrument", "read", " ", "target", {}, Event::none, "", noDevice,
       {noDevice, {}, {}, asItWas}, {noDevice, {}, {}, asItWas}},
      // save
      {"save, done", "save", "dev3001,dev5001", "target", {}, Event::none, "", "",
       {"", {}, {"dev3001", "dev5001"}, {{"dev5002", "dev3001", "dev5001"}}},
       {"", {}, {"dev3001", "dev5001"}, {{"dev5002", "dev3001", "dev5001"}}}},
      {"save into an old-format file", "save", "dev3001", "ui", {}, Event::none, "",
       "Settings file " + dir + "ui.xml is an old format file containing only ui settings.",
       {saveHead, {}, {}, asItWas},
       {"Settings file " + dir + "ui.xml is an old format file containing only ui settings.", {}, {}, asItWas}},
      {"save, interrupted", "save", "dev3001,dev5001", "target", {}, Event::interrupt, "/dev3001",
       "Saving of settings interrupted", {saveHead, {}, {"dev3001"}, asItWas},
       {"Saving of settings interrupted", {}, {"dev3001"}, asItWas}},
      {"save of one instrument, interrupted in the check", "save", "dev3001", "target", {}, Event::interrupt,
       "/dev3001/features/devtype", "Saving of settings interrupted", {saveHead, {}, {}, asItWas},
       {"Saving of settings interrupted", {}, {}, asItWas}},
      {"save, the server lacks one", "save", "dev3001,dev7777", "target", {lacking},
       Event::none, "", absent("dev7777"), {saveHead, {}, {}, asItWas},
       {absent("dev7777"), {}, {"dev3001"}, {{"dev5001", "dev7777", "dev3001"}}}},
      {"save, an instrument lost after the check", "save", "dev3001,dev5002,dev5001", "target", {}, Event::lose,
       "/dev3001", absent("dev5002"), {saveHead, {}, {"dev3001"}, asItWas},
       {absent("dev5002"), {}, {"dev3001", "dev5001"}, {{"dev5002", "dev3001", "dev5001"}}}},
      {"save, a name that is no device id", "save", "dev3001;dev5001", "target", {}, Event::none, "", illFormed,
       {illFormed, {}, {}, asItWas}, {illFormed, {}, {}, asItWas}},
      {"save, the server refuses", "save", "dev3001,dev5001", "target", {}, Event::serverRefuses, "", refused,
       {saveHead, {}, {}, asItWas}, {saveHead, {}, {}, asItWas}},
      {"save, a list naming no instrument", "save", ",,", "target", {}, Event::none, "", noDevice,
       {noDevice, {}, {}, asItWas}, {noDevice, {}, {}, asItWas}},
      {"save, no list", "save", "", "target", {}, Event::none, "", noDevice, {noDevice, {}, {}, asItWas},
       {noDevice, {}, {}, asItWas}},
      // any other command
      {"an unknown command", "Load", "dev3001", "target", {}, Event::none, "", "", {unchanged, {}, {}, asItWas},
       {unchanged, {}, {}, asItWas}},
      {"the empty command", "", "dev3001", "target", {}, Event::none, "", "", {unchanged, {}, {}, asItWas},
       {unchanged, {}, {}, asItWas}},
      {"the empty command, a list naming no instrument", "", ", ,", "target", {}, Event::none, "", noDevice,
       {noDevice, {}, {}, asItWas}, {noDevice, {}, {}, asItWas}},
  };
  // The instruments whose settings a reader is handed now.
  const auto handedOver = [&] {
    CoreNodeTree nodes;
    module_->read(nodes);
    Set instruments;
    for (const auto& [path, node] : nodes) instruments.insert(extractDeviceId(path));
    instruments.erase("");
    return instruments;
  };
  const auto entries = [&](const fs::path& path) {
    std::vector<std::string> serials;
    const std::string text = fileText(path);
    const std::regex serial("deviceSerial=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), serial); it != std::sregex_iterator(); ++it) {
      serials.push_back((*it)[1]);
    }
    return serials;
  };
  for (const Row& row : rows) {
    std::string target = saved;
    for (const Edit& e : row.edits) target = edited(target, e.serial, e.pattern, e.replacement);
    for (const std::int64_t throwOnError : {1, 0, 2}) {
      SCOPED_TRACE(std::string(row.name) + ", throwonerror " + std::to_string(throwOnError));
      const Outcome& expected = throwOnError == 1 ? row.thrown : row.otherwise;
      std::ofstream(file("target.xml"), std::ios::binary) << target;
      std::ofstream(file("ui.xml"), std::ios::binary) << ui;
      const fs::path used = file(std::string(row.file) + ".xml");
      const std::string before = fs::exists(used) ? fileText(used) : "";
      module_->set("deviceSettings/throwonerror", std::int64_t{2});
      run("load", "dev3001", "missing");
      ASSERT_EQ(errorText(), unchanged);
      module_->set("deviceSettings/throwonerror", throwOnError);
      observer_.syncSetInt("/sim/requests/reset", 1);
      if (row.event != Event::none && row.event != Event::serverRefuses) {
        observer_.syncSetString("/sim/fault/hold", row.heldAt);
      }
      if (row.event == Event::serverRefuses) observer_.syncSetInt("/sim/fault/errorcode", 0x8000);
      LogCapture log;
      module_->set("deviceSettings/device", std::string(row.devices));
      const std::string listRefusal =
          thrownMessage<VQAPIException>([&] { module_->getString("deviceSettings/device"); });
      EXPECT_TRUE(listRefusal == "(nothing thrown)" || listRefusal.ends_with("is ill formed")) << listRefusal;
      module_->set("deviceSettings/filename", std::string(row.file));
      module_->set("deviceSettings/command", std::string(row.command));
      const std::string refusedExecute = thrownMessage<VQAPIException>([&] { module_->execute(); });
      if (row.failure == noDevice) {
        EXPECT_EQ(refusedExecute, noDevice);
      } else {
        EXPECT_EQ(refusedExecute, "(nothing thrown)");
        if (row.event == Event::interrupt || row.event == Event::lose) {
          const bool caught =
              eventually([&] { return observer_.getInt("/sim/fault/held") == 1; }, std::chrono::seconds(30));
          EXPECT_TRUE(caught) << "the server never held " << row.heldAt;
          if (row.event == Event::interrupt) {
            module_->set("deviceSettings/filename", std::string(row.file));  // its own value
          } else {
            dev5002.remove();
          }
          observer_.syncSetString("/sim/fault/hold", "");
        }
      }
      waitFinished();
      observer_.syncSetInt("/sim/fault/errorcode", 0);
      dev5002.add();

      EXPECT_EQ(module_->getInt("deviceSettings/finished"), 1);
      EXPECT_EQ(errorText(), expected.errorText);
      const std::string thrown = carried();
      if (throwOnError != 1 || row.failure.empty() || row.failure == noDevice) {
        EXPECT_EQ(thrown, "");
      } else {
        EXPECT_THAT(thrown, ::testing::HasSubstr(row.failure));
      }
      if (!row.failure.empty() && row.failure != noDevice) {
        EXPECT_EQ(log.contains(logging::error, row.failure), throwOnError == 0);
      }
      EXPECT_EQ(handedOver(), expected.handedOver);
      EXPECT_EQ(instrumentsSet(), expected.setOn);
      if (expected.entries) {
        EXPECT_EQ(entries(used), *expected.entries);
        EXPECT_EQ(xmllint(used), "");
      } else {
        EXPECT_EQ(fs::exists(used) ? fileText(used) : "", before);
      }
    }
  }
  module_->set("deviceSettings/throwonerror", std::int64_t{2});
}

}  // namespace
}  // namespace orvane::test
