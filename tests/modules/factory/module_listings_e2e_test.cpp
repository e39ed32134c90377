// Every module's parameters as callers list them (`listNodes`, `listNodesJSON`) and as the
// module declared them (class, flags, range, binding and value right after construction),
// against the checked-in listings in tests/modules/factory/listings. Any change to a
// declaration, however small, shows here as a difference. A run with
// ORVANE_MODULE_LISTINGS_OUT set to a folder writes the listings it made there.
//
// The modules are made by their makers and never started, so no worker moves a value between
// construction and the listing. The impedance module connects a session of its own while it is
// made, hence the simulated server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "files/save_file_base.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/factory/module_vocabulary_binding.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/module_param.hpp"
#include "modules/vocabulary/module_param_vocabulary.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

using orvane::testing::TempDirectory;

namespace orvane {
namespace {

using Maker = std::function<std::shared_ptr<CoreModule>(threading::ExceptionCarrier&, ClientSession&,
                                                        const std::string&)>;

// One maker for every kind the factory makes, named by its type name.
Maker plain(ModuleMakerResult (*maker)(threading::ExceptionCarrier&, ClientSession&, const std::string&,
                                       const std::string&)) {
  return [maker](threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& base) {
    return maker(carrier, session, base, "");
  };
}

const std::vector<std::pair<std::string, Maker>>& modules() {
  static const std::vector<std::pair<std::string, Maker>> table = {
      {"sweep", plain(makeSweeper)},
      {"zoomFFT", plain(makeZoomFFTModule)},
      // As the factory makes it: no buffer size (the least, 1 s) and flag 1.
      {"record",
       [](threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& base) {
         return makeRecorderModule(carrier, session, 0.0, 1, base, "");
       }},
      {"pllAdvisor", plain(makePllAdvisor)},
      {"pidAdvisor", plain(makePidAdvisor)},
      {"deviceSettings", plain(makeDeviceSettingsSave)},
      {"precompensationAdvisor", plain(makePrecompAdvisor)},
      {"saveEngine", plain(makeSaveEngine)},
      {"awgModule", plain(makeAwgModule)},
      {"impedanceModule", plain(makeImpedanceModule)},
      {"multiDeviceSyncModule", plain(makeMultiDeviceSyncModule)},
      {"scopeModule", plain(makeScopeModule)},
      {"dataAcquisitionModule", plain(makeDataAcquisitionModule)},
      {"quantumAnalyzerModule", plain(makeQuantumAnalyzerModule)},
  };
  return table;
}

// The module base keeps its parameter map for its subclasses; a pointer to the member, named
// through a subclass, reads it on any module.
struct ParamMapOf : BasicCoreModule {
  static const ModuleParamMap& in(BasicCoreModule& module) { return module.*(&ParamMapOf::params); }
};

std::string flagNames(std::int32_t flags) {
  static const std::pair<std::int32_t, const char*> names[] = {{ModuleParam::kSettable, "settable"},
                                                               {ModuleParam::kReadOnly, "read-only"},
                                                               {ModuleParam::kDeprecated, "deprecated"},
                                                               {ModuleParam::kNamesFile, "names-file"}};
  std::string text;
  for (const auto& [bit, name] : names) {
    if ((flags & bit) == 0) continue;
    if (!text.empty()) text += "|";
    text += name;
    flags &= ~bit;
  }
  if (flags != 0) text += (text.empty() ? "" : "|") + std::to_string(flags);
  return text.empty() ? "none" : text;
}

template <class T>
std::string rangeText(const ModuleParamRange<T>& range) {
  const ModuleParamRange<T> open;
  std::string text = range.min == open.min && range.max == open.max
                         ? std::string("open")
                         : fmt::format("[{}, {}]", range.min, range.max);
  if (range.belowMessage != nullptr) text += fmt::format(" below=\"{}\"", range.belowMessage);
  if (range.aboveMessage != nullptr) text += fmt::format(" above=\"{}\"", range.aboveMessage);
  return text;
}

// Folders that differ from machine to machine, each with the name it is listed under.
struct Folders {
  std::vector<std::pair<std::string, std::string>> names;

  std::string neutral(std::string text) const {
    for (const auto& [folder, name] : names) {
      for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + name.size())) {
        text.replace(at, folder.size(), name);
      }
    }
    return text;
  }
};

// One line a parameter: key, type, flags, range, binding and value.
std::string describe(const std::string& key, ModuleParam& param, const Folders& folders) {
  std::string line = key + " " + param.typeName() + " flags=" + flagNames(param.flags());
  if (auto* number = dynamic_cast<ModuleParamDouble*>(&param)) {
    line += " range=" + rangeText(number->range());
    if (number->acceptsNaN()) line += " accepts-nan";
    line += fmt::format(" value={}", number->get());
  } else if (auto* integer = dynamic_cast<ModuleParamInt*>(&param)) {
    line += " range=" + rangeText(integer->range());
    line += fmt::format(" value={}", integer->get());
  } else if (auto* text = dynamic_cast<ModuleParamString*>(&param)) {
    line += " value=\"" + folders.neutral(text->get()) + "\"";
  } else if (auto* vector = dynamic_cast<ModuleParamVector<double>*>(&param)) {
    line += fmt::format(" value=[{}]", fmt::join(vector->get(), ", "));
  }
  return line + (param.isBound() ? " bound" : " own-value");
}

std::string listing(CoreModule& module, const Folders& folders) {
  std::ostringstream out;
  out << "== listNodes " << module.name() << "/* recursive\n";
  for (const std::string& path : module.listNodes(module.name() + "/*", kListRecursive)) out << path << "\n";
  out << "== listNodesJSON " << module.name() << "/* recursive\n";
  out << module.listNodesJSON(module.name() + "/*", kListRecursive);
  out << "== parameters\n";
  auto& base = dynamic_cast<BasicCoreModule&>(module);
  for (const auto& [key, param] : ParamMapOf::in(base)) out << describe(key, *param, folders) << "\n";
  return out.str();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line where the two texts part, with its number, or empty when they are equal.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::istringstream left(expected), right(actual);
  std::string a, b;
  for (int number = 1;; ++number) {
    const bool hasA = static_cast<bool>(std::getline(left, a));
    const bool hasB = static_cast<bool>(std::getline(right, b));
    if (!hasA && !hasB) return expected == actual ? "" : "(the texts differ in their last line break)";
    if (hasA != hasB || a != b) {
      return fmt::format("line {}:\n  expected: {}\n  actual:   {}", number, hasA ? a : "(end)", hasB ? b : "(end)");
    }
  }
}

class ModuleListings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // What module creation does before the first module: the makers alone leave it out.
    installModuleParamVocabulary();
    server_ = std::make_unique<test::SimServerProcess>();
  }
  static void TearDownTestSuite() { server_.reset(); }

  static std::unique_ptr<test::SimServerProcess> server_;
};

std::unique_ptr<test::SimServerProcess> ModuleListings::server_;

TEST_F(ModuleListings, EveryModuleListsAndDeclaresItsParametersAsCheckedIn) {
  ClientSession session("127.0.0.1", server_->port(), VQ_API_LEVEL6);
  session.connect();
  threading::ExceptionCarrier carrier(8);
  TempDirectory base;
  const Folders folders{{{base.path().string(), "<base>"}, {webServerFolder(), "<webserver>"}}};
  const char* out = std::getenv("ORVANE_MODULE_LISTINGS_OUT");

  for (const auto& [typeName, make] : modules()) {
    SCOPED_TRACE(typeName);
    const std::shared_ptr<CoreModule> module = make(carrier, session, base.path().string());
    const std::string actual = listing(*module, folders);
    module->stop();
    if (out != nullptr) std::ofstream(std::filesystem::path(out) / (typeName + ".txt"), std::ios::binary) << actual;
    const std::filesystem::path file = std::filesystem::path(ORVANE_MODULE_LISTINGS) / (typeName + ".txt");
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const std::string difference = firstDifference(readFile(file), actual);
    EXPECT_TRUE(difference.empty()) << file.filename() << " " << difference;
  }
}

}  // namespace
}  // namespace orvane
