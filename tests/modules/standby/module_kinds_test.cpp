// The modules of kinds 0 (sweep), 1 (zoomFFT), 2 (trigger, record) and 11 (scopeModule) as
// the factory makes them: names, parameters, listings and the refusal to measure.

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/naming_mode.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "session/client_session.hpp"

using orvane::testing::TempDirectory;

namespace orvane {
namespace {

using namespace std::chrono_literals;
using orvane::testing::thrownMessage;

// Threads of this process.
std::size_t threadCount() {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

class ModuleKinds : public ::testing::Test {
 protected:
  std::shared_ptr<CoreModule> make(const std::string& name) {
    return createModule(moduleTypeFromName(name, namingMode), carrier_, session_, directory_.path().string(), "");
  }

  // The module's own parameters: the listing without the save parameters every saving
  // module adds.
  static std::size_t ownParameterCount(CoreModule& module, const std::string& root) {
    std::size_t count = 0;
    for (const std::string& path : module.listNodes(root + "/*", 1)) {
      if (path.rfind(root + "/save/", 0) != 0) ++count;
    }
    return count;
  }

  ::TempDirectory directory_;
  threading::ExceptionCarrier carrier_{8};
  // Never connected: none of these modules talks to a server before it measures.
  ClientSession session_{"127.0.0.1", 1, VQ_API_LEVEL6};
};

TEST_F(ModuleKinds, EveryNameMakesItsModuleWithTheParametersOfItsVocabulary) {
  struct Case {
    const char* name;
    const char* root;
    std::size_t parameters;
    const char* saveFileName;
  };
  const Case cases[] = {
      {"sweep", "sweep", 28, "sweep"},
      {"zoomFFT", "zoomFFT", 10, "zoomFFT"},
      {"trigger", "trigger", 36, "trigger"},
      {"record", "trigger", 36, "trigger"},
      {"scopeModule", "scopeModule", 13, "scopeModule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto module = make(c.name);
    EXPECT_EQ(module->name(), c.root);
    EXPECT_EQ(ownParameterCount(*module, c.root), c.parameters);
    // And the seven save parameters every saving module has.
    EXPECT_EQ(module->listNodes(std::string(c.root) + "/*", 1).size(), c.parameters + 7);
    EXPECT_EQ(module->getString(std::string(c.root) + "/save/filename"), c.saveFileName);
    EXPECT_EQ(module->getInt(std::string(c.root) + "/save/save"), 0);
    EXPECT_TRUE(module->finished());
    EXPECT_EQ(module->progress(), 0.0);
    module->stop();
  }
}

TEST_F(ModuleKinds, TheRecorderStartsWithTheFactorysBufferSizeAndFlags) {
  const auto recorder = make("record");
  // The factory passes 0.0, which becomes the smallest buffer of one second, and flags 1.
  EXPECT_EQ(recorder->getDouble("trigger/buffersize"), 1.0);
  EXPECT_EQ(recorder->getInt("trigger/flags"), 1);
  recorder->set("trigger/buffersize", 2.5);
  recorder->set("trigger/0/level", 0.25);
  recorder->set("trigger/0/type", std::int64_t{3});
  recorder->set("trigger/0/triggernode", std::string("/dev8001/demods/0/sample.r"));
  EXPECT_EQ(recorder->getDouble("trigger/buffersize"), 2.5);
  EXPECT_EQ(recorder->getDouble("trigger/0/level"), 0.25);
  EXPECT_EQ(recorder->getInt("trigger/0/type"), 3);
  EXPECT_EQ(recorder->getString("trigger/0/triggernode"), "/dev8001/demods/0/sample.r");
  EXPECT_EQ(recorder->getDouble("trigger/0/holdoff/time"), 0.2);
  EXPECT_EQ(recorder->getInt("trigger/0/grid/cols"), 512);
  recorder->stop();

  for (const auto& [given, kept] : {std::pair{0.5, 1.0}, {std::nan(""), 1.0}, {3.0, 3.0}}) {
    const auto made = makeRecorderModule(carrier_, session_, given, 7, directory_.path().string(), "");
    made->start();
    EXPECT_EQ(made->getDouble("trigger/buffersize"), kept) << given;
    EXPECT_EQ(made->getInt("trigger/flags"), 7);
    made->stop();
  }
}

TEST_F(ModuleKinds, ModulesThatDoNotMeasureRefuseToExecute) {
  for (const char* name : {"zoomFFT", "scopeModule"}) {
    const auto module = make(name);
    EXPECT_EQ(thrownMessage<std::exception>([&] { module->execute(); }),
              "The " + std::string(name) + " module is not available in this build.");
    EXPECT_TRUE(module->finished());
    module->stop();
  }

  const auto recorder = make("trigger");
  struct Case {
    const char* triggerNode;
    const char* path;
    const char* device;
    const char* message;
  };
  const Case cases[] = {
      {"demods/0/sample.r", "", "", "The parameter 'trigger/0/triggernode' must be an absolute path."},
      {".r", "", "dev8001", "The parameter 'trigger/0/triggernode' must be an absolute path."},
      {"", "demods/0/sample", "",
       "Device has not been set. The parameter 'trigger/device' must be set to a device ID in order for the "
       "recorder module to work."},
      {"", "", "", "Device has not been set. The parameter 'trigger/device' must be set to a device ID in order "
                   "for the recorder module to work."},
      {"/dev8001/demods/0/sample.r", "", "", "The trigger module is not available in this build."},
      {"", "demods/0/sample", "dev8001", "The trigger module is not available in this build."},
      {"", "/dev8001/demods/0/sample", "", "The trigger module is not available in this build."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    recorder->set("trigger/0/triggernode", std::string(c.triggerNode));
    recorder->set("trigger/0/path", std::string(c.path));
    recorder->set("trigger/device", std::string(c.device));
    EXPECT_EQ(thrownMessage<std::exception>([&] { recorder->execute(); }), c.message);
    EXPECT_TRUE(recorder->finished());
  }
  recorder->stop();
}

TEST_F(ModuleKinds, MadeAndDestroyedAHundredTimesLeavesNoThread) {
  const std::size_t before = threadCount();
  for (int round = 0; round < 100; ++round) {
    for (const char* name : {"sweep", "zoomFFT", "trigger", "scopeModule"}) {
      auto module = make(name);
      module->stop();
    }
  }
  // Destroyed on their own threads at the latest when those end; give them a moment.
  testing::eventually([&] { return threadCount() <= before; }, 10s);
  EXPECT_EQ(threadCount(), before);
}

}  // namespace
}  // namespace orvane
