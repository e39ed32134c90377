// The save engine, made by the module factory on a session to the simulated data server and
// fed by a producer of the tests' own: one chunk per node, one marker list per chunk, the paths
// to save.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/exceptions.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "modules/save_engine/save_engine.hpp"
#include "nodes/vq_data.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using orvane::testing::eventually;
using orvane::testing::LogCapture;
using logging::Severity;

const std::string kPath = "/dev8001/demods/0/sample";

// A chunk of one demodulator node with the samples at timestamps first, first + 1, ...
CoreNodeTree demodChunk(std::uint64_t first, std::size_t count) {
  auto node = std::make_shared<vqData<CoreDemodSample>>(true);
  node->growBy(1);
  auto& data = node->chunks().back()->data;
  for (std::size_t i = 0; i < count; ++i) {
    CoreDemodSample sample;
    sample.timestamp = first + i;
    sample.x = static_cast<double>(i);
    sample.y = -static_cast<double>(i);
    data.push_back(sample);
  }
  node->setLastChunkTimestamp(first + count - 1);
  CoreNodeTree tree;
  tree[kPath] = node;
  return tree;
}

SegmentMarker marker(const SaveRequest& settings, bool opens, bool withholds, std::uint64_t at = 0) {
  SegmentMarker m;
  m.mark.timestamps.push_back({"dev8001", at});
  m.mark.opensSegment = opens;
  m.mark.withholdsUntimed = withholds;
  m.settings = settings;
  return m;
}

class SaveEngineTest : public SimServerModuleTest<> {
 protected:
  SaveEngineTest() {
    makeModule(MODULE_TYPE_SAVE_ENGINE, "extra");
    engine_ = std::dynamic_pointer_cast<SaveEngine>(module_);
    settings_.directory = directory_.path().string();
  }

  fs::path item(int number) const {
    char name[32];
    std::snprintf(name, sizeof name, "stream_%03d", number);
    return directory_.path() / "extra" / name;
  }
  static bool exists(const fs::path& path) { return fs::exists(path); }
  static std::size_t filesIn(const fs::path& folder) {
    if (!fs::is_directory(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  std::shared_ptr<SaveEngine> engine_;
  SaveRequest settings_;
};

TEST_F(SaveEngineTest, WholeChunksContinueTheirItemAndAnotherFormatStartsTheNext) {
  ASSERT_NE(engine_, nullptr);
  EXPECT_EQ(module_->getString("directory"), (directory_.path() / "extra").string());
  engine_->queueChunk(demodChunk(1000, 100), {marker(settings_, true, true)}, {kPath});
  ASSERT_TRUE(eventually([&] { return exists(item(0) / "stream_00000.mat"); }));
  engine_->queueChunk(demodChunk(1100, 100), {marker(settings_, true, true)}, {kPath});
  ASSERT_TRUE(eventually([&] { return exists(item(0) / "stream_00001.mat"); }));
  EXPECT_TRUE(eventually([&] { return module_->getString("directory") == item(0).string(); }));
  EXPECT_GT(module_->getInt("savedbytes"), 0);

  SaveRequest csv = settings_;
  csv.fileFormat = SAVE_FILE_FORMAT_CSV;
  engine_->queueChunk(demodChunk(1200, 100), {marker(csv, true, true)}, {});
  ASSERT_TRUE(eventually([&] { return filesIn(item(1)) > 0; }));
  EXPECT_TRUE(eventually([&] { return module_->getInt("fileformat") == 1; }));
  EXPECT_TRUE(eventually([&] { return module_->getString("directory") == item(1).string(); }));
  EXPECT_FALSE(exists(item(2)));
}

TEST_F(SaveEngineTest, SplitItemsEndOrStayOpenAsTheLastMarkerSays) {
  // A closing last marker ends the item: the next chunk goes to the next number.
  const SegmentMarkers cut = {marker(settings_, true, false, 1020), marker(settings_, false, false, 1050)};
  engine_->queueChunk(demodChunk(1000, 100), cut, {kPath});
  engine_->queueChunk(demodChunk(1100, 100), {marker(settings_, true, false, 1120), marker(settings_, false, false, 1150)},
                      {});
  ASSERT_TRUE(eventually([&] { return exists(item(1) / "stream_00000.mat"); }));
  EXPECT_TRUE(exists(item(0) / "stream_00000.mat"));

  // An opening last marker leaves the item open: the chunk after it continues the item.
  engine_->queueChunk(demodChunk(1200, 100), {marker(settings_, true, false, 1250)}, {});
  engine_->queueChunk(demodChunk(1300, 100), {marker(settings_, true, false, 1300)}, {});
  ASSERT_TRUE(eventually([&] { return exists(item(2) / "stream_00001.mat"); }));
  EXPECT_FALSE(exists(item(3)));
}

TEST_F(SaveEngineTest, PartsBeyondTheSettingsAreSavedWithTheLastSettings) {
  // Two closing markers cut two parts, but only the first marker's settings are used.
  SaveRequest unused = settings_;
  unused.fileFormat = SAVE_FILE_FORMAT_SXM;
  engine_->queueChunk(demodChunk(1000, 100), {marker(settings_, false, false, 1020), marker(unused, false, false, 1050)},
                      {kPath});
  ASSERT_TRUE(eventually([&] { return exists(item(1) / "stream_00000.mat"); }));
  EXPECT_TRUE(exists(item(0) / "stream_00000.mat"));
}

TEST_F(SaveEngineTest, FailedWritesAreLoggedAndTheNextChunkIsWritten) {
  LogCapture log;
  engine_->queueChunk(demodChunk(1000, 100), {marker(settings_, true, true)}, {kPath});
  ASSERT_TRUE(eventually([&] { return module_->getInt("savedbytes") > 0; }));

  // A format the engine cannot write: nothing written, said at error severity.
  SaveRequest sxm = settings_;
  sxm.fileFormat = SAVE_FILE_FORMAT_SXM;
  engine_->queueChunk(demodChunk(1100, 100), {marker(sxm, true, true)}, {});
  ASSERT_TRUE(eventually([&] { return module_->getInt("savedbytes") == 0; }));
  EXPECT_TRUE(log.contains(Severity::error, "SaveEngine: Invalid file format: 3. The chunk is not written."));
  EXPECT_EQ(module_->getInt("fileformat"), 3);

  // A directory that cannot be made (a file stands in its way).
  std::ofstream(directory_.path() / "blocker") << "x";
  SaveRequest blocked = settings_;
  blocked.directory = (directory_.path() / "blocker" / "sub").string();
  engine_->queueChunk(demodChunk(1200, 100), {marker(blocked, true, true)}, {});
  ASSERT_TRUE(eventually([&] { return log.contains(Severity::error, "Could not create directory"); }));

  // The next chunk, to another directory, is written there: all writers moved with it.
  SaveRequest moved = settings_;
  moved.directory = (directory_.path() / "elsewhere").string();
  engine_->queueChunk(demodChunk(1300, 100), {marker(moved, true, true)}, {});
  ASSERT_TRUE(eventually([&] { return filesIn(directory_.path() / "elsewhere" / "extra") > 0; }));
  EXPECT_TRUE(eventually([&] { return module_->getString("directory").starts_with((directory_.path() / "elsewhere").string()); }));
}

TEST_F(SaveEngineTest, QueueRefusesChunksItCannotTake) {
  EXPECT_THROW(engine_->queueChunk(demodChunk(1000, 10), {}, {kPath}), VQAPIException);
  CoreNodeTree twoChunks = demodChunk(1000, 10);
  twoChunks.begin()->second->growBy(1);
  EXPECT_THROW(engine_->queueChunk(twoChunks, {marker(settings_, true, true)}, {kPath}), VQAPIException);
  engine_->queueChunk(demodChunk(1000, 10), {marker(settings_, true, true)}, {kPath});
  CoreNodeTree otherType;
  otherType[kPath] = std::make_shared<vqData<CoreDouble>>(true);
  otherType[kPath]->growBy(1);
  EXPECT_THROW(engine_->queueChunk(otherType, {marker(settings_, true, true)}, {kPath}), VQAPIException);
  EXPECT_EQ(otherType[kPath]->chunkCount(), 1u);  // refused before anything moved
  // A folder name with a NUL would be made cut short at it.
  SaveRequest nul = settings_;
  nul.directory = (directory_.path() / "cut").string() + std::string(1, '\0') + "rest";
  CoreNodeTree nulChunk = demodChunk(1100, 10);
  EXPECT_THROW(engine_->queueChunk(nulChunk, {marker(settings_, true, false), marker(nul, true, true)}, {kPath}),
               VQAPIException);
  EXPECT_EQ(nulChunk[kPath]->chunkCount(), 1u);
  ASSERT_TRUE(eventually([&] { return exists(item(0) / "stream_00000.mat"); }));
  // Nothing else was queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(filesIn(directory_.path() / "extra"), 1u);
  EXPECT_EQ(filesIn(item(0)), 1u);
  EXPECT_FALSE(exists(directory_.path() / "cut"));
}

TEST_F(SaveEngineTest, LongIdleTimeClearsTheRecyclerOncePerIdlePeriod) {
  LogCapture log;
  const char* text = "SaveEngine: Long idle time -> recycler clear.";
  engine_->queueChunk(demodChunk(1000, 100), {marker(settings_, true, true)}, {kPath});
  ASSERT_TRUE(eventually([&] { return exists(item(0) / "stream_00000.mat"); }));
  log.clear();
  ASSERT_TRUE(eventually([&] { return log.count(Severity::debug, text) == 1; }));
  // The chunk that waited in the working tree is gone with the clear.
  EXPECT_TRUE(eventually([&] { return module_->getInt("queuedchunks") == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(log.count(Severity::debug, text), 1u);
}

}  // namespace
}  // namespace orvane::test
