#include "wiring_leftovers.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/temp_directory.hpp"

using orvane::testing::TempDirectory;

namespace orvane::brevixmon {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(WiringLeftovers, TemporariesOfEndedWritersGoAndEverythingElseStays) {
  TempDirectory directory;
  const std::string ended = std::to_string(endedProcess());
  const std::string own = std::to_string(::getpid());
  const std::string running = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"lab1.json.tmp." + ended + ".0", true},
      // A predecessor that had this process's id.
      {"lab1.json.tmp." + own + ".3", true},
      // Another monitor sharing the directory may be writing it now.
      {"lab1.json.tmp." + running + ".1", false},
      {"lab1.json", false},
      {"lab1.json.tmp." + ended, false},
      {"lab1.json.tmp.x.1", false},
      {"lab1.json.tmp." + ended + ".1.bak", false},
      {".tmp." + ended + ".1", false},
  };
  for (const Case& c : cases) std::ofstream(directory.path() / c.name) << "{}";
  // A directory of that name is nobody's temporary file.
  fs::create_directory(directory.path() / ("lab2.json.tmp." + ended + ".4"));

  EXPECT_EQ(removeLeftoverTemporaries(directory.path()), 2U);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(directory.path() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(directory.path() / ("lab2.json.tmp." + ended + ".4")));
  EXPECT_EQ(removeLeftoverTemporaries(directory.path() / "absent"), 0U);
}

}  // namespace
}  // namespace orvane::brevixmon
