#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "settings/settings_device.hpp"
#include "foundation/exceptions.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "session_fixture.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;

// A KORAX8 "dev1" with the PID option, listing its settings in the server's order.
class SettingsLoadSessionTest : public test::SessionTest {
 protected:
  SettingsLoadSessionTest() {
    fake->strings["/dev1/features/options"] = "PID";
    fake->listings["/dev1"] = {"/DEV1/EXTREFS/0/ENABLE", "/DEV1/EXTREFS/0/DEMODSELECT",
                               "/DEV1/SIGOUTS/0/AUTORANGE", "/DEV1/PIDS/0/ENABLE",
                               "/DEV1/AWGS/0/WAVE",        "/DEV1/IMPS/0/Z",
                               "/DEV1/MISSING",            "/DEV1/OSCS/0/FREQ"};
    connect();
  }

  static pt::ptree element(const std::string& xml) {
    pt::ptree document;
    std::istringstream in(xml);
    pt::read_xml(in, document, pt::xml_parser::trim_whitespace);
    return document.get_child("deviceSettings");
  }

  std::vector<std::string> sets() const {
    std::vector<std::string> out;
    for (const std::string& call : fake->calls) {
      if (call.rfind("set", 0) == 0 || call == "sync") out.push_back(call);
    }
    return out;
  }

  const std::string good =
      "<deviceSettings deviceType='KORAX8' deviceSerial='dev1'><options><option>PID</option></options>"
      "<nodes><extrefs><ch0><enable>1</enable><demodselect>3</demodselect></ch0></extrefs>"
      "<sigouts><ch0><autorange>1</autorange></ch0></sigouts>"
      "<pids><ch0><enable>9007199254740993</enable></ch0></pids>"
      "<awgs><ch0><wave vectortype='double'>0.5,1</wave></ch0></awgs>"
      "<imps><ch0><z complextype='double'><real>1</real><imag>-0.5</imag></z></ch0></imps>"
      "<oscs><ch0><freq>0.10000000000000001</freq></ch0></oscs></nodes></deviceSettings>";
};

TEST_F(SettingsLoadSessionTest, SetsInTheServersOrderAfterSwitchingOffAutomaticNodes) {
  testing::LogCapture log;
  loadDeviceSettings(*session, element(good), "dev1");
  // Automatic nodes off first (PID installed on a non-VRN device), the selection of an external
  // reference before its enable, integers exact, the last scalar waited for, a final sync.
  EXPECT_EQ(sets(), (std::vector<std::string>{
                        "setIntegerData /dev1/extrefs/0/enable 0 mode 2",
                        "setIntegerData /dev1/sigouts/0/autorange 0 mode 2",
                        "setIntegerData /dev1/pids/0/enable 0 mode 2",
                        "sync",
                        "setIntegerData /dev1/extrefs/0/demodselect 3 mode 2",
                        "setIntegerData /dev1/extrefs/0/enable 1 mode 2",
                        "setIntegerData /dev1/sigouts/0/autorange 1 mode 2",
                        "setIntegerData /dev1/pids/0/enable 9007199254740993 mode 2",
                        "setVector /dev1/awgs/0/wave type 5 count 2 mode 0",
                        "setComplexData /dev1/imps/0/z mode 0",
                        "setDoubleData /dev1/oscs/0/freq 0.100000 mode 1",
                        "sync",
                    }));
  EXPECT_EQ(log.count(logging::Severity::warning, "not found in settings file."), 1u);
  EXPECT_TRUE(log.contains(logging::Severity::warning, "Path 'missing' not found in settings file."));
}

// Turkish case rules fold "I" to a dotless i: paths with an "I" (pids, imps) must still find
// their settings, so the load sends the same sets under every character classification.
TEST_F(SettingsLoadSessionTest, LoadsTheSameSetsUnderATurkishLocale) {
  loadDeviceSettings(*session, element(good), "dev1");
  const std::vector<std::string> expected = sets();
  ASSERT_NE(std::find(expected.begin(), expected.end(), "setComplexData /dev1/imps/0/z mode 0"), expected.end());
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  for (const char* name : {"tr_TR.ISO-8859-9", "tr_TR.UTF-8"}) {
    SCOPED_TRACE(name);
    if (std::setlocale(LC_CTYPE, name) == nullptr)
      GTEST_SKIP() << "locale " << name << " is not available; scripts/install-deps generates it";
    fake->calls.clear();
    loadDeviceSettings(*session, element(good), "dev1");
    std::setlocale(LC_CTYPE, previous.c_str());
    EXPECT_EQ(sets(), expected);
  }
}

TEST_F(SettingsLoadSessionTest, DifferentIdentityIsWarnedAboutAndLoaded) {
  testing::LogCapture log;
  loadDeviceSettings(*session,
                     element("<deviceSettings deviceType='DAREV'><options><option>IA</option>"
                             "<option>DEMOD4</option><option>XYZ</option></options>"
                             "<nodes><oscs><ch0><freq>1.5abc</freq></ch0></oscs></nodes></deviceSettings>"),
                     "dev1");
  const char* warnings[] = {
      "Current device type 'KORAX8' does not match the one saved in the settings file: 'DAREV'",
      "Current device serial 'dev1' differs from the one saved in the settings file: '<unknown>'",
      "Current device does not have the option 'IA' which is present in the settings file",
      "Unknown option ('XYZ') found in the settings file. Consider upgrading to a newer Arvenic version.",
      "Setting oscs.ch0.freq holds no number ('1.5abc') - ignored.",
  };
  for (const char* warning : warnings) {
    SCOPED_TRACE(warning);
    EXPECT_TRUE(log.contains(logging::Severity::warning, warning));
  }
  EXPECT_FALSE(log.contains(logging::Severity::warning, "DEMOD4"));
  EXPECT_EQ(sets().back(), "sync");
}

TEST_F(SettingsLoadSessionTest, TextNodesNamedByTheJsonListingGetTheirText) {
  fake->listings["/dev1"] = {"/DEV1/NAME", "/DEV1/CODE", "/DEV1/OSCS/0/FREQ"};
  fake->jsonListings["/dev1"] =
      R"({"/DEV1/NAME": {"Node": "/DEV1/NAME", "Type": "String"},)"
      R"( "/DEV1/CODE": {"Node": "/DEV1/CODE", "Type": "String"},)"
      R"( "/DEV1/OSCS/0/FREQ": {"Node": "/DEV1/OSCS/0/FREQ", "Type": "Double"}})";
  loadDeviceSettings(*session,
                     element("<deviceSettings deviceType='KORAX8' deviceSerial='dev1'><options/><nodes>"
                             "<name>lab bench</name><code>42</code><oscs><ch0><freq>2</freq></ch0></oscs>"
                             "</nodes></deviceSettings>"),
                     "dev1");
  EXPECT_EQ(sets(), (std::vector<std::string>{
                        "sync",
                        "setStringData /dev1/name lab bench mode 0",
                        "setStringData /dev1/code 42 mode 0",
                        "setIntegerData /dev1/oscs/0/freq 2 mode 1",
                        "sync",
                    }));
  EXPECT_NE(std::find(fake->calls.begin(), fake->calls.end(), "listNodesJson /dev1 15"), fake->calls.end());
}

TEST_F(SettingsLoadSessionTest, SettingsTreeIsReadAfterASyncAndReplacesPresentEntries) {
  fake->bulkItems = {{test::doubleEvent("/dev1/oscs/0/freq", 10, 5.0)}, {test::doubleEvent("/dev1/a", 10, 1.0)}};
  CoreNodeTree tree;
  auto present = std::make_shared<vqData<CoreDouble>>(true);
  tree["/dev1/a"] = present;
  readDeviceSettingsTree(*session, tree, "dev1");
  ASSERT_GE(fake->calls.size(), 2u);
  EXPECT_EQ(fake->calls[0], "sync");
  EXPECT_EQ(fake->calls[1], "getNodes /dev1 8");
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_NE(tree.at("/dev1/a"), present);
  EXPECT_EQ(tree.at("/dev1/a")->lastValueAsDouble(), 1.0);
  EXPECT_EQ(tree.at("/dev1/oscs/0/freq")->lastValueAsDouble(), 5.0);
}

TEST_F(SettingsLoadSessionTest, BadElementsSendNoSet) {
  struct Case {
    const char* name;
    const char* xml;
    const char* message;
  };
  const Case cases[] = {
      {"no options", "<deviceSettings><nodes/></deviceSettings>", "no \"options\""},
      {"no nodes", "<deviceSettings><options/></deviceSettings>", "no \"nodes\""},
      {"vectortype int",
       "<deviceSettings><options/><nodes><w vectortype='int'>1</w></nodes></deviceSettings>",
       "The vector setting w for dev1 has the unknown vectortype 'int'"},
      {"uint8 out of range",
       "<deviceSettings><options/><nodes><w vectortype='uint8'>1,300</w></nodes></deviceSettings>",
       "'300': out of range"},
      {"complex without bar",
       "<deviceSettings><options/><nodes><w vectortype='complex_double'>1</w></nodes></deviceSettings>",
       "no '|'"},
      {"complex without imag",
       "<deviceSettings><options/><nodes><z complextype='double'><real>1</real></z></nodes></deviceSettings>",
       "\"imag\""},
      // The load finds a listed setting by its path, through elements that carry a type of
      // their own: what lies below them is checked as well.
      {"complex below a complex element",
       "<deviceSettings><options/><nodes><imps complextype='double'><real>1</real><imag>2</imag>"
       "<ch0><z complextype='double'><real>x</real><imag>1</imag></z></ch0></imps></nodes></deviceSettings>",
       "The complex setting imps.ch0.z for dev1 has no number in \"real\""},
      {"vector below a complex element",
       "<deviceSettings><options/><nodes><awgs complextype='double'><real>1</real><imag>2</imag>"
       "<ch0><wave vectortype='uint8'>1,300</wave></ch0></awgs></nodes></deviceSettings>",
       "'300': out of range"},
      {"complex below a vector element",
       "<deviceSettings><options/><nodes><imps vectortype='double'>1,2"
       "<ch0><z complextype='double'><real>1</real></z></ch0></imps></nodes></deviceSettings>",
       "The complex setting imps.ch0.z for dev1 has no number in \"imag\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->calls.clear();
    const std::string message =
        testing::thrownMessage<VQException>([&] { loadDeviceSettings(*session, element(c.xml), "dev1"); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_TRUE(sets().empty());
  }
}

// What a user reads of a refused file names the setting and what is wrong with it, in the
// system's own words: no internal message, no source location. The setting is named with the
// instrument its entry was saved for; where that is not the instrument being loaded (one
// instrument takes the first entry of its type), that one is named beside it.
TEST_F(SettingsLoadSessionTest, EveryRefusalNamesTheSetting) {
  struct Case {
    const char* name;
    const char* serial;  // the entry's deviceSerial; none when null
    const char* options;
    const char* nodes;
    const char* description;
    const char* unnamedEntry = "";  // how the caller found an entry that names no instrument
  };
  const char* const complexPart = "<imps><ch0><z complextype='double'><real>x</real><imag>1</imag></z></ch0></imps>";
  const Case cases[] = {
      {"bad double element", "dev1", "<options/>", "<awgs><ch0><wave vectortype='double'>0.5,zz</wave></ch0></awgs>",
       "The vector setting awgs.ch0.wave for dev1 does not convert: Invalid double vector element 'zz': not a number"},
      {"unknown vector type", "dev1", "<options/>", "<awgs><ch0><wave vectortype='bogus'>1</wave></ch0></awgs>",
       "The vector setting awgs.ch0.wave for dev1 has the unknown vectortype 'bogus'"},
      {"empty vector type", "dev1", "<options/>", "<awgs><ch0><wave vectortype=''>1</wave></ch0></awgs>",
       "The vector setting awgs.ch0.wave for dev1 has the unknown vectortype ''"},
      {"uint8 element out of range", "dev1", "<options/>",
       "<awgs><ch0><wave vectortype='uint8'>1,300</wave></ch0></awgs>",
       "The vector setting awgs.ch0.wave for dev1 does not convert: Invalid uint8 vector element '300': out of range"},
      {"complex element without bar", "dev1", "<options/>", "<awgs><ch0><wave vectortype='8'>1|2,3</wave></ch0></awgs>",
       "The vector setting awgs.ch0.wave for dev1 does not convert: Invalid complex_double vector element '3': no "
       "'|' between real and imaginary part"},
      {"vector below a vector element", "dev1", "<options/>",
       "<awgs vectortype='double'>1<ch0><wave vectortype='float'>x</wave></ch0></awgs>",
       "The vector setting awgs.ch0.wave for dev1 does not convert: Invalid float vector element 'x': not a number"},
      {"complex part", "dev1", "<options/>", complexPart,
       "The complex setting imps.ch0.z for dev1 has no number in \"real\""},
      {"entry saved for another instrument", "dev7", "<options/>", complexPart,
       "The complex setting imps.ch0.z for dev7 (loading dev1) has no number in \"real\""},
      {"entry saved for another instrument, no options", "dev7", "", complexPart,
       "The settings of dev7 (loading dev1) have no \"options\" element"},
      {"entry saved for the instrument in capitals", "DEV1", "<options/>", complexPart,
       "The complex setting imps.ch0.z for dev1 has no number in \"real\""},
      {"entry saved for another instrument, in capitals with blanks", " DEV7 ", "<options/>", complexPart,
       "The complex setting imps.ch0.z for dev7 (loading dev1) has no number in \"real\""},
      {"entry without serial", nullptr, "<options/>", complexPart,
       "The complex setting imps.ch0.z for dev1 has no number in \"real\""},
      // A serial that is no device id names no instrument, and none of its text is shown.
      {"entry whose serial is no device id", "dev7&#10;x", "", complexPart,
       "The settings of dev1 have no \"options\" element"},
      // A caller that found the entry by other means than its serial names it so.
      {"entry found by type, its serial no device id", "dev7x", "<options/>", complexPart,
       "The complex setting imps.ch0.z for the first KORAX8 entry (loading dev1) has no number in \"real\"",
       "the first KORAX8 entry"},
      {"entry found by type, without serial", nullptr, "", complexPart,
       "The settings of the first KORAX8 entry (loading dev1) have no \"options\" element", "the first KORAX8 entry"},
      {"entry found by type, saved for another instrument", "dev7", "<options/>", complexPart,
       "The complex setting imps.ch0.z for dev7 (loading dev1) has no number in \"real\"", "the first KORAX8 entry"},
      {"entry found by type, saved for the instrument", "dev1", "<options/>", complexPart,
       "The complex setting imps.ch0.z for dev1 has no number in \"real\"", "the first KORAX8 entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->calls.clear();
    const std::string serial = c.serial != nullptr ? std::string(" deviceSerial='") + c.serial + "'" : "";
    const std::string xml = "<deviceSettings deviceType='KORAX8'" + serial + ">" + c.options + "<nodes>" + c.nodes +
                            "</nodes></deviceSettings>";
    std::string description = "(nothing thrown)";
    try {
      const pt::ptree entry = element(xml);
      checkDeviceSettings(entry, "dev1", c.unnamedEntry);
      applyDeviceSettings(*session, entry, "dev1", c.unnamedEntry);
    } catch (const VQException& e) {
      description = describeException(e);
    }
    EXPECT_EQ(description, std::string("Exception: ") + c.description);
    EXPECT_TRUE(sets().empty());
  }
}

}  // namespace
}  // namespace orvane
