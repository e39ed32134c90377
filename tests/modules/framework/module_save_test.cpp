// Saving module results: the save parameters, whole saves through save/save in every file
// format, numbering, chunk saves and their modes, and how failures reach the caller.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../../files/files_test_support.hpp"
#include "module_fixture.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "saving_module.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using orvane::testing::makeNode;

// A demodulator node with `chunks` chunks of three samples, the chunks created at 1, 2, ...
std::shared_ptr<VqNode> demodNode(const std::string& path, int chunks = 1) {
  std::vector<std::vector<CoreDemodSample>> data(static_cast<std::size_t>(chunks));
  std::uint64_t timestamp = 1000;
  for (auto& samples : data) {
    samples.resize(3);
    for (auto& sample : samples) {
      sample.timestamp = timestamp++;
      sample.x = static_cast<double>(timestamp) * 0.5;
      sample.y = -1.0;
    }
  }
  auto node = makeNode<CoreDemodSample>(path, std::move(data), true);
  std::uint64_t created = 1;
  for (auto& chunk : node->chunks()) chunk->header->createdTimestamp = created++;
  return node;
}

CoreNodeTree demodResults() {
  CoreNodeTree tree;
  tree["/dev8001/demods/0/sample"] = demodNode("/dev8001/demods/0/sample");
  return tree;
}

class ModuleSaveTest : public ModuleTest {
 protected:
  std::shared_ptr<SavingModule> startSavingModule(const std::string& extra = "") {
    auto module = std::make_shared<SavingModule>(carrier, *session, directory.path().string(), extra);
    module->start();
    savingModules_.push_back(module);
    return module;
  }

  ~ModuleSaveTest() override {
    for (const auto& module : savingModules_) module->stop();
  }

  // Sets save/save and waits until it reads 0 again; false when it did not within 10 s.
  // A failure of the save reaches the first read that collects it.
  static bool saveAndWait(SavingModule& module) {
    module.set("/savingModule/save/save", std::int64_t{1});
    return waitUntilSaved(module);
  }

  static bool waitUntilSaved(SavingModule& module) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (module.getInt("/savingModule/save/save") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::vector<std::shared_ptr<SavingModule>> savingModules_;
};

TEST_F(ModuleSaveTest, DeclaresTheSaveParametersWithTheirDefaults) {
  auto module = startSavingModule();
  EXPECT_EQ(module->getInt("/savingModule/save/fileformat"), 0);
  EXPECT_EQ(module->getString("/savingModule/save/directory"), directory.path().string());
  EXPECT_EQ(module->getString("/savingModule/save/filename"), "savingModule");
  EXPECT_EQ(module->getString("/savingModule/save/csvseparator"), ";");
  EXPECT_EQ(module->getString("/savingModule/save/csvlocale"), "C");
  EXPECT_EQ(module->getInt("/savingModule/save/save"), 0);
  EXPECT_EQ(module->getInt("/savingModule/save/saveonread"), 0);
}

struct FormatCase {
  std::int64_t format;
  const char* file;  // the first file of the save, within its numbered folder
};

class WholeSave : public ModuleSaveTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WholeSave, WritesTheNumberedFolderOfTheName) {
  auto module = startSavingModule("extra");
  module->setResults(demodResults());
  module->set("/savingModule/save/fileformat", GetParam().format);
  ASSERT_TRUE(saveAndWait(*module));
  const fs::path folder = directory.path() / "extra" / "savingModule_000";
  EXPECT_TRUE(fs::is_regular_file(folder / GetParam().file)) << ::testing::PrintToString(orvane::testing::fileNames(folder));
  // The results themselves stay with the module.
  EXPECT_TRUE(module->saving.isIdle());
}

INSTANTIATE_TEST_SUITE_P(Formats, WholeSave,
                         ::testing::Values(FormatCase{0, "savingModule_00000.mat"},
                                           FormatCase{1, "dev8001_demods_0_sample_00000.csv"},
                                           FormatCase{4, "savingModule_00000.h5"}));

}  // namespace
}  // namespace orvane::test
