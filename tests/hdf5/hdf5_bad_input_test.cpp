// Saves that meet bad surroundings: a file at the path that is not HDF5, a dataset of other
// dimensions, a folder that cannot be made, a full disk, a non-ASCII folder. Each gives a
// clear error or the normal result, and no half file stays under a final name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "device/device_type.hpp"
#include "foundation/exceptions.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "hdf5_test_support.hpp"
#include "foundation/testing/file_size_limit.hpp"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::fileNames;
using testing::makeNode;
using testing::readH5;

std::vector<CoreDouble> doubles(std::size_t n) {
  std::vector<CoreDouble> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = CoreDouble{i, double(i)};
  return samples;
}

CoreNodeTree treeOf(std::shared_ptr<VqNode> node) {
  CoreNodeTree tree;
  tree["/dev/n"] = std::move(node);
  return tree;
}

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const VQException& e) {
    return e.what();
  }
  return "no error";
}

bool hasTemporaryFile(const std::filesystem::path& folder) {
  for (const std::string& name : fileNames(folder))
    if (name.find(".tmp") != std::string::npos) return true;
  return false;
}

class BadInput : public ::testing::Test {
 protected:
  HDF5Interface makeWriter(const std::string& directory, const std::string& name = "run", int mode = 0) {
    return HDF5Interface(directory, name, 0, "", std::make_unique<DeviceType>(), 0, false, mode);
  }
  std::filesystem::path folder() const { return temp.path() / "run_000"; }

  TempDirectory temp;
};

TEST_F(BadInput, AFileThatIsNotHdf5IsRefusedAndLeftAlone) {
  std::filesystem::create_directories(folder());
  { std::ofstream(folder() / "run_00000.h5") << "not hdf5"; }
  auto writer = makeWriter(temp.path().string());
  const std::string error = errorOf([&] { writer.write(treeOf(makeNode<CoreDouble>("/dev/n", {doubles(3)}))); });
  EXPECT_THAT(error, HasSubstr("Not an HDF5 file"));
  EXPECT_THAT(error, HasSubstr("run_00000.h5"));
  EXPECT_EQ(testing::readFile(folder() / "run_00000.h5"), "not hdf5");
  EXPECT_THAT(fileNames(folder()), ElementsAre("run_00000.h5"));
}

TEST_F(BadInput, AModuleDatasetOfOtherDimensionsIsAClearErrorAndTheFileKeepsItsData) {
  auto writer = makeWriter(temp.path().string());
  auto node = makeNode<CoreDouble>("/dev/n", {doubles(3)}, true);
  node->chunks().front()->header->createdTimestamp = 5;
  ASSERT_EQ(writer.write(treeOf(node)), 1u);
  auto longer = makeNode<CoreDouble>("/dev/n", {doubles(4)}, true);
  longer->chunks().front()->header->createdTimestamp = 5;
  const std::string error = errorOf([&] { writer.write(treeOf(longer)); });
  EXPECT_THAT(error, HasSubstr("/000/dev/n/"));
  EXPECT_THAT(error, HasSubstr("{3}"));
  const nlohmann::json file = readH5(folder() / "run_00000.h5");
  EXPECT_EQ(file["datasets"]["/000/dev/n/value"]["values"], nlohmann::json({0, 1, 2}));
}

TEST_F(BadInput, AFolderThatCannotBeMadeIsAClearError) {
  // A plain file where the base folder should be: no user, root included, can make it.
  { std::ofstream(temp.path() / "occupied") << "x"; }
  auto writer = makeWriter((temp.path() / "occupied").string());
  const std::string error = errorOf([&] { writer.write(treeOf(makeNode<CoreDouble>("/dev/n", {doubles(1)}))); });
  EXPECT_THAT(error, HasSubstr("occupied"));
}

TEST_F(BadInput, ASaveNameThatWouldLeaveTheFolderIsRefused) {
  const std::string error = errorOf([&] {
    auto writer = makeWriter(temp.path().string(), "../escape");
    writer.write(treeOf(makeNode<CoreDouble>("/dev/n", {doubles(1)})));
  });
  EXPECT_THAT(error, HasSubstr("Invalid save name"));
  EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "escape_000"));
}

TEST_F(BadInput, AFullDiskGivesAnErrorAndNoFileUnderItsFinalName) {
  const std::string directory = temp.path().string();
  const int code = orvane::testing::runWithFileSizeLimit(64 * 1024, [&] {
    auto writer = makeWriter(directory);
    const std::string error =
        errorOf([&] { writer.write(treeOf(makeNode<CoreDouble>("/dev/n", {doubles(100000)}))); });
    return error == "no error" ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(std::filesystem::exists(folder() / "run_00000.h5"));
  EXPECT_FALSE(hasTemporaryFile(folder()));
}

TEST_F(BadInput, AGroupIndexBeyondANodesChunksSkipsTheNode) {
  auto writer = makeWriter(temp.path().string());
  auto module = makeNode<CoreDouble>("/a", {doubles(1), doubles(2)}, true);
  std::uint64_t created = 10;
  for (auto& chunk : module->chunks()) chunk->header->createdTimestamp = created++;
  CoreNodeTree tree;
  tree["/a"] = module;
  tree["/dev/none"] = makeNode<CoreDouble>("/dev/none", {});  // no chunk at all
  ASSERT_EQ(writer.write(tree), 3u);
  const nlohmann::json file = readH5(folder() / "run_00000.h5");
  EXPECT_TRUE(file["datasets"].contains("/000/a/value"));
  EXPECT_TRUE(file["datasets"].contains("/001/a/value"));
  EXPECT_THAT(file["groups"], ::testing::Not(::testing::Contains("/002")));
}

TEST_F(BadInput, ANonAsciiFolderIsWrittenAsAnyOther) {
  const std::string directory = (temp.path() / "Messdaten ä Ω").string();
  auto writer = makeWriter(directory, "Lauf-μ");
  ASSERT_EQ(writer.write(treeOf(makeNode<CoreDouble>("/dev/n", {doubles(2)}))), 1u);
  const auto path = std::filesystem::path(directory) / "Lauf-μ_000" / "Lauf-μ_00000.h5";
  EXPECT_EQ(readH5(path)["datasets"]["/000/dev/n/value"]["values"], nlohmann::json({0, 1}));
  EXPECT_THAT(testing::h5dumpProperties(path, "/000/dev/n/value"), HasSubstr("H5S_UNLIMITED"));
  EXPECT_THAT(fileNames(path.parent_path()), ElementsAre("Lauf-μ_00000.h5"));
}

}  // namespace
}  // namespace orvane
