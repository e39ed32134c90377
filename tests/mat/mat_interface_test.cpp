#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "foundation/exceptions.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "mat/mat_interface.hpp"
#include "mat_test_support.hpp"
#include "nodes/core_node_tree.hpp"
#include "samples/sample_records.hpp"
#include "foundation/testing/file_size_limit.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::makeNode;

CoreNodeTree demodTree(std::size_t samples) {
  std::vector<CoreDemodSample> data(samples);
  for (std::size_t i = 0; i < samples; ++i) data[i].timestamp = i;
  CoreNodeTree tree;
  tree["/dev1234/demods/0/sample"] = makeNode<CoreDemodSample>("", {data});
  return tree;
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MatInterface, SavesAreNumberedAndCounted) {
  TempDirectory temp;
  MATInterface mat(temp.path().string(), "stream", 0, 0);
  EXPECT_EQ(mat.save(demodTree(3)), 1);
  const auto first = fs::file_size(temp.path() / "stream_000" / "stream_00000.mat");
  EXPECT_EQ(mat.bytesWritten(), first);
  mat.save(demodTree(3));
  EXPECT_EQ(filesIn(temp.path() / "stream_000"), (std::vector<std::string>{"stream_00000.mat", "stream_00001.mat"}));
  EXPECT_EQ(mat.bytesWritten(), 2 * first);
  mat.setDirectoryNumber(1);
  EXPECT_EQ(mat.bytesWritten(), 2 * first);
  mat.save(CoreNodeTree{});
  EXPECT_EQ(filesIn(temp.path() / "stream_001"), std::vector<std::string>{"stream_00000.mat"});
  EXPECT_EQ(mat.bytesWritten(), 128u + 56u);
}

TEST(MatInterface, EmptyTreeFileIsTheHeaderAndOneEmptyArray) {
  TempDirectory temp;
  MATInterface mat(temp.path().string(), "e", 0, 0);
  mat.save(CoreNodeTree{});
  const std::string bytes = testing::readFile(temp.path() / "e_000" / "e_00000.mat");
  ASSERT_EQ(bytes.size(), 184u);
  EXPECT_EQ(testing::u32At(bytes, 128), static_cast<std::uint32_t>(miMATRIX));
  EXPECT_EQ(testing::u32At(bytes, 132), 48u);
  EXPECT_EQ(testing::u32At(bytes, 144), static_cast<std::uint32_t>(mxUINT8_CLASS));
  EXPECT_EQ(testing::u32At(bytes, 160), 0u);  // 0 x 0
  EXPECT_EQ(testing::u32At(bytes, 164), 0u);
}

TEST(MatInterface, AnExistingFileIsReplaced) {
  TempDirectory temp;
  fs::create_directories(temp.path() / "r_000");
  { std::ofstream(temp.path() / "r_000" / "r_00000.mat") << std::string(100000, 'x'); }
  MATInterface mat(temp.path().string(), "r", 0, 0);
  mat.save(CoreNodeTree{});
  EXPECT_EQ(fs::file_size(temp.path() / "r_000" / "r_00000.mat"), 184u);
}

TEST(MatInterface, FailedSavesLeaveNoFileAndNoCountChange) {
  TempDirectory temp;
  struct Case {
    const char* label;
    std::string directory;
    std::string name;
    std::function<CoreNodeTree()> tree;
    std::string message;  // empty: any message
  };
  const std::string base = temp.path().string();
  const std::size_t room = 260 - base.size() - std::string("/_000/_00000.mat").size();
  const std::string longName(room / 2 + 1, 'n');
  std::vector<CoreScopeWave> badScope(1);
  badScope[0].sampleformat = 3;
  const Case cases[] = {
      {"path of 261 code units", base, longName, [] { return CoreNodeTree{}; },
       "Too long path string '" + base + "/" + longName + "_000/" + longName + "_00000.mat'."},
      {"unsupported scope format", base, "scope",
       [&] {
         CoreNodeTree t;
         t["/dev1/scopes/0/wave"] = makeNode<CoreScopeWave>("", {badScope});
         return t;
       },
       "Not supported scope sample format 3"},
      {"empty directory", "", "x", [] { return CoreNodeTree{}; }, "MAT save refused: no save directory is set."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MATInterface mat(c.directory, c.name, 0, 0);
    EXPECT_EQ(testing::thrownMessage<VQException>([&] { mat.save(c.tree()); }), c.message);
    EXPECT_EQ(mat.fileNumber(), 0u);
    EXPECT_EQ(mat.bytesWritten(), 0u);
    const auto dir = fs::path(c.directory) / (c.name + "_000");
    for (const auto& f : filesIn(dir)) ADD_FAILURE() << "left behind: " << f;
  }
}

TEST(MatInterface, PathLengthLimitCountsUtf16CodeUnits) {
  TempDirectory temp;
  const std::string base = temp.path().string();
  // base + "/" + n + "_000/" + n + "_00000.mat" = base + 2n + 16 code units.
  for (std::size_t total : {260u, 261u}) {
    SCOPED_TRACE(total);
    const std::size_t n = (total - base.size() - 16) / 2;
    const std::string name(n, 'p');
    const std::string extra((total - base.size() - 16) % 2, 'q');
    MATInterface mat(base + extra, name, 0, 0);
    fs::create_directories(base + extra);
    if (total == 260) {
      EXPECT_NO_THROW(mat.save(CoreNodeTree{}));
    } else {
      EXPECT_THROW(mat.save(CoreNodeTree{}), VQAPIException);
    }
  }
}

TEST(MatInterface, UnwritableFolderGivesAClearError) {
  TempDirectory temp;
  const fs::path blocker = temp.path() / "file";
  { std::ofstream(blocker) << "x"; }
  MATInterface mat(blocker.string(), "x", 0, 0);
  EXPECT_THROW(mat.save(CoreNodeTree{}), std::exception);
  EXPECT_EQ(mat.fileNumber(), 0u);
}

TEST(MatInterface, FullDiskThrowsAndLeavesNoHalfFile) {
  TempDirectory temp;
  const auto tree = demodTree(200000);
  const int code = orvane::testing::runWithFileSizeLimit(1 << 20, [&] {
    MATInterface mat(temp.path().string(), "full", 0, 0);
    try {
      mat.save(tree);
    } catch (const VQException& e) {
      const std::string m = e.what();
      if (m.find("File too large") == std::string::npos) return 2;
      return mat.fileNumber() == 0 && mat.bytesWritten() == 0 ? 0 : 3;
    }
    return 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(filesIn(temp.path() / "full_000").empty());
}

}  // namespace
}  // namespace orvane
