// The save driver: file and group layout, appending writes, chunk groups of module nodes,
// file split modes and the size threshold; files read back by h5py and h5dump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "hdf5_test_support.hpp"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::fileNames;
using testing::makeNode;
using testing::readH5;

CoreDemodSample demod(std::uint64_t timestamp, double x) {
  CoreDemodSample s;
  s.timestamp = timestamp;
  s.x = x;
  s.y = -x;
  s.frequency = 1e6;
  s.phase = 0.5;
  s.bits = 0xFFFFFFFF;
  s.trigger = 3;
  s.auxin0 = 1.5;
  s.auxin1 = 2.5;
  return s;
}

// A module node whose chunks were created at `created`, each holding `perChunk` samples.
std::shared_ptr<vqData<CoreDemodSample>> moduleNode(const std::string& path, const std::vector<std::uint64_t>& created,
                                                    std::size_t perChunk = 2) {
  std::vector<std::vector<CoreDemodSample>> chunks;
  for (std::size_t c = 0; c < created.size(); ++c) {
    std::vector<CoreDemodSample> samples;
    for (std::size_t i = 0; i < perChunk; ++i) samples.push_back(demod(created[c] + i, double(created[c] + i)));
    chunks.push_back(samples);
  }
  auto node = makeNode<CoreDemodSample>(path, chunks, true);
  std::size_t c = 0;
  for (auto& chunk : node->chunks()) chunk->header->createdTimestamp = created[c++];
  return node;
}

std::vector<std::string> datasetsUnder(const nlohmann::json& file, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& [path, dataset] : file["datasets"].items())
    if (path.rfind(prefix, 0) == 0) names.push_back(path.substr(prefix.size()));
  return names;
}

class Save : public ::testing::Test {
 protected:
  std::unique_ptr<HDF5Interface> save(int mode = 0, std::uint64_t firstChunkGroup = 0, bool autosave = false,
                                      const std::string& name = "run") {
    return std::make_unique<HDF5Interface>(temp.path().string(), name, 0, "daq", std::make_unique<DeviceType>(),
                                           firstChunkGroup, autosave, mode);
  }
  std::filesystem::path folder(const std::string& name = "run_000") const { return temp.path() / name; }

  TempDirectory temp;
};

TEST_F(Save, DeviceNodesAreAppendedWriteAfterWrite) {
  auto writer = save();
  CoreNodeTree tree;
  tree["/dev8/demods/0/sample"] = makeNode<CoreDemodSample>("/dev8/demods/0/sample", {{demod(1, 0.1), demod(2, 0.2)}});
  ASSERT_EQ(writer->write(tree), 1u);
  tree["/dev8/demods/0/sample"] = makeNode<CoreDemodSample>("/dev8/demods/0/sample", {{demod(3, 0.3)}});
  ASSERT_EQ(writer->write(tree), 1u);

  EXPECT_THAT(fileNames(folder()), ElementsAre("run_00000.h5"));
  const auto path = folder() / "run_00000.h5";
  const nlohmann::json file = readH5(path);
  const std::string group = "/000/dev8/demods/0/sample";
  EXPECT_THAT(datasetsUnder(file, group + "/"),
              ElementsAre("auxin0", "auxin1", "dio", "frequency", "phase", "timestamp", "trigger", "x", "y"));
  const auto& datasets = file["datasets"];
  EXPECT_EQ(datasets[group + "/x"]["values"], nlohmann::json({0.1, 0.2, 0.3}));
  EXPECT_EQ(datasets[group + "/timestamp"]["values"], nlohmann::json({1, 2, 3}));
  EXPECT_EQ(datasets[group + "/dio"]["dtype"], "uint64");
  EXPECT_EQ(datasets[group + "/dio"]["values"][0], 0xFFFFFFFFu);
  EXPECT_EQ(datasets[group + "/x"]["maxshape"], nlohmann::json({-1}));
  EXPECT_FALSE(datasets.contains(group + "/chunkheader"));  // not a module node
  const std::string dump = testing::h5dumpProperties(path, group + "/x");
  EXPECT_THAT(dump, HasSubstr("CHUNKED ( 100 )"));
  EXPECT_THAT(dump, HasSubstr("H5S_UNLIMITED"));

  const auto& attributes = file["attributes"];
  EXPECT_EQ(attributes[group]["nodetype"]["value"], "CoreDemodSample");
  EXPECT_EQ(attributes[group]["nodetype"]["string"], "utf-8");
  EXPECT_EQ(attributes[group]["timebase"]["dtype"], "float64");
  const auto& root = attributes["/"];
  EXPECT_EQ(root.size(), 7u);
  EXPECT_EQ(root["author"]["value"], "file created by Arvenic, Orvane");
  EXPECT_EQ(root["Arvenic HDF5 Version"]["value"], "1.0");
  EXPECT_EQ(root["module"]["value"], "daq");
  EXPECT_EQ(root["devicetype"]["value"], "");
  EXPECT_THAT(root["Arvenic Version"]["value"].get<std::string>(),
              HasSubstr(root["Arvenic Release"]["value"].get<std::string>() + "."));
  EXPECT_THAT(root["file creation date"]["value"].get<std::string>(), ::testing::MatchesRegex(
                                                                          "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                                          "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"));
}

TEST_F(Save, ModuleNodesAreWholeDatasetsShapedByTheGridRows) {
  auto node = moduleNode("/dev8/demods/0/sample", {10}, 6);
  node->chunks().front()->header->gridRows = 3;
  node->chunks().front()->continuousTime.dataLoss = true;
  node->chunks().front()->continuousTime.minDelta = 16;
  CoreNodeTree tree;
  tree["/dev8/demods/0/sample"] = node;
  ASSERT_EQ(save()->write(tree), 1u);
  const nlohmann::json file = readH5(folder() / "run_00000.h5");
  const std::string group = "/000/dev8/demods/0/sample";
  const auto& x = file["datasets"][group + "/x"];
  EXPECT_EQ(x["shape"], nlohmann::json({3, 2}));
  EXPECT_EQ(x["chunks"], nullptr);
  EXPECT_EQ(x["values"], nlohmann::json::parse("[[10,11],[12,13],[14,15]]"));

  const auto& header = file["datasets"][group + "/chunkheader"];
  EXPECT_EQ(header["itemsize"], 200);
  EXPECT_EQ(header["offsets"], nlohmann::json::parse(R"({
    "activerow":0,"bandwidth":8,"center":24,"changedtimestamp":32,"chunksizebytes":40,"color":48,
    "createdtimestamp":56,"dataloss":64,"flags":68,"gridcoldelta":72,"gridcoloffset":80,"gridcols":88,
    "griddirection":92,"gridmode":96,"gridoperation":100,"gridrepetitions":104,"gridrowdelta":112,
    "gridrowoffset":120,"gridrows":128,"groupindex":132,"mindelta":136,"moduleflags":144,"name":152,
    "nenbw":160,"ratechange":168,"status":172,"systemtime":176,"trigger":184,"triggernumber":192})"));
  EXPECT_EQ(header["members"]["name"]["string"], "ascii");
  EXPECT_EQ(header["shape"], nlohmann::json({1}));
  const auto& record = header["values"][0];
  EXPECT_EQ(record["createdtimestamp"], 10);
  EXPECT_EQ(record["gridrows"], 3);
  EXPECT_EQ(record["dataloss"], 1);
  EXPECT_EQ(record["mindelta"], 16);
  EXPECT_EQ(record["name"], "");
}

TEST_F(Save, ChunksOfModuleNodesFormChunkGroupsByCreatedTimestamp) {
  CoreNodeTree tree;
  tree["/a"] = moduleNode("/a", {10, 30});
  tree["/b"] = moduleNode("/b", {20, 30});
  tree["/dev/x"] = makeNode<CoreDemodSample>("/dev/x", {{demod(5, 5)}});
  tree["/0empty"] = moduleNode("/0empty", {});  // sorts first, has no chunks
  testing::LogCapture log;
  ASSERT_EQ(save()->write(tree), 4u);
  const nlohmann::json file = readH5(folder() / "run_00000.h5");
  const auto& datasets = file["datasets"];
  struct Case {
    std::string path;
    std::vector<double> x;
  };
  const Case present[] = {{"/000/a/x", {10, 11}}, {"/001/b/x", {20, 21}}, {"/002/a/x", {30, 31}},
                          {"/002/b/x", {30, 31}}, {"/003/dev/x/x", {5}}};
  for (const Case& c : present) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(datasets[c.path]["values"], nlohmann::json(c.x));
  }
  for (const char* absent : {"/000/b/x", "/001/a/x", "/000/dev/x/x", "/003/a/x"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(datasets.contains(absent));
  }
  EXPECT_EQ(log.count(logging::error), 0u);
}

TEST_F(Save, FurtherChunksOfOneChunkGroupAreReportedNotDropped) {
  CoreNodeTree tree;
  tree["/a"] = moduleNode("/a", {10, 10, 20});
  testing::LogCapture log;
  ASSERT_EQ(save()->write(tree), 2u);
  EXPECT_TRUE(log.contains(logging::error, "/a"));
  EXPECT_TRUE(log.contains(logging::error, "/000"));
}

TEST_F(Save, FileSplitModesChooseFilesAndGroupNames) {
  struct Case {
    int mode;
    std::vector<std::string> files;
    std::vector<std::string> datasets;  // file name + dataset path
  };
  const Case cases[] = {
      {0, {"run_00000.h5"}, {"run_00000.h5:/007/a/x", "run_00000.h5:/008/b/x"}},
      {1, {"run_00007.h5", "run_00008.h5"}, {"run_00007.h5:/000/a/x", "run_00008.h5:/000/b/x"}},
      {5, {"run_00007.h5"}, {"run_00007.h5:/000/a/x", "run_00007.h5:/000/b/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDirectory own;
    HDF5Interface writer(own.path().string(), "run", 0, "", std::make_unique<DeviceType>(), 7, false, c.mode);
    CoreNodeTree tree;
    tree["/a"] = moduleNode("/a", {10});
    tree["/b"] = moduleNode("/b", {20});
    ASSERT_EQ(writer.write(tree), 2u);
    EXPECT_EQ(fileNames(own.path() / "run_000"), c.files);
    for (const std::string& entry : c.datasets) {
      const auto colon = entry.find(':');
      const nlohmann::json file = readH5(own.path() / "run_000" / entry.substr(0, colon));
      EXPECT_TRUE(file["datasets"].contains(entry.substr(colon + 1))) << entry;
    }
  }
}

TEST_F(Save, AutomaticSavesInModeOneNeverWriteAFileAgain) {
  auto writer = save(1, 0, true);
  CoreNodeTree tree;
  tree["/a"] = moduleNode("/a", {10});
  ASSERT_EQ(writer->write(tree), 1u);
  ASSERT_EQ(writer->write(tree), 1u);
  EXPECT_THAT(fileNames(folder()), ElementsAre("run_00000.h5", "run_00001.h5"));
}

TEST_F(Save, AFileLargerThanTheLimitMovesWritingToTheNextIndex) {
  struct Case {
    std::uintmax_t size;
    bool moves;
  };
  for (const Case c : {Case{1'000'000'001, true}, Case{1'000'000'000, false}}) {
    SCOPED_TRACE(c.size);
    TempDirectory own;
    std::filesystem::create_directories(own.path() / "run_000");
    const auto big = own.path() / "run_000" / "run_00000.h5";
    { std::ofstream create(big); }
    std::filesystem::resize_file(big, c.size);  // sparse
    HDF5Interface writer(own.path().string(), "run", 0, "", std::make_unique<DeviceType>(), 0, false, 0);
    CoreNodeTree tree;
    tree["/dev/x"] = makeNode<CoreDemodSample>("/dev/x", {{demod(5, 5)}});
    if (c.moves) {
      EXPECT_EQ(writer.write(tree), 1u);
      EXPECT_TRUE(readH5(own.path() / "run_000" / "run_00001.h5")["datasets"].contains("/000/dev/x/x"));
    } else {
      // The file of exactly the limit is still the one to write, and it is no HDF5 file.
      EXPECT_THROW(writer.write(tree), VQException);
      EXPECT_THAT(fileNames(own.path() / "run_000"), ElementsAre("run_00000.h5"));
    }
    EXPECT_EQ(std::filesystem::file_size(big), c.size);
  }
}

TEST_F(Save, AnEmptyTreeWritesNoFile) {
  EXPECT_EQ(save()->write(CoreNodeTree{}), 0u);
  EXPECT_TRUE(fileNames(folder()).empty());
}

TEST_F(Save, SavedBytesSumsTheFilesOfTheSaveDirectory) {
  auto writer = save(1);
  testing::LogCapture log;
  EXPECT_EQ(writer->savedBytes(), 0u);
  EXPECT_TRUE(log.contains(logging::warning, "Getting streaming folder size failed."));
  CoreNodeTree tree;
  tree["/a"] = moduleNode("/a", {10, 20});
  ASSERT_EQ(writer->write(tree), 2u);
  std::uintmax_t total = 0;
  for (const auto& name : fileNames(folder())) total += std::filesystem::file_size(folder() / name);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(writer->savedBytes(), total);
}

}  // namespace
}  // namespace orvane
