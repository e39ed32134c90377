#include "modules/factory/core_module_factory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/exceptions.hpp"
#include "foundation/naming_mode.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/module_vocabulary_binding.hpp"
#include "modules/framework/core_module.hpp"
#include "modules/framework/module_param.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

using orvane::testing::TempDirectory;

namespace orvane {
namespace {

using orvane::testing::thrownMessage;

const std::pair<const char*, int> kNames[] = {
    {"sweep", 0},          {"zoomFFT", 1},         {"trigger", 2},
    {"record", 2},         {"pllAdvisor", 3},      {"pidAdvisor", 4},
    {"deviceSettings", 5}, {"precompensationAdvisor", 6}, {"saveEngine", 7},
    {"awgModule", 8},      {"impedanceModule", 9}, {"multiDeviceSyncModule", 10},
    {"scopeModule", 11},   {"dataAcquisitionModule", 12}, {"quantumAnalyzerModule", 13}};

TEST(ModuleTypeFromName, FifteenNamesMatchedExactly) {
  for (const auto& [name, type] : kNames) EXPECT_EQ(moduleTypeFromName(name, namingMode), type) << name;
  for (const char* name : {"Trigger", "saveengine", "", "sweep ", "quantumAnalyzer"}) {
    EXPECT_EQ(thrownMessage<VQException>([&] { moduleTypeFromName(name, 0); }),
              std::string("Unknown module type requested (") + name + ").");
  }
}

TEST(ModuleTypeFromName, NamingModeOneRefusesTheRecorderAlias) {
  EXPECT_EQ(moduleTypeFromName("record", 1), MODULE_TYPE_RECORDER);
  EXPECT_EQ(thrownMessage<VQException>([] { moduleTypeFromName("trigger", 1); }), "Unknown module type requested (trigger).");
  EXPECT_EQ(moduleTypeFromName("sweep", 1), MODULE_TYPE_SWEEP);
}

TEST(CreateModule, NumbersOutsideTheTableAreRefusedAndEveryKindInItIsMadeAndStarted) {
  threading::ExceptionCarrier carrier(8);
  ClientSession session("127.0.0.1", 1, VQ_API_LEVEL6);
  EXPECT_EQ(thrownMessage<VQException>([&] { createModule(static_cast<ModuleType>(14), carrier, session, "", ""); }),
            "Unknown module type requested (14).");
  EXPECT_EQ(thrownMessage<VQException>([&] { createModule(static_cast<ModuleType>(-1), carrier, session, "", ""); }),
            "Unknown module type requested (4294967295).");
  // Every kind of the table is part of the program: its number makes a running module of that
  // kind. The impedance module asks the server about its devices when it is made, so the
  // modules are made on a session to one, connected: a module whose loop polls a session with
  // no connection fails and stops in its first step, and would read as running only when the
  // check came before that step.
  test::SimServerProcess server;
  ClientSession connected("127.0.0.1", server.port(), VQ_API_LEVEL6);
  connected.connect();
  TempDirectory directory;
  for (const auto& [name, number] : kNames) {
    if (std::string_view(name) == "record") continue;  // the recorder, named "trigger"
    SCOPED_TRACE(name);
    const auto module =
        createModule(static_cast<ModuleType>(number), carrier, connected, directory.path().string(), "");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->isRunning());
    EXPECT_EQ(module->name(), name);
    module->stop();
  }
}

TEST(CreateModule, DeviceSettingsIsMadeAndStarted) {
  threading::ExceptionCarrier carrier(8);
  ClientSession session("127.0.0.1", 1, VQ_API_LEVEL6);
  const auto module = createModule(MODULE_TYPE_DEVICE_SETTINGS, carrier, session, "", "");
  EXPECT_EQ(module->getString("deviceSettings/filename"), "settings");
  EXPECT_EQ(module->getInt("deviceSettings/throwonerror"), 1);
  EXPECT_TRUE(module->finished());
  module->stop();
}

TEST(CreateModule, SaveKeywordsResolveThroughTheModulesOwnPath) {
  threading::ExceptionCarrier carrier(8);
  ClientSession session("127.0.0.1", 1, VQ_API_LEVEL6);
  const auto module = createModule(MODULE_TYPE_SWEEP, carrier, session, "", "");
  module->set("sweep/save/fileformat", std::string("csv"));
  EXPECT_EQ(module->getInt("save/fileformat"), 1);
  module->set("save/fileformat", std::string("hdf5"));
  EXPECT_EQ(module->getInt("sweep/save/fileformat"), 4);
  module->set("sweep/xmapping", std::string("logarithmic"));
  EXPECT_EQ(module->getInt("xmapping"), 1);
  module->stop();
}

TEST(CreateModule, KindTenIsTheRunningSynchronisationModuleWithItsParameters) {
  threading::ExceptionCarrier carrier(8);
  ClientSession session("127.0.0.1", 1, VQ_API_LEVEL6);
  const std::shared_ptr<CoreModule> module = createModule(static_cast<ModuleType>(10), carrier, session,
                                                          std::filesystem::temp_directory_path().string(), "");
  EXPECT_TRUE(module->isRunning());
  EXPECT_EQ(module->getInt("group"), -1);
  EXPECT_EQ(module->getString("devices"), "");
  EXPECT_EQ(module->getInt("status"), 0);
  EXPECT_EQ(module->getString("message"), "");
  for (const char* name : {"start", "recover", "phasesync"}) EXPECT_EQ(module->getInt(name), 0) << name;
  // The ranges clamp; status and message are the module's to write.
  module->set("start", std::int64_t{5});
  EXPECT_EQ(module->getInt("start"), 1);
  module->set("group", std::int64_t{-7});
  EXPECT_EQ(module->getInt("group"), -1);
  EXPECT_THROW(module->set("status", std::int64_t{2}), std::exception);
  module->stop();
}

TEST(CreateModule, MakesThePidAdvisor) {
  threading::ExceptionCarrier carrier(8);
  ClientSession session("127.0.0.1", 1, VQ_API_LEVEL6);
  TempDirectory directory;
  const auto module = createModule(MODULE_TYPE_PID_ADVISOR, carrier, session, directory.path().string(), "");
  EXPECT_EQ(module->getInt("pidAdvisor/pid/mode"), 3);
  EXPECT_EQ(module->getString("pidAdvisor/pid/type"), "pid");
  EXPECT_EQ(module->getDouble("pidAdvisor/pid/rate"), 14060000.0);
  module->stop();
}

TEST(ModuleVocabularyBinding, ListsAModulesParametersFromTheDocument) {
  ModuleParamMap map;
  std::mutex lock;
  ModuleParamFactory factory(map, lock);
  declare<std::int64_t>(factory, "save/fileformat");
  declare<std::int64_t>(factory, "historylength", byDefault(10), readOnly);
  declare<double>(factory, "rotation");
  const auto vocabulary = makeModuleParamVocabulary("quantumAnalyzerModule", map);

  EXPECT_EQ(vocabulary->listNodes("quantumAnalyzerModule/*", 1),
            (std::vector<std::string>{"quantumAnalyzerModule/historylength", "quantumAnalyzerModule/rotation",
                                      "quantumAnalyzerModule/save/fileformat"}));
  EXPECT_EQ(vocabulary->resolveKeywordValue("save/fileformat", "hdf5"), 4);
  EXPECT_EQ(vocabulary->resolveKeywordValue("save/fileformat", "xls"), std::nullopt);
  const std::string json = vocabulary->listNodesJSON("historylength", 0);
  EXPECT_NE(json.find(R"("Description": "Maximum number of entries stored in the measurement history.")"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("Properties": "Read")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"x("Type": "Integer (64 bit)")x"), std::string::npos) << json;
}

}  // namespace
}  // namespace orvane
