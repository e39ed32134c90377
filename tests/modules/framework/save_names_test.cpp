#include "modules/framework/save_names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvane {
namespace {

TEST(CleanSaveFileName, AlwaysOneComponentBelowTheSaveDirectory) {
  const std::pair<std::string, std::string> cases[] = {
      {"daq", "daq"},
      {"../", "_"},
      {"....//", "__"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"/abs", "_abs"},
      {"a\\b", "a_b"},
      {"a<b", "a&lt;b"},
      {"a&lt;b", "a&lt;b"},
      {"a&#60;b", "a&lt;b"},
      {"x&y", "x&amp;y"},
      {"(", "("},
      {"[", "["},
      {"*", "*"},
      {".hidden", "hidden"},
      {"..", "_"},
      {"", "_"},
      {"tab\there", "tab_here"},
      {std::string("nul\0x", 5), "nul_x"},
      {"name_000x", "name_000x"},
  };
  for (const auto& [name, expected] : cases) {
    const std::string cleaned = cleanSaveFileName(name);
    EXPECT_EQ(cleaned, expected) << name;
    EXPECT_EQ(cleanSaveFileName(cleaned), cleaned) << "cleaning twice: " << name;
    const auto joined = (std::filesystem::path("/save") / cleaned).lexically_normal();
    EXPECT_EQ(joined.parent_path(), std::filesystem::path("/save")) << name;
  }
}

class SaveFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("orvane-save-names-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void make(const std::string& name) const { std::filesystem::create_directory(folder_ / name); }

  std::filesystem::path folder_;
};

TEST_F(SaveFolders, NumberingContinuesAfterTheHighestFolderOfTheName) {
  EXPECT_EQ(nextFreeSaveNumber(folder_ / "missing", "daq"), 0u);
  EXPECT_EQ(nextFreeSaveNumber(folder_, "daq"), 0u);
  make("daq_000");
  make("daq_002");
  EXPECT_EQ(nextFreeSaveNumber(folder_, "daq"), 3u);
  make("daq_1000");
  EXPECT_EQ(nextFreeSaveNumber(folder_, "daq"), 1001u);
  // Other names, other suffixes and numbers beyond 32 bits are not folders of the name.
  make("daq_autosave_007");
  make("daq_2000x");
  make("daq_");
  make("xdaq_5000");
  make("daq_4294967296");
  make("daq_99999999999999999999999");
  std::ofstream(folder_ / "daq_3000");  // a file, not a folder
  EXPECT_EQ(nextFreeSaveNumber(folder_, "daq"), 1001u);
  EXPECT_EQ(nextFreeSaveNumber(folder_, "daq_autosave"), 8u);
  make("daq_4294967295");
  EXPECT_EQ(nextFreeSaveNumber(folder_, "daq"), 4294967296u);
  // A name with expression characters is taken literally.
  make("a(b_004");
  EXPECT_EQ(nextFreeSaveNumber(folder_, "a(b"), 5u);
  EXPECT_EQ(nextFreeSaveNumber(folder_, "a."), 0u);
}

}  // namespace
}  // namespace orvane
