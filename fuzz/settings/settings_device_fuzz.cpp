// A user's settings file applied to an instrument, as the device-settings module loads it: read as
// XML, the instrument's entry found, then every setting the server lists set from it. Any file must
// be applied or refused with a clear error (the reader's own or VQException, in the system's own
// words: no source location), never crash; a file whose entry the load refuses as a whole sets
// nothing on the instrument, not even the switched-off automatic nodes; and a load sets only nodes
// the server listed.
//
// The instrument is an in-process fake connection that takes every set: a refusal here can only
// be the refusal of the file.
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
#include "foundation/xml_document.hpp"
#include "session/client_session.hpp"
#include "settings/settings_device.hpp"
#include "settings/settings_load.hpp"

#include "../input_file.hpp"

namespace {

namespace pt = boost::property_tree;
using namespace orvane;

const std::string kDevice = "dev1";

// The settings the instrument lists, in the server's order: automatic nodes (the PID option is
// installed), an external reference's enable before its selection, a vector, a complex value, a
// text node, plain numbers and one that no file is likely to hold.
const std::vector<std::string> kListed = {
    "/DEV1/EXTREFS/0/ENABLE", "/DEV1/EXTREFS/0/DEMODSELECT", "/DEV1/SIGOUTS/0/AUTORANGE",
    "/DEV1/PIDS/0/ENABLE",    "/DEV1/AWGS/0/WAVE",           "/DEV1/IMPS/0/Z",
    "/DEV1/SYSTEM/NAME",      "/DEV1/OSCS/0/FREQ",           "/DEV1/DEMODS/1/RATE",
    "/DEV1/MISSING",
};

struct World {
  World() {
    logging::setLogLevel(logging::fatal);
    auto connection = std::make_unique<test::FakeConnection>();
    fake = connection.get();
    fake->strings["/dev1/features/options"] = "PID";
    fake->listings["/dev1"] = kListed;
    fake->jsonListings["/dev1"] = R"({"/DEV1/SYSTEM/NAME": {"Node": "/DEV1/SYSTEM/NAME", "Type": "String"}})";
    session = std::make_unique<ClientSession>("localhost", 8004, std::move(connection), VQ_API_LEVEL6);
    session->connect();
    for (const std::string& path : kListed) {
      std::string lower = path;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      listed.insert(lower);
    }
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

// The sets the instrument received, each with its path.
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

// The entry a load of this one instrument takes, as the device-settings module finds it: below
// "settings" the first of the instrument's type, in the older layout the one at the top.
const pt::ptree* entryFor(const pt::ptree& document) {
  if (document.find("settings") != document.not_found()) {
    return findDeviceSettings(document, "deviceSettings", "deviceType", "KORAX8");
  }
  const auto entry = document.find("deviceSettings");
  return entry != document.not_found() ? &entry->second : nullptr;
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
  const pt::ptree* entry = entryFor(document);
  if (entry == nullptr) return 0;

  w.fake->calls.clear();
  try {
    loadDeviceSettings(*w.session, *entry, kDevice);
  } catch (const VQException& e) {
    if (std::string(e.what()).empty()) fail("a refusal without a message");
    const std::string description = describeException(e);
    if (description.find('\n') != std::string::npos) fail("a refusal that shows where it was thrown:", description);
    const std::vector<std::string> sets = setCalls(w.fake->calls);
    if (!sets.empty()) fail("a refused file set", sets.front() + " before: " + e.what());
    return 0;
  } catch (const std::exception& e) {
    fail("an error that is no VQException:", e.what());
  }
  for (const std::string& call : setCalls(w.fake->calls)) {
    if (!w.listed.contains(pathOf(call))) fail("a set of a node the server did not list:", call);
  }
  if (w.fake->calls.empty() || w.fake->calls.back() != "sync") fail("a load that does not end with a sync");
  return 0;
}
