// Saving module results: the save parameters, whole saves through save/save in every file
// format, numbering, chunk saves and their modes, and how failures reach the caller.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <fstream>
#include <future>
#include <thread>

#include "../../files/files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/log_pause.hpp"
#include "modules/framework/result_copy.hpp"
#include "modules/framework/save_background.hpp"
#include "modules/framework/save_interface.hpp"
#include "module_fixture.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "saving_module.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using orvane::testing::eventually;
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
    return module.waitUntilSaved();
  }

  // Waits until every queued job is written; false when that did not happen within 10 s.
  static bool waitUntilWritten(SavingModule& module) {
    return eventually([&] { return module.saving.pendingCount() == 0; }, std::chrono::seconds(10));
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

TEST_F(ModuleSaveTest, WithoutABaseDirectorySavesBelowTheUserDataFolder) {
  ScopedEnvironment documents{"XDG_DOCUMENTS_DIR", directory.path().string()};
  auto module = std::make_shared<SavingModule>(carrier, *session, "");
  module->start();
  const fs::path webServer = directory.path() / "Orvane" / "Arvenic" / "WebServer";
  EXPECT_EQ(module->getString("/savingModule/save/directory"), webServer.string());
  module->setResults(demodResults());
  EXPECT_TRUE(saveAndWait(*module));
  module->stop();
  EXPECT_TRUE(fs::is_regular_file(webServer / "savingModule_000" / "savingModule_00000.mat"));
}

TEST_F(ModuleSaveTest, SaveReadsOneUntilTheJobIsWritten) {
  auto module = std::make_shared<SavingModule>(carrier, *session, directory.path().string());
  module->leaveSaveThreadStopped = true;
  module->start();
  module->setResults(demodResults());
  module->set("/savingModule/save/save", std::int64_t{1});
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(module->getInt("/savingModule/save/save"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(module->saving.pendingCount(), 1u);
  EXPECT_FALSE(module->saving.isIdle());
  module->saving.start(*module);
  EXPECT_TRUE(module->waitUntilSaved());
  EXPECT_TRUE(module->saving.isIdle());
  module->stop();
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "savingModule_000" / "savingModule_00000.mat"));
}

TEST_F(ModuleSaveTest, SaveOperationSetsTheNameAndSaves) {
  auto module = startSavingModule();
  module->setResults(demodResults());
  module->save("run");
  EXPECT_EQ(module->getString("/savingModule/save/filename"), "run");
  ASSERT_TRUE(module->waitUntilSaved());
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "run_000" / "run_00000.mat"));
}

TEST_F(ModuleSaveTest, NumberingContinuesAfterTheHighestFolderAndSkipsStrayOnes) {
  for (const char* folder : {"savingModule_000", "savingModule_002", "savingModule_000x", "savingModule_99999999999",
                             "savingModule_7.bak"}) {
    fs::create_directories(directory.path() / folder);
  }
  auto module = startSavingModule();
  module->setResults(demodResults());
  ASSERT_TRUE(saveAndWait(*module));
  ASSERT_TRUE(saveAndWait(*module));
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "savingModule_003" / "savingModule_00000.mat"));
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "savingModule_004" / "savingModule_00000.mat"));
}

TEST_F(ModuleSaveTest, ResultsOutsideTheDevicePathsAreNotWritten) {
  auto module = startSavingModule();
  CoreNodeTree tree;
  tree["/savingmodule/result"] = demodNode("/savingmodule/result");
  tree["/device8/x"] = demodNode("/device8/x");
  module->setResults(tree);
  ASSERT_TRUE(saveAndWait(*module));
  EXPECT_FALSE(fs::exists(directory.path() / "savingModule_000"));
}

TEST_F(ModuleSaveTest, SaveOnReadSavesWhatEveryReadReturns) {
  auto module = startSavingModule();
  module->setResults(demodResults());
  module->set("/savingModule/save/saveonread", std::int64_t{1});
  CoreNodeTree read;
  module->read(read);
  ASSERT_TRUE(module->waitUntilSaved());
  module->read(read);
  ASSERT_TRUE(module->waitUntilSaved());
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "savingModule_000" / "savingModule_00000.mat"));
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "savingModule_001" / "savingModule_00000.mat"));
}

// save/save reads 1 from a read's save until its file is written. The reader's thread shows the
// save before it queues the job (held there as it reads the device type that the file records),
// while the worker's save step goes on deciding whether anything is left to write.
TEST_F(ModuleSaveTest, SaveOnReadShowsTheSaveUntilItIsWritten) {
  fake->strings["/dev8001/features/devtype"] = "";
  auto module = std::make_shared<SavingModule>(carrier, *session, directory.path().string(), "",
                                               SavingModule::kName, "dev8001");
  module->start();
  module->setResults(demodResults());
  module->set("/savingModule/save/saveonread", std::int64_t{1});
  std::future<void> reading;
  {
    orvane::testing::LogPause queuing(logging::debug, "Unexpected empty device type");
    reading = std::async(std::launch::async, [&] {
      CoreNodeTree tree;
      module->read(tree);
    });
    ASSERT_TRUE(queuing.waitUntilHeld(std::chrono::seconds(60)));
    const std::uint64_t passes = module->passes.load();
    ASSERT_TRUE(eventually([&] { return module->passes.load() >= passes + 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(module->saveFlag(), 1) << "the save was shown done before it was queued";
  }
  reading.get();
  ASSERT_TRUE(module->waitUntilSaved());
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "savingModule_000" / "savingModule_00000.mat"));
  module->stop();
}

// A chunk saved by saveNodes; the save directory is always the module's.
void saveChunk(SavingModule& module, const CoreNodeTree& tree, std::int32_t mode, std::int32_t format = 0) {
  SaveRequest request;
  request.fileFormat = format;
  request.mode = mode;
  request.directory = "/elsewhere";
  LazyDeviceType deviceType{DeviceType()};
  module.saveNodes(tree, "chunk", request, deviceType);
}

TEST_F(ModuleSaveTest, AutosaveStartOpensAFolderThatContinuousAutosaveFills) {
  auto module = startSavingModule();
  CoreNodeTree tree;
  tree["/dev8001/demods/0/sample"] = demodNode("/dev8001/demods/0/sample", 2);
  saveChunk(*module, tree, SAVE_MODE_AUTOSAVE_START);
  // The two chunks already taken are not taken again; only the new third one is.
  tree["/dev8001/demods/0/sample"] = demodNode("/dev8001/demods/0/sample", 3);
  saveChunk(*module, tree, SAVE_MODE_CONTINUOUS_AUTOSAVE);
  saveChunk(*module, tree, SAVE_MODE_CONTINUOUS_AUTOSAVE);
  ASSERT_TRUE(waitUntilWritten(*module));
  EXPECT_THAT(orvane::testing::fileNames(directory.path() / "chunk_autosave_000"),
              ::testing::ElementsAre("chunk_autosave_00000.mat", "chunk_autosave_00001.mat", "chunk_autosave_00002.mat"));
  // A plain chunk save numbers apart from the autosaves and is taken while nothing else runs.
  saveChunk(*module, tree, SAVE_MODE_PLAIN);
  ASSERT_TRUE(waitUntilWritten(*module));
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "chunk_000" / "chunk_00000.mat"));
  EXPECT_FALSE(fs::exists("/elsewhere"));
}

TEST_F(ModuleSaveTest, AFailedSaveIsReportedOnceByTheNextOperation) {
  auto module = startSavingModule();
  orvane::testing::LogCapture log;
  saveChunk(*module, demodResults(), SAVE_MODE_PLAIN, 5);
  const bool reported = eventually([&] {
    try {
      module->getInt("/savingModule/save/save");
      return false;
    } catch (const VQAPIException& e) {
      EXPECT_STREQ(e.what(), "Invalid file format: 5.");
      return true;
    }
  }, std::chrono::seconds(10));
  ASSERT_TRUE(reported);
  EXPECT_TRUE(log.contains(logging::error, "Invalid file format: 5."));
  EXPECT_EQ(module->getInt("/savingModule/save/save"), 0);
  EXPECT_TRUE(fs::is_empty(directory.path()));
}

TEST_F(ModuleSaveTest, AnUnwritableDirectoryIsReportedAndTheNextSaveWorks) {
  auto module = startSavingModule();
  module->setResults(demodResults());
  std::ofstream(directory.path() / "plain-file") << "x";
  module->set("/savingModule/save/directory", (directory.path() / "plain-file" / "sub").string());
  module->set("/savingModule/save/save", std::int64_t{1});
  const bool reported = eventually([&] {
    try {
      module->getInt("/savingModule/save/save");
      return false;
    } catch (const VQException& e) {
      EXPECT_EQ(e.code(), 0x8011);
      EXPECT_THAT(e.what(), ::testing::StartsWith("Could not create directory"));
      return true;
    }
  }, std::chrono::seconds(10));
  ASSERT_TRUE(reported);
  ASSERT_TRUE(module->waitUntilSaved());
  module->set("/savingModule/save/directory", (directory.path() / "good").string());
  ASSERT_TRUE(saveAndWait(*module));
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "good" / "savingModule_000" / "savingModule_00000.mat"));
}

// A file name a user gives stays one path component below the save directory.
struct NameCase {
  const char* given;
  const char* cleaned;
};

class BadName : public ModuleSaveTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(BadName, LandsInsideTheSaveDirectoryUnderTheCleanedName) {
  auto module = startSavingModule();
  module->setResults(demodResults());
  const fs::path inner = directory.path() / "inner";
  module->set("/savingModule/save/directory", inner.string());
  module->set("/savingModule/save/filename", std::string(GetParam().given));
  EXPECT_EQ(module->getString("/savingModule/save/filename"), GetParam().cleaned);
  ASSERT_TRUE(saveAndWait(*module));
  const std::string cleaned = GetParam().cleaned;
  EXPECT_TRUE(fs::is_regular_file(inner / (cleaned + "_000") / (cleaned + "_00000.mat")))
      << ::testing::PrintToString(orvane::testing::fileNames(inner));
  EXPECT_THAT(orvane::testing::fileNames(directory.path()), ::testing::ElementsAre("inner"));
}

INSTANTIATE_TEST_SUITE_P(Names, BadName,
                         ::testing::Values(NameCase{"../", "_"}, NameCase{"....//", "__"},
                                           NameCase{"/abs", "_abs"}, NameCase{"a<b", "a&lt;b"},
                                           NameCase{"(", "("}, NameCase{"[", "["}, NameCase{"*", "*"}));

TEST_F(ModuleSaveTest, SaveThreadIsNamedAfterTheModule) {
  auto module = startSavingModule();
  module->setResults(demodResults());
  ASSERT_TRUE(saveAndWait(*module));
  bool found = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    found = found || comm == "SaveBackgroundS";
  }
  EXPECT_TRUE(found);
}

TEST_F(ModuleSaveTest, DestructionWritesWhatIsQueued) {
  orvane::testing::LogCapture log;
  {
    auto module = std::make_shared<SavingModule>(carrier, *session, directory.path().string());
    module->start();
    for (int i = 0; i < 5; ++i) saveChunk(*module, demodResults(), SAVE_MODE_PLAIN);
    module->stop();
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(fs::is_regular_file(directory.path() / ("chunk_00" + std::to_string(i)) / ("chunk_00000.mat")));
  }
  EXPECT_FALSE(log.contains(logging::warning, "discarded"));
}

// ---- The save thread and the dispatch on their own

class SaveBackgroundTest : public ::testing::Test {
 protected:
  std::shared_ptr<detail::SaveBackground> background =
      detail::SaveBackground::make("SaveBackgroundTest", carrier, "");
  threading::ExceptionCarrier carrier{8};
  TempDirectory directory;
};

TEST_F(SaveBackgroundTest, OnlyContinuousAutosaveDropsTheOldestOfAFullQueue) {
  orvane::testing::LogCapture log;
  SaveRequest request;
  for (int i = 0; i < 201; ++i) background->queueChunkSave(demodResults(), "x", request, "", DeviceType());
  request.mode = SAVE_MODE_CONTINUOUS_AUTOSAVE;
  EXPECT_EQ(background->queueChunkSave(demodResults(), "x", request, "", DeviceType()), 201u);
  EXPECT_EQ(log.count(logging::warning,
                      "Saving cannot keep up with the volume of data. Dropping oldest save request"),
            1u);
  for (std::int32_t mode : {SAVE_MODE_PLAIN, SAVE_MODE_AUTOSAVE_START}) {
    request.mode = mode;
    background->queueChunkSave(demodResults(), "x", request, "", DeviceType());
  }
  EXPECT_EQ(background->pendingCount(), 203u);
  EXPECT_EQ(log.count(logging::warning, "Dropping oldest save request"), 1u);
}

TEST_F(SaveBackgroundTest, StoppedBeforeItRanItStartsLaterAndWrites) {
  background->stop();
  background->start();
  SaveRequest request;
  request.directory = directory.path().string();
  CoreNodeTree results = demodResults();
  background->queueWholeSave(results, "late", request, "", DeviceType());
  EXPECT_TRUE(results.empty());
  eventually([&] { return background->pendingCount() == 0; }, std::chrono::seconds(10));
  background->stop();
  EXPECT_TRUE(fs::is_regular_file(directory.path() / "late_000" / "late_00000.mat"));
}

TEST_F(SaveBackgroundTest, AStopTheLoopSeesBeforeItsDeadlineIsSetStillWritesTheQueue) {
  // The first job's end holds the thread while two more are queued and the loop alone is told
  // to stop, as when it sees a stop before the rest of `requestStop` has run.
  std::promise<void> firstFinished;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  background->setJobFinishedHandler([&] {
    if (++finished == 1) {
      firstFinished.set_value();
      released.wait();
    }
  });
  orvane::testing::LogCapture log;
  background->start();
  SaveRequest request;
  request.directory = directory.path().string();
  for (const char* name : {"one", "two", "three"}) {
    background->queueChunkSave(demodResults(), name, request, "", DeviceType());
  }
  firstFinished.get_future().wait();
  background->threading::Runnable::requestStop();
  release.set_value();
  // The loop drains and ends on its own; `stop` only joins it.
  eventually([&] { return !background->isRunning(); }, std::chrono::seconds(20));
  background->stop();
  background->setJobFinishedHandler({});
  for (const char* name : {"one", "two", "three"}) {
    EXPECT_TRUE(fs::is_regular_file(directory.path() / (std::string(name) + "_000") / (std::string(name) + "_00000.mat")))
        << name;
  }
  EXPECT_FALSE(log.contains(logging::warning, "discarded"));
}

// ---- The copy of a module's results

const vqData<CoreDemodSample>& demodsOf(const CoreNodeTree& tree, const std::string& path) {
  return dynamic_cast<const vqData<CoreDemodSample>&>(*tree.at(path));
}

TEST(CopyNodeTreeReusing, CopiesDeeplyIntoTheStorageOfTheSpareTree) {
  const std::string path = "/dev8001/demods/0/sample";
  CoreNodeTree source;
  source[path] = demodNode(path, 2);
  CoreNodeTree first;
  CoreNodeTree none;
  copyNodeTreeReusing(source, first, none);
  const auto& original = demodsOf(source, path);
  const auto& copied = demodsOf(first, path);
  ASSERT_EQ(copied.chunks().size(), 2u);
  EXPECT_NE(copied.chunks().front(), original.chunks().front());
  EXPECT_NE(copied.chunks().front()->header, original.chunks().front()->header);
  EXPECT_EQ(copied.chunks().back()->header->createdTimestamp, 2u);
  EXPECT_EQ(copied.chunks().back()->data.at(2).x, original.chunks().back()->data.at(2).x);
  EXPECT_TRUE(copied.moduleNode());

  // The first copy, written and handed back, gives its storage to the next one; a chunk that
  // something else still holds is left alone.
  const CoreDemodSample* reusedStorage = copied.chunks().front()->data.data();
  const auto held = copied.chunks().back();
  dynamic_cast<vqData<CoreDemodSample>&>(*source.at(path)).chunks().front()->data.at(0).x = 42.0;
  CoreNodeTree spare = std::move(first);
  CoreNodeTree second;
  copyNodeTreeReusing(source, second, spare);
  const auto& again = demodsOf(second, path);
  ASSERT_EQ(again.chunks().size(), 2u);
  EXPECT_EQ(again.chunks().front()->data.data(), reusedStorage);
  EXPECT_EQ(again.chunks().front()->data.at(0).x, 42.0);
  EXPECT_NE(again.chunks().back(), held);
  EXPECT_EQ(again.chunks().back()->data.size(), 3u);

  // A spare node of another sample type gives nothing.
  CoreNodeTree otherType;
  otherType[path] = makeNode<CoreDouble>(path, {{CoreDouble(1, 2.0)}});
  CoreNodeTree third;
  copyNodeTreeReusing(source, third, otherType);
  EXPECT_EQ(demodsOf(third, path).chunks().front()->data.at(0).x, 42.0);
}

TEST(SaveInterfaceTest, NumbersPlainSavesAndAutosaveSeriesApart) {
  TempDirectory directory;
  SaveInterface dispatcher("");
  SaveRequest request;
  CoreNodeTree tree = demodResults();
  const std::string dir = (directory.path() / "made" / "below").string();
  dispatcher.save(tree, dir, "n", request, "", DeviceType());
  tree = demodResults();
  dispatcher.save(tree, dir, "n", request, "", DeviceType());
  EXPECT_EQ(dispatcher.lastNumber(), 1u);
  request.mode = SAVE_MODE_AUTOSAVE_START;
  tree = demodResults();
  dispatcher.save(tree, dir, "n", request, "", DeviceType());
  request.mode = SAVE_MODE_CONTINUOUS_AUTOSAVE;
  tree = demodResults();
  dispatcher.save(tree, dir, "n", request, "", DeviceType());
  EXPECT_EQ(dispatcher.autosaveNumber(), 0u);
  EXPECT_EQ(dispatcher.fileIndex(), 2u);
  EXPECT_THAT(orvane::testing::fileNames(dir), ::testing::ElementsAre("n_000", "n_001", "n_autosave_000"));
  EXPECT_THAT(orvane::testing::fileNames(fs::path(dir) / "n_autosave_000"),
              ::testing::ElementsAre("n_autosave_00000.mat", "n_autosave_00001.mat"));
}

TEST(SaveInterfaceTest, AnEmptyTreeMakesTheDirectoryOnly) {
  TempDirectory directory;
  SaveInterface dispatcher("extra");
  CoreNodeTree empty;
  const fs::path dir = directory.path() / "d";
  dispatcher.save(empty, dir.string(), "n", SaveRequest{}, "", DeviceType());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(dispatcher.lastNumber(), 0u);
}

TEST(SaveInterfaceTest, AnUnknownFormatIsRefused) {
  TempDirectory directory;
  SaveInterface dispatcher("");
  SaveRequest request;
  request.fileFormat = 5;
  CoreNodeTree tree = demodResults();
  try {
    dispatcher.save(tree, directory.path().string(), "n", request, "", DeviceType());
    FAIL() << "no exception";
  } catch (const VQAPIException& e) {
    EXPECT_STREQ(e.what(), "Invalid file format: 5.");
  }
}

}  // namespace
}  // namespace orvane::test
