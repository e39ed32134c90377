// Every kind of module the factory makes, released by its owner without a stop while its worker
// is busy, after which the owner frees the session and the exception carrier it lent the
// module: the release must have ended the worker, so nothing of the module touches them again.
// Run under AddressSanitizer, a worker that outlives the release shows as a use after free.

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "foundation/testing/eventually.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "session/client_session.hpp"
#include "simserver_fixture.hpp"

using orvane::testing::TempDirectory;

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = "dev8005";
constexpr const char* kStream = "/dev8005/demods/0/sample";

// An instrument with its profile's nodes, AWG cores and a fast demodulator stream, so that a
// module subscribed to it reads its session without pause, and one with an impedance input.
constexpr const char* kScenario = R"({"devices": [
    {"id": "dev8005", "type": "KORAX8", "options": [], "awg": {"fifoplay": true},
     "nodes": {"/system/properties/maxdemodrate": 14000000.0,
               "/demods/0/sample": {"type": "demod", "rate": 20000, "shape": "square", "signalfrequency": 20,
                                    "amplitude": 1.0},
               "/demods/0/rate": 20000.0, "/demods/0/timeconstant": 0.001, "/demods/0/order": 3}},
    {"id": "dev2005", "type": "KEX", "options": [], "profile": false,
     "nodes": {"/system/properties/maxfreq": 5e6, "/imps/0/mode": 0, "/imps/0/voltage/inputselect": 0,
               "/imps/0/current/inputselect": 0}}]})";

// Whether a thread of this process carries `name` (as the system keeps it, cut to 15 bytes).
bool threadNamed(const std::string& name) {
  const std::string wanted = name.substr(0, 15);
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName == wanted) found = true;
  }
  ::closedir(tasks);
  return found;
}

// One kind: its type name and what puts its worker to work (settings, subscriptions and the
// execute of the kinds that measure on these instruments), given the folder for its files.
struct Kind {
  const char* name;
  std::function<void(CoreModule&, const std::string&)> work;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

void subscribeStream(CoreModule& module, const std::string&) { module.subscribe(kStream); }

const Kind kKinds[] = {
    {"sweep",
     [](CoreModule& m, const std::string&) {
       m.set("sweep/device", std::string(kDevice));
       m.set("sweep/gridnode", std::string("oscs/0/freq"));
       m.set("sweep/start", 1000.0);
       m.set("sweep/stop", 2000.0);
       m.set("sweep/samplecount", std::int64_t{100000});
       m.set("sweep/settling/time", 0.0);
       subscribeStream(m, {});
       m.execute();
     }},
    {"zoomFFT", subscribeStream},
    {"trigger", subscribeStream},
    {"pllAdvisor", [](CoreModule& m, const std::string&) { m.execute(); }},
    {"pidAdvisor",
     [](CoreModule& m, const std::string&) {
       m.set("pidAdvisor/device", std::string(kDevice));
       m.set("pidAdvisor/index", std::int64_t{0});
       m.execute();
     }},
    {"deviceSettings",
     [](CoreModule& m, const std::string& directory) {
       m.set("deviceSettings/path", directory);
       m.set("deviceSettings/device", std::string(kDevice));
       m.set("deviceSettings/command", std::string("save"));
       m.execute();
     }},
    {"precompensationAdvisor", [](CoreModule& m, const std::string&) { m.execute(); }},
    {"saveEngine", [](CoreModule& m, const std::string&) { m.execute(); }},
    {"awgModule",
     [](CoreModule& m, const std::string&) {
       m.set("index", std::int64_t{0});
       m.set("device", std::string(kDevice));
       m.execute();
     }},
    {"impedanceModule", [](CoreModule& m, const std::string&) { m.set("device", std::string("dev2005")); }},
    {"multiDeviceSyncModule", [](CoreModule&, const std::string&) {}},
    {"scopeModule", subscribeStream},
    {"dataAcquisitionModule",
     [](CoreModule& m, const std::string&) {
       m.set("device", std::string(kDevice));
       m.subscribe(std::string(kStream) + ".x");
       m.set("triggernode", std::string(kStream) + ".x");
       m.execute();
     }},
    {"quantumAnalyzerModule",
     [](CoreModule& m, const std::string&) {
       subscribeStream(m, {});
       m.execute();
     }},
};

class ModuleRelease : public SimServerTest, public ::testing::WithParamInterface<Kind> {
 protected:
  ModuleRelease() : SimServerTest(kScenario) {}

  TempDirectory directory_;
};

TEST_P(ModuleRelease, TheLastOwnerLetsGoWithoutAStopAndThenFreesWhatTheModuleBorrowed) {
  const Kind& kind = GetParam();
  auto session = std::make_unique<ClientSession>("127.0.0.1", port(), VQ_API_LEVEL6);
  session->connect();
  auto carrier = std::make_unique<threading::ExceptionCarrier>(8);
  std::shared_ptr<CoreModule> module =
      createModule(moduleTypeFromName(kind.name, 0), *carrier, *session, directory_.path().string(), "");
  const std::string threadName = module->name();
  kind.work(*module, directory_.path().string());
  // A get waits for the worker to apply the sets: it has taken steps by now.
  module->get("*");
  const std::weak_ptr<threading::Runnable> itself = module->weak_from_this();

  module.reset();
  // The module is gone with its last owner's pointer, its worker ended with it.
  EXPECT_TRUE(itself.expired());
  session.reset();
  carrier.reset();
  // A worker that outlived the release would read the freed session until its step ends.
  EXPECT_TRUE(testing::eventually([&] { return !threadNamed(threadName); }, 30s));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ModuleRelease, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace orvane::test
