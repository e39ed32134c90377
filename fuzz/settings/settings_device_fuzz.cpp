// A user's settings file loaded into instruments as the device-settings module's "load" command
// loads it (`loadSettingsDocument`): read as XML, then loaded into two listed instruments, each
// taking the entry saved with its serial, and into one listed instrument, which takes the first
// entry of its type; each load once with a report of a missing entry that throws, as the module's
// "throwonerror" 1 makes it, and once with one that returns, as 0 and 2 do. Any file must be
// loaded or refused with a clear error (the reader's own or VQException, in the system's own
// words: no source location), never crash; a load that throws has set nothing on any instrument,
// not even the switched-off automatic nodes; an instrument reported without entry gets no set;
// and a load sets only nodes the server listed, of the instruments it names as loaded.
//
// The instruments are an in-process fake connection that takes every set: a refusal here can
// only be the refusal of the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "fake_connection.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/xml_document.hpp"
#include "modules/devicesettings/device_settings_load.hpp"
#include "session/client_session.hpp"

#include "../input_file.hpp"

namespace {

namespace pt = boost::property_tree;
using namespace orvane;

// The settings each instrument lists, in the server's order, below its own path: automatic nodes
// (the PID option is installed), an external reference's enable before its selection, a vector,
// a complex value, a text node, plain numbers and one that no file is likely to hold.
const std::vector<std::string> kListed = {
    "/EXTREFS/0/ENABLE", "/EXTREFS/0/DEMODSELECT", "/SIGOUTS/0/AUTORANGE", "/PIDS/0/ENABLE", "/AWGS/0/WAVE",
    "/IMPS/0/Z",         "/SYSTEM/NAME",           "/OSCS/0/FREQ",         "/DEMODS/1/RATE", "/MISSING",
};
const std::vector<std::string> kDevices = {"dev1", "dev2"};

struct World {
  World() {
    logging::setLogLevel(logging::fatal);
    auto connection = std::make_unique<test::FakeConnection>();
    fake = connection.get();
    for (const std::string& device : kDevices) {
      const std::string upper = "/DEV" + device.substr(3);
      fake->strings["/" + device + "/features/devtype"] = "KORAX8";
      fake->strings["/" + device + "/features/options"] = "PID";
      std::vector<std::string>& listing = fake->listings["/" + device];
      for (const std::string& path : kListed) {
        listing.push_back(upper + path);
        listed.insert(toLowerAscii("/" + device + path));
      }
      fake->jsonListings["/" + device] =
          R"({")" + upper + R"(/SYSTEM/NAME": {"Node": ")" + upper + R"(/SYSTEM/NAME", "Type": "String"}})";
    }
    session = std::make_unique<ClientSession>("localhost", 8004, std::move(connection), VQ_API_LEVEL6);
    session->connect();
  }

  test::FakeConnection* fake = nullptr;
  std::unique_ptr<ClientSession> session;
  std::set<std::string> listed;
};

World& world() {
  static World instance;
  return instance;
}

void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "settings device fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

// The sets the instruments received, each with its path.
std::vector<std::string> setCalls(const std::vector<std::string>& calls) {
  std::vector<std::string> sets;
  for (const std::string& call : calls) {
    if (call.starts_with("set")) sets.push_back(call);
  }
  return sets;
}

// The path a recorded set names: its second word.
std::string pathOf(const std::string& call) {
  const auto begin = call.find(' ') + 1;
  return call.substr(begin, call.find(' ', begin) - begin);
}

// The instrument of a recorded set's path.
std::string deviceOf(const std::string& call) {
  const std::string path = pathOf(call);
  return path.substr(1, path.find('/', 1) - 1);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// One load of `document` into `devices`, and what must hold of it.
void load(World& w, const pt::ptree& document, const std::vector<std::string>& devices, bool reportThrows) {
  w.fake->calls.clear();
  int reports = 0;
  const SettingsLoadHooks hooks{[&](const std::string& message) {
                                  ++reports;
                                  if (message.empty()) fail("a report without a message");
                                  if (reportThrows) throw VQAPIException(message);
                                },
                                [] { return false; }};
  SettingsLoadOutcome outcome;
  try {
    outcome = loadSettingsDocument(*w.session, document, devices, "settings.xml", hooks);
  } catch (const VQException& e) {
    if (std::string(e.what()).empty()) fail("a refusal without a message");
    // The description shows a throw location after the message; the message may quote the
    // file's own text, line feeds included.
    const std::string description = describeException(e);
    if (description != "Exception: " + e.message()) fail("a refusal that shows where it was thrown:", description);
    const std::vector<std::string> sets = setCalls(w.fake->calls);
    if (!sets.empty()) fail("a failed load set", sets.front() + " before: " + e.what());
    return;
  } catch (const std::exception& e) {
    fail("an error that is no VQException:", e.what());
  }
  if (reportThrows && reports != 0) fail("a load that went on after a report that threw");
  if (outcome.missing.size() != static_cast<std::size_t>(reports)) fail("a missing entry not reported");
  if (outcome.loaded.size() + outcome.missing.size() != devices.size()) {
    fail("a listed instrument neither loaded nor reported");
  }
  for (const std::string& call : setCalls(w.fake->calls)) {
    if (!w.listed.contains(pathOf(call))) fail("a set of a node the server did not list:", call);
    if (!contains(outcome.loaded, deviceOf(call))) fail("a set on an instrument not loaded:", call);
  }
  if (!outcome.loaded.empty() && (w.fake->calls.empty() || w.fake->calls.back() != "sync")) {
    fail("a load that does not end with a sync");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  pt::ptree document;
  try {
    document = readXml(orvane::fuzz::inputFile(data, size), pt::xml_parser::trim_whitespace);
  } catch (const pt::xml_parser_error&) {
    return 0;
  }
  for (const bool reportThrows : {true, false}) {
    load(w, document, kDevices, reportThrows);
    load(w, document, {kDevices.front()}, reportThrows);
  }
  return 0;
}
