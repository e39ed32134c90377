// A settings save that fails part-way (a full disk, here a file-size limit) gives a clear error
// and leaves the former file as it was.

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/file_size_limit.hpp"
#include "settings/settings_save.hpp"

namespace orvane {
namespace {

using testing::expectFileTooLarge;

bool hasTemporaryFile(const std::filesystem::path& folder) {
  for (const std::string& name : testing::fileNames(folder)) {
    if (name.find(".tmp") != std::string::npos) return true;
  }
  return false;
}

TEST(SettingsFullDisk, SettingsFileKeepsItsFormerContent) {
  TempDirectory temp;
  const auto file = temp.path() / "settings.xml";
  { std::ofstream(file) << "<settings format=\"6\"/>"; }
  boost::property_tree::ptree document;
  document.put("settings.nodes.text", std::string(64 * 1024, 'x'));
  const int code = orvane::testing::runWithFileSizeLimit(16384, [&] {
    return expectFileTooLarge([&] { ptreeToFile(document, file.string()); }, file.string());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testing::readFile(file), "<settings format=\"6\"/>");
  EXPECT_FALSE(hasTemporaryFile(temp.path()));
}

}  // namespace
}  // namespace orvane
