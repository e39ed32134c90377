// What each node type leaves in its node group: columns and their element types, the node
// attributes, the sweeper header, scope waves, and the one-row columns of empty chunks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/device_type.hpp"
#include "foundation/testing/log_capture.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "hdf5_test_support.hpp"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::makeNode;
using testing::readH5;

class NodeTypes : public ::testing::Test {
 protected:
  // Writes a tree of the one node `node` at "/dev/n" and returns what h5py reads.
  nlohmann::json writeOne(std::shared_ptr<VqNode> node) { return writeOne(std::move(node), temp); }
  static nlohmann::json writeOne(std::shared_ptr<VqNode> node, const TempDirectory& where) {
    HDF5Interface writer(where.path().string(), "run", 0, "", std::make_unique<DeviceType>(), 0, false, 0);
    CoreNodeTree tree;
    tree["/dev/n"] = std::move(node);
    writer.write(tree);
    const auto path = where.path() / "run_000" / "run_00000.h5";
    return std::filesystem::exists(path) ? readH5(path) : nlohmann::json{{"datasets", nlohmann::json::object()}};
  }

  // Dataset name to element type below "/000/dev/n/".
  static std::map<std::string, std::string> columns(const nlohmann::json& file) {
    std::map<std::string, std::string> result;
    const std::string prefix = "/000/dev/n/";
    for (const auto& [path, dataset] : file["datasets"].items())
      if (path.rfind(prefix, 0) == 0) result[path.substr(prefix.size())] = dataset["dtype"];
    return result;
  }

  TempDirectory temp;
};

template <class T>
std::shared_ptr<VqNode> oneSampleNode(T sample) {
  return makeNode<T>("/dev/n", {{sample}});
}

TEST_F(NodeTypes, EveryRecordTypeIsStoredOneColumnPerField) {
  using Columns = std::map<std::string, std::string>;
  CoreString text;
  text.value = "Grüße";
  CoreTreeChange change;
  change.name = "/dev/x";
  struct Case {
    const char* type;
    std::shared_ptr<VqNode> node;
    Columns columns;
    const char* nodetype;  // empty: no "nodetype", no "timebase"
  };
  const Case cases[] = {
      {"demod", oneSampleNode(CoreDemodSample{}),
       {{"auxin0", "float64"}, {"auxin1", "float64"}, {"dio", "uint64"}, {"frequency", "float64"},
        {"phase", "float64"}, {"timestamp", "uint64"}, {"trigger", "uint64"}, {"x", "float64"}, {"y", "float64"}},
       "CoreDemodSample"},
      {"impedance", oneSampleNode(CoreImpedanceSample{}),
       {{"bias", "float64"}, {"drive", "float64"}, {"flags", "uint32"}, {"frequency", "float64"},
        {"imagz", "float64"}, {"param0", "float64"}, {"param1", "float64"}, {"phase", "float64"},
        {"realz", "float64"}, {"timestamp", "uint64"}, {"trigger", "uint32"}},
       "CoreImpedanceSample"},
      {"double", oneSampleNode(CoreDouble{}), {{"timestamp", "uint64"}, {"value", "float64"}}, "CoreDouble"},
      {"integer", oneSampleNode(CoreInteger{}), {{"timestamp", "uint64"}, {"value", "int64"}}, ""},
      {"string", oneSampleNode(text), {{"timestamp", "uint64"}, {"value", "object"}}, ""},
      {"auxin", oneSampleNode(CoreAuxInSample{}), {{"ch0", "float64"}, {"ch1", "float64"}, {"timestamp", "uint64"}}, ""},
      {"complex", oneSampleNode(CoreComplex{}), {{"imag", "float64"}, {"real", "float64"}, {"timestamp", "uint64"}}, ""},
      {"counter", oneSampleNode(CoreCounterSample{}),
       {{"counter", "int32"}, {"timestamp", "uint64"}, {"trigger", "uint32"}}, ""},
      {"dio", oneSampleNode(CoreDioSample{}), {{"bits", "uint32"}, {"timestamp", "uint64"}}, ""},
      {"trigger", oneSampleNode(CoreTriggerSample{}),
       {{"awgTrigger", "uint32"}, {"dio", "uint32"}, {"missedTriggers", "uint32"}, {"sampleTick", "uint64"},
        {"sequenceIndex", "uint32"}, {"timestamp", "uint64"}, {"trigger", "uint32"}},
       ""},
      {"asyncreply", oneSampleNode(CoreAsyncReply{}),
       {{"command", "uint32"}, {"resultcode", "uint32"}, {"sampletimestamp", "uint64"}, {"tag", "uint32"},
        {"timestamp", "uint64"}},
       ""},
      {"treechange", oneSampleNode(change), {{"action", "uint32"}, {"name", "object"}, {"timestamp", "uint64"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TempDirectory own;
    const nlohmann::json file = writeOne(c.node, own);
    EXPECT_EQ(columns(file), c.columns);
    const auto& attributes = file["attributes"];
    if (*c.nodetype) {
      EXPECT_EQ(attributes["/000/dev/n"]["nodetype"]["value"], c.nodetype);
      EXPECT_TRUE(attributes["/000/dev/n"].contains("timebase"));
    } else {
      EXPECT_FALSE(attributes.contains("/000/dev/n"));
    }
    EXPECT_EQ(attributes["/"].size(), 7u);
  }
}

TEST_F(NodeTypes, TypesWithoutColumnFormAreReportedWithNodeTypeAndGroup) {
  testing::LogCapture log;
  CoreVectorData vector;
  const nlohmann::json file = writeOne(oneSampleNode(vector));
  EXPECT_THAT(columns(file), IsEmpty());
  EXPECT_TRUE(log.contains(logging::error, "Node /dev/n of type CoreVectorData in group /000/dev/n"));

  log.clear();
  TempDirectory own;
  const nlohmann::json pwa = writeOne(oneSampleNode(CorePwaWave{}), own);
  EXPECT_EQ(pwa["attributes"]["/000/dev/n"]["nodetype"]["value"], "vqPwaWave");
  EXPECT_TRUE(log.contains(logging::error, "CorePwaWave"));
}

CoreScopeWave scopeWave(std::uint8_t format, std::uint64_t timestamp, std::size_t samples) {
  CoreScopeWave wave;
  wave.timestamp = timestamp;
  wave.sampleformat = format;
  wave.samplecount = static_cast<std::uint32_t>(samples);
  wave.channelenable = {1, 0, 0, 0};
  for (std::size_t i = 0; i < samples; ++i) {
    if (format == 0) wave.int16Samples.push_back(static_cast<std::int16_t>(-i));
    if (format == 1) wave.int32Samples.push_back(static_cast<std::int32_t>(100000 * i));
    if (format == 2) wave.floatSamples.push_back(0.5f * static_cast<float>(i));
  }
  return wave;
}

TEST_F(NodeTypes, ScopeWavesStoreEveryWaveInTheirSampleType) {
  struct Case {
    std::uint8_t format;
    const char* dtype;
    nlohmann::json wave;
  };
  const Case cases[] = {{0, "int16", {0, -1, -2, 0, -1}}, {1, "int32", {0, 100000, 200000, 0, 100000}},
                        {2, "float32", {0, 0.5, 1, 0, 0.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    TempDirectory own;
    const nlohmann::json file =
        writeOne(makeNode<CoreScopeWave>("/dev/n", {{scopeWave(c.format, 1, 3), scopeWave(c.format, 2, 2)}}), own);
    const auto& datasets = file["datasets"];
    EXPECT_EQ(datasets["/000/dev/n/wave"]["dtype"], c.dtype);
    EXPECT_EQ(datasets["/000/dev/n/wave"]["values"], c.wave);
    EXPECT_EQ(datasets["/000/dev/n/timestamp"]["values"], nlohmann::json({1, 2}));
    EXPECT_EQ(datasets["/000/dev/n/channelenable"]["values"], nlohmann::json({1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(datasets["/000/dev/n/channelscaling"]["values"].size(), 8u);
    EXPECT_EQ(columns(file).size(), 25u);
    EXPECT_EQ(file["attributes"]["/000/dev/n"]["nodetype"]["value"], "vqScopeWave");
  }
}

CoreSweeperWave sweeperWave(std::uint64_t timestamp, double base) {
  CoreSweeperWave wave;
  wave.timestamp = timestamp;
  wave.sampleCount = 2;
  wave.options = 1;
  wave.type = 2;
  wave.sweepMode = 3;
  wave.bandwidthMode = 4;
  wave.signals["frequency"] = {base, base + 1};
  wave.signals["r"] = {base * 2, base * 2 + 1};
  wave.integerSignals["flags"] = {7, 8};
  wave.integerSignals["timestamp"] = {99, 98};
  return wave;
}

TEST_F(NodeTypes, SweeperWavesStoreDoubleAndIntegerSignalsAndTheirHeader) {
  auto node = makeNode<CoreSweeperWave>("/dev/n", {{sweeperWave(5, 10), sweeperWave(6, 20)}}, true);
  node->chunks().front()->header->createdTimestamp = 1;
  const nlohmann::json file = writeOne(node);
  const auto& datasets = file["datasets"];
  EXPECT_EQ(datasets["/000/dev/n/frequency"]["values"], nlohmann::json({10, 11, 20, 21}));
  EXPECT_EQ(datasets["/000/dev/n/r"]["dtype"], "float64");
  EXPECT_EQ(datasets["/000/dev/n/flags"]["values"], nlohmann::json({7, 8, 7, 8}));
  EXPECT_EQ(datasets["/000/dev/n/timestamp"]["values"], nlohmann::json({5, 6}));
  const auto& header = datasets["/000/dev/n/sweeperheader"];
  EXPECT_EQ(header["itemsize"], 16);
  EXPECT_EQ(header["offsets"],
            nlohmann::json::parse(R"({"samplecount":0,"flags":8,"sampleformat":9,"sweepmode":10,"bandwidthmode":11})"));
  EXPECT_EQ(header["values"][0], nlohmann::json::parse(
                                     R"({"samplecount":2,"flags":1,"sampleformat":2,"sweepmode":3,"bandwidthmode":4})"));
  EXPECT_TRUE(datasets.contains("/000/dev/n/chunkheader"));
  EXPECT_EQ(file["attributes"]["/000/dev/n"]["nodetype"]["value"], "CoreSweeperWave");
}

TEST_F(NodeTypes, EmptyChunksWriteTheLatestValueAsOneRowColumns) {
  CoreDemodSample last;
  last.timestamp = 42;
  last.x = 7;
  auto demods = makeNode<CoreDemodSample>("/dev/n", {{}});
  demods->lastValue() = last;
  const nlohmann::json file = writeOne(demods);
  const auto written = columns(file);
  EXPECT_EQ(written.size(), 9u);
  EXPECT_EQ(file["datasets"]["/000/dev/n/x"]["values"], nlohmann::json({7}));
  EXPECT_EQ(file["datasets"]["/000/dev/n/timestamp"]["values"], nlohmann::json({42}));
  EXPECT_FALSE(file["attributes"].contains("/000/dev/n"));
  EXPECT_FALSE(file["attributes"].contains("/"));  // no node with samples, no root attributes
}

TEST_F(NodeTypes, EmptySweeperChunkTakesTheLastWaveOfTheNewestChunk) {
  // The chunk written (the first) is empty; the newest chunk holds two waves.
  auto node = makeNode<CoreSweeperWave>("/dev/n", {{}, {sweeperWave(5, 10), sweeperWave(6, 20)}});
  const nlohmann::json file = writeOne(node);
  const auto& datasets = file["datasets"];
  EXPECT_EQ(datasets["/000/dev/n/frequency"]["values"], nlohmann::json({20, 21}));
  EXPECT_EQ(datasets["/000/dev/n/flags"]["values"], nlohmann::json({7, 8}));
  EXPECT_EQ(datasets["/000/dev/n/timestamp"]["values"], nlohmann::json({6}));
  EXPECT_FALSE(datasets.contains("/000/dev/n/sweeperheader"));
}

TEST_F(NodeTypes, EmptyChunksOfTypesWithoutColumnsLeaveNothing) {
  for (auto node : {std::shared_ptr<VqNode>(makeNode<CoreSweeperWave>("/dev/n", {{}})),
                    std::shared_ptr<VqNode>(makeNode<CoreVectorData>("/dev/n", {{}}))}) {
    TempDirectory own;
    const nlohmann::json file = writeOne(node, own);
    EXPECT_THAT(file["groups"], ::testing::Not(::testing::Contains("/000/dev/n")));
  }
}

TEST_F(NodeTypes, ExistingColumnsAreNotWrittenAgainForEmptyChunks) {
  HDF5Interface writer(temp.path().string(), "run", 0, "", std::make_unique<DeviceType>(), 0, false, 0);
  CoreDouble first;
  first.timestamp = 1;
  first.value = 1.5;
  CoreNodeTree tree;
  tree["/dev/n"] = oneSampleNode(first);
  ASSERT_EQ(writer.write(tree), 1u);
  auto empty = makeNode<CoreDouble>("/dev/n", {{}});
  empty->lastValue() = first;
  empty->setTimeBase(1.0);
  tree["/dev/n"] = empty;
  ASSERT_EQ(writer.write(tree), 1u);
  const nlohmann::json file = readH5(temp.path() / "run_000" / "run_00000.h5");
  EXPECT_EQ(file["datasets"]["/000/dev/n/value"]["values"], nlohmann::json({1.5}));
  EXPECT_EQ(file["datasets"]["/000/dev/n/timestamp"]["values"], nlohmann::json({1}));
  // The attributes of the first write stay as they were.
  EXPECT_NE(file["attributes"]["/000/dev/n"]["timebase"]["value"], 1.0);
}

}  // namespace
}  // namespace orvane
