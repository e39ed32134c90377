// Turning command-line configuration arguments into the list of files to load.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_paths.hpp"
#include "foundation/testing/temp_directory.hpp"

namespace orvane::brevixmon {
namespace {

namespace fs = std::filesystem;

class ConfigPaths : public ::testing::Test {
 protected:
  ConfigPaths() {
    fs::create_directories(root_ / "systems" / "nested");
    for (const char* file : {"systems/b.json", "systems/a.json", "systems/notes.txt", "systems/nested/c.json", "d.json"}) {
      std::ofstream(root_ / file) << "{}";
    }
    fs::create_directory_symlink(root_ / "systems" / "nested", root_ / "systems" / "linked");
    fs::create_symlink(root_ / "d.json", root_ / "systems" / "e.json");
  }
  orvane::testing::TempDirectory folder_{"monitor-configs"};
  const fs::path root_ = folder_.path();
};

TEST_F(ConfigPaths, DirectoriesGiveTheirFilesSortedWithoutDuplicates) {
  const std::vector<fs::path> files =
      expandConfigPaths({root_ / "systems", root_ / "d.json", root_ / "systems" / "a.json", root_ / "missing.json"});
  const std::vector<fs::path> expected = {root_ / "d.json",         root_ / "missing.json",
                                          root_ / "systems/a.json", root_ / "systems/b.json",
                                          root_ / "systems/e.json", root_ / "systems/notes.txt"};
  EXPECT_EQ(files, expected);
}

TEST_F(ConfigPaths, NoArgumentGivesNoFile) { EXPECT_TRUE(expandConfigPaths({}).empty()); }

}  // namespace
}  // namespace orvane::brevixmon
