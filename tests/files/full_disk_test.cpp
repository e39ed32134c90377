// Writes that fail part-way (a full disk, here a file-size limit) give a clear error and leave no
// half-written file under a final name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <sstream>

#include "files/csv_interface.hpp"
#include "files/zview_interface.hpp"
#include "files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/file_size_limit.hpp"

namespace orvane {
namespace {

using testing::expectFileTooLarge;
using testing::fileNames;
using testing::makeNode;

std::vector<CoreImpedanceSample> impedances(std::size_t n) {
  std::vector<CoreImpedanceSample> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i].timestamp = i;
  return samples;
}

bool hasTemporaryFile(const std::filesystem::path& folder) {
  for (const std::string& name : fileNames(folder)) {
    if (name.find(".tmp") != std::string::npos) return true;
  }
  return false;
}

class FullDisk : public ::testing::Test {
 protected:
  TempDirectory temp;
  ScopedEnvironment config{"XDG_CONFIG_HOME", (temp.path() / "config").string()};
};

TEST_F(FullDisk, ReplacedZViewFileIsNotLeftHalfWritten) {
  { ZViewFile createsTheTemplate("/x", temp.path().string(), "t"); }
  const std::string folder = (temp.path() / "imp_000").string();
  const int code = orvane::testing::runWithFileSizeLimit(16384, [&] {
    ZViewInterface zview(temp.path().string(), "imp", 0, true);
    CoreNodeTree tree;
    tree["/dev/imp"] = makeNode<CoreImpedanceSample>("/dev/imp", {impedances(2000)});
    return expectFileTooLarge([&] { zview.write(tree); }, folder + "/dev_imp_00000.txt");
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fileNames(folder).empty());
}

TEST_F(FullDisk, StructureDocumentIsWrittenWholeOrNotAtAll) {
  const std::filesystem::path folder = temp.path() / "run_000";
  const int code = orvane::testing::runWithFileSizeLimit(8192, [&] {
    CSVInterface csv(temp.path().string(), "run", 0, 0, "; ", false);
    CoreNodeTree tree;
    for (int i = 0; i < 40; ++i) {
      const std::string path = "/dev/node" + std::to_string(i);
      tree[path] = makeNode<CoreDouble>(path, {{CoreDouble(1, 2.0)}});
    }
    csv.write(tree, "C");
    return expectFileTooLarge([&] { csv.close(); }, (folder / "structure.xml").string());
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "structure.xml"));
  EXPECT_FALSE(hasTemporaryFile(folder));
  EXPECT_EQ(fileNames(folder).size(), 40u);
}

TEST_F(FullDisk, AppendedCsvFileReportsTheFailedWrite) {
  const std::filesystem::path folder = temp.path() / "run_000";
  const int code = orvane::testing::runWithFileSizeLimit(65536, [&] {
    CSVInterface csv(temp.path().string(), "run", 0, 0, "; ", false);
    CoreNodeTree tree;
    tree["/dev/imp"] = makeNode<CoreImpedanceSample>("/dev/imp", {impedances(5000)});
    const int result = expectFileTooLarge([&] { csv.write(tree, "C"); }, (folder / "dev_imp_00000.csv").string());
    // The interface keeps serving: a small node still goes to its own file.
    CoreNodeTree small;
    small["/dev/small"] = makeNode<CoreDouble>("/dev/small", {{CoreDouble(1, 2.0)}});
    csv.write(small, "C");
    return result;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testing::readFile(folder / "dev_small_00000.csv"), "chunk; timestamp; value\n0; 1; 2\n");
}

// A failed append is cut back to where the save began: the next save's lines start on a line
// of their own, and every line has the header's fields.
TEST_F(FullDisk, FailedAppendLeavesNoTornLineForTheNextSave) {
  const std::filesystem::path file = temp.path() / "run_000" / "dev_imp_00000.csv";
  CoreNodeTree small;
  small["/dev/imp"] = makeNode<CoreImpedanceSample>("/dev/imp", {impedances(3)});
  CoreNodeTree large;
  large["/dev/imp"] = makeNode<CoreImpedanceSample>("/dev/imp", {impedances(5000)});
  CSVInterface(temp.path().string(), "run", 0, 0, "; ", false).write(small, "C");
  const std::string before = testing::readFile(file);
  const int code = orvane::testing::runWithFileSizeLimit(before.size() + 20000, [&] {
    CSVInterface csv(temp.path().string(), "run", 0, 0, "; ", false);
    return expectFileTooLarge([&] { csv.write(large, "C"); }, file.string());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testing::readFile(file), before);
  CSVInterface(temp.path().string(), "run", 0, 0, "; ", false).write(small, "C");
  const std::string after = testing::readFile(file);
  ASSERT_EQ(after.substr(0, before.size()), before);
  const auto fields = [](const std::string& line) { return std::count(line.begin(), line.end(), ';'); };
  std::istringstream lines(after);
  std::string header, line;
  std::getline(lines, header);
  while (std::getline(lines, line)) EXPECT_EQ(fields(line), fields(header)) << line;
}

}  // namespace
}  // namespace orvane
