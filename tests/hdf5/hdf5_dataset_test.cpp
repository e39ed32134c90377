// The dataset layer: extendible columns with their chunking and appends, whole datasets and
// their shapes, text columns; every file read back by h5py and h5dump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "hdf5/column_map.hpp"
#include "hdf5/h5_file.hpp"
#include "hdf5/hdf5_file_creator.hpp"
#include "hdf5_test_support.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using testing::readH5;

class DatasetLayer : public ::testing::Test {
 protected:
  // Runs `body` with the file of the creator open, then closes it.
  template <class F>
  void withFile(F body) {
    std::filesystem::create_directories(creator.saveDirectory());
    creator.openFile();
    body();
    creator.closeFile();
  }
  nlohmann::json contents() { return readH5(creator.outputPath()); }

  TempDirectory temp;
  HDF5FileCreator creator{temp.path().string(), "run", 0, "run", 0, false, "", nullptr};
};

std::vector<double> ramp(std::size_t n, double start = 0) {
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = start + static_cast<double>(i);
  return values;
}

TEST_F(DatasetLayer, ExtendibleColumnsAreChunkedByTheirFirstLengthClamped) {
  struct Case {
    std::size_t length;
    int chunk;
  };
  const Case cases[] = {{5, 100}, {99, 100}, {100, 100}, {1500, 1500}, {100000, 100000}, {250000, 100000}};
  creator.appendMode = true;
  withFile([&] {
    for (const Case& c : cases)
      writeColumnMap<double>(creator, "/g", {{"c" + std::to_string(c.length), ramp(c.length)}}, 1);
  });
  const nlohmann::json file = contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const auto& dataset = file["datasets"]["/g/c" + std::to_string(c.length)];
    EXPECT_EQ(dataset["chunks"], nlohmann::json::array({c.chunk}));
    EXPECT_EQ(dataset["maxshape"], nlohmann::json::array({-1}));
    EXPECT_EQ(dataset["shape"], nlohmann::json::array({c.length}));
  }
  const std::string dump = testing::h5dumpProperties(creator.outputPath(), "/g/c5");
  EXPECT_THAT(dump, HasSubstr("CHUNKED ( 100 )"));
  EXPECT_THAT(dump, HasSubstr("H5S_UNLIMITED"));
}

TEST_F(DatasetLayer, AppendAddsAtTheEndAndLeavesEarlierValues) {
  creator.appendMode = true;
  withFile([&] { writeColumnMap<double>(creator, "/a/b/c", {{"x", ramp(10)}}, 4); });
  withFile([&] { writeColumnMap<double>(creator, "/a/b/c", {{"x", ramp(3, 100)}}, 4); });
  const nlohmann::json file = contents();
  const auto& x = file["datasets"]["/a/b/c/x"];
  EXPECT_EQ(x["values"], nlohmann::json({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 101, 102}));
  EXPECT_EQ(x["dtype"], "float64");
}

TEST_F(DatasetLayer, AppendsAcrossChunkBoundariesKeepEveryValueInOrder) {
  // Appends that begin inside a chunk, fill whole chunks and end inside one, onto columns of
  // several element sizes, and onto a column stored in another type than the values have.
  struct Case {
    const char* name;
    std::vector<std::size_t> appends;  // the first sets the chunk size
  };
  const Case cases[] = {
      {"chunk 100", {100, 250, 30, 470, 1, 99, 1000}},
      {"chunk 150", {150, 149, 2, 449, 600}},
      {"chunk 100 from a short first append", {7, 93, 500, 3}},
  };
  creator.appendMode = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string group = std::string("/") + std::to_string(&c - cases);
    std::vector<double> all;
    for (const std::size_t n : c.appends) {
      const std::vector<double> values = ramp(n, static_cast<double>(all.size()) + 0.5);
      std::vector<std::uint64_t> counts(n);
      std::vector<float> halves(n);
      for (std::size_t i = 0; i < n; ++i) {
        counts[i] = static_cast<std::uint64_t>(all.size() + i) * 3;
        halves[i] = static_cast<float>(values[i]);
      }
      withFile([&] {
        writeColumnMap<double>(creator, group, {{"x", values}}, 1);
        writeColumnMap<std::uint64_t>(creator, group, {{"n", counts}}, 1);
        writeColumnMap<float>(creator, group, {{"f", halves}}, 1);
        // Stored as float32 by its first append, given doubles after it.
        if (all.empty()) {
          writeColumnMap<float>(creator, group, {{"mixed", halves}}, 1);
        } else {
          writeColumnMap<double>(creator, group, {{"mixed", values}}, 1);
        }
      });
      all.insert(all.end(), values.begin(), values.end());
    }
    const nlohmann::json file = contents();
    nlohmann::json counts = nlohmann::json::array();
    for (std::size_t i = 0; i < all.size(); ++i) counts.push_back(i * 3);
    EXPECT_EQ(file["datasets"][group + "/x"]["values"], nlohmann::json(all));
    EXPECT_EQ(file["datasets"][group + "/n"]["values"], counts);
    EXPECT_EQ(file["datasets"][group + "/f"]["values"], nlohmann::json(all));  // halves are exact floats
    EXPECT_EQ(file["datasets"][group + "/mixed"]["values"], nlohmann::json(all));
    EXPECT_EQ(file["datasets"][group + "/mixed"]["dtype"], "float32");
  }
}

TEST_F(DatasetLayer, WholeDatasetsTakeTheirShapeFromTheRowCount) {
  struct Case {
    const char* name;
    std::size_t values;
    std::uint64_t rows;
    std::vector<int> shape;
    bool logged;
  };
  const Case cases[] = {
      {"eight_in_four_rows", 8, 4, {4, 2}, false},
      {"one_row", 5, 1, {5}, false},
      {"rows_zero", 3, 0, {3}, false},
      {"ten_in_four_rows", 10, 4, {10}, true},  // no multiple: all values, one-dimensional
      {"fewer_than_rows", 2, 4, {2}, true},
  };
  testing::LogCapture log;
  withFile([&] {
    for (const Case& c : cases) writeColumnMap<double>(creator, "/m", {{c.name, ramp(c.values)}}, c.rows);
  });
  const nlohmann::json file = contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& dataset = file["datasets"][std::string("/m/") + c.name];
    EXPECT_EQ(dataset["shape"], nlohmann::json(c.shape));
    EXPECT_EQ(dataset["chunks"], nullptr);
    EXPECT_EQ(log.contains(logging::error, std::string("/m/") + c.name), c.logged);
  }
  EXPECT_EQ(file["datasets"]["/m/eight_in_four_rows"]["values"],
            nlohmann::json::parse("[[0,1],[2,3],[4,5],[6,7]]"));
}

TEST_F(DatasetLayer, WholeDatasetsWrittenInBlocksHoldEveryValueInRowMajorOrder) {
  // Blocks that start and end inside rows, span whole rows or sit inside one row, written in
  // any order: the dataset equals the one written at once.
  struct Case {
    const char* name;
    std::size_t values;
    std::uint64_t rows;
    std::vector<std::size_t> blocks;  // lengths, written last block first
    std::vector<int> shape;
  };
  const Case cases[] = {
      {"one_dimension", 10, 1, {3, 3, 4}, {10}},
      {"inside_rows", 24, 4, {2, 1, 9, 12}, {4, 6}},
      {"on_row_bounds", 24, 4, {6, 12, 6}, {4, 6}},
      {"no_multiple", 10, 4, {7, 3}, {10}},
  };
  testing::LogCapture log;
  withFile([&] {
    for (const Case& c : cases) {
      const std::vector<double> all = ramp(c.values);
      std::size_t end = c.values;
      for (auto length = c.blocks.rbegin(); length != c.blocks.rend(); ++length) {
        const std::size_t begin = end - *length;
        const ColumnMap<double> block{{c.name, std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(begin),
                                                                   all.begin() + static_cast<std::ptrdiff_t>(end))}};
        writeColumnBlock<double>(creator, "/b", block, c.rows, begin, c.values);
        end = begin;
      }
    }
  });
  const nlohmann::json file = contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& dataset = file["datasets"][std::string("/b/") + c.name];
    EXPECT_EQ(dataset["shape"], nlohmann::json(c.shape));
    nlohmann::json flat = nlohmann::json::array();
    for (const auto& value : dataset["values"]) {
      if (value.is_array())
        flat.insert(flat.end(), value.begin(), value.end());
      else
        flat.push_back(value);
    }
    EXPECT_EQ(flat, nlohmann::json(ramp(c.values)));
  }
  EXPECT_EQ(log.count(logging::error, "/b/no_multiple"), 1u);
}

TEST_F(DatasetLayer, ABlockPastTheEndOfAWholeDatasetIsRefused) {
  withFile([&] {
    try {
      writeColumnBlock<double>(creator, "/b", {{"v", ramp(3)}}, 1, 8, 10);
      ADD_FAILURE() << "no error";
    } catch (const VQException& e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr("/b/v"));
    }
  });
  EXPECT_FALSE(contents()["datasets"].contains("/b/v"));
}

TEST_F(DatasetLayer, WholeDatasetIsWrittenOverWithTheSameShapeAndRefusedWithAnother) {
  withFile([&] { writeColumnMap<double>(creator, "/m", {{"v", ramp(3)}}, 1); });
  withFile([&] { writeColumnMap<double>(creator, "/m", {{"v", ramp(3, 7)}}, 1); });
  EXPECT_EQ(contents()["datasets"]["/m/v"]["values"], nlohmann::json({7, 8, 9}));

  creator.openFile();
  try {
    writeColumnMap<double>(creator, "/m", {{"v", ramp(4)}}, 1);
    ADD_FAILURE() << "no error";
  } catch (const VQException& e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("/m/v"));
    EXPECT_THAT(std::string(e.what()), HasSubstr("{3}"));
  }
  // An append onto a whole dataset cannot grow it.
  creator.appendMode = true;
  EXPECT_THROW(writeColumnMap<double>(creator, "/m", {{"v", ramp(2)}}, 1), VQException);
  creator.closeFile();
  EXPECT_EQ(contents()["datasets"]["/m/v"]["values"], nlohmann::json({7, 8, 9}));
}

TEST_F(DatasetLayer, TextColumnsAreVariableLengthUtf8AndEmptyMapsMakeTheGroup) {
  creator.appendMode = true;
  withFile([&] {
    writeColumnMap<std::string>(creator, "/t", {{"value", {"", "Grüße", "a\"b"}}}, 1);
    writeColumnMap<float>(creator, "/empty/group", {}, 1);
  });
  const nlohmann::json file = contents();
  const auto& value = file["datasets"]["/t/value"];
  EXPECT_EQ(value["string"], "utf-8");
  EXPECT_EQ(value["variable"], true);
  EXPECT_EQ(value["values"], nlohmann::json({"", "Grüße", "a\"b"}));
  EXPECT_THAT(file["groups"], ::testing::Contains("/empty/group"));
}

TEST_F(DatasetLayer, ExistenceTestAnswersFalseForMissingParents) {
  withFile([&] {
    EXPECT_FALSE(creator.h5().exists("/no/such/path"));
    creator.h5().ensureGroup("/a/b");
    EXPECT_TRUE(creator.h5().exists("/a/b"));
    EXPECT_FALSE(creator.h5().exists("/a/b/c/d"));
  });
}

}  // namespace
}  // namespace orvane
