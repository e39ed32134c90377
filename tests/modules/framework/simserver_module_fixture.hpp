#pragma once

// A module against the simserver program over real sockets: the fixture of the modules'
// end-to-end tests.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/testing/temp_directory.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "session/client_session.hpp"
#include "simserver_fixture.hpp"

using orvane::testing::ScopedEnvironment;
using orvane::testing::TempDirectory;

namespace orvane::test {

// A simserver (shared by the suite unless asked otherwise, see SimServerTest), a connected
// session for the module and one for the test itself, a folder for the module's files, and the
// module. The module is stopped, its threads joined, before the sessions it uses go.
template <class Module = CoreModule>
class SimServerModuleTest : public SimServerTest {
 protected:
  explicit SimServerModuleTest(const std::string& scenarioJson = {}, ServerScope scope = ServerScope::suite)
      : SimServerTest(scenarioJson, scope) {
    session_.connect();
    observer_.connect();
  }

  ~SimServerModuleTest() override {
    if (module_) module_->stop();
  }

  // Makes module_ of `type` by the module factory on session_, started, with its files below
  // directory_; `extraPath` is joined to its save folders.
  Module& makeModule(ModuleType type, const std::string& extraPath = "") {
    module_ = createModule(type, carrier_, session_, directory_.path().string(), extraPath);
    return *module_;
  }

  // The server's records of requests, read through the test's own session.
  nlohmann::json sets() { return recordedSets(observer_); }
  // The nodes of those sets, in order.
  std::vector<std::string> setPaths() {
    std::vector<std::string> paths;
    for (const auto& entry : sets()) {
      if (entry.contains("path")) paths.push_back(entry["path"]);
    }
    return paths;
  }
  int count(const std::string& path, const std::string& kind) { return recordedRequests(observer_, path, kind); }

  TempDirectory directory_;
  threading::ExceptionCarrier carrier_{8};
  // The module's session.
  ClientSession session_{"127.0.0.1", port(), VQ_API_LEVEL6};
  // The test's own session: steers the server and reads its records and nodes.
  ClientSession observer_{"127.0.0.1", port(), VQ_API_LEVEL6};
  std::shared_ptr<Module> module_;
};

}  // namespace orvane::test
