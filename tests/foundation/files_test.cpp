#include "foundation/files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"

using orvane::testing::TempDirectory;
using orvane::testing::ScopedEnvironment;

namespace orvane {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Files, MakeProductPath) {
  struct Case {
    const char* base;
    const char* first;
    const char* second;
    const char* path;
  };
  const Case cases[] = {
      {"/data", "WebServer", "", "/data/Arvenic/WebServer"},
      {"/settings", "WebServer", "setting", "/settings/Arvenic/WebServer/setting"},
      {"/data/", "WebServer", "", "/data/Orvane/Arvenic/WebServer"},
      {"/home/u/.config", "WebServer", "setting", "/home/u/.config/Orvane/Arvenic/WebServer/setting"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeProductPath(c.base, c.first, c.second), fs::path(c.path)) << c.base;
  }
}

TEST(Files, MakeDirectoriesCreatesAndLeavesUserFilesAlone) {
  TempDirectory temp;
  const fs::path dir = temp.path() / "a" / "b";
  makeDirectories(dir);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  writeFile(dir / "Info.txt", "keep me");
  makeDirectories(dir);
  EXPECT_EQ(readFile(dir / "Info.txt"), "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(Files, MakeDirectoriesFailures) {
  TempDirectory temp;
  writeFile(temp.path() / "file", "");
  struct Case {
    fs::path dir;
    std::string messageStart;
  };
  const Case cases[] = {
      {temp.path() / "file" / "sub",
       "Could not create directory '\"" + (temp.path() / "file" / "sub").string() + "\"'. "},
      {"/proc/self", "Could not access directory '\"/proc/self\"'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string());
    try {
      makeDirectories(c.dir);
      ADD_FAILURE() << c.dir;
    } catch (const VQException& e) {
      EXPECT_EQ(e.code(), 0x8011);
      EXPECT_TRUE(e.message().starts_with(c.messageStart)) << e.message();
    }
  }
}

TEST(Files, DocumentsFolderFollowsTheUserDirsConvention) {
  struct Case {
    const char* name;
    // XDG_DOCUMENTS_DIR; "{T}" stands for the scratch folder.
    std::optional<std::string> variable;
    // XDG_CONFIG_HOME; unset means below HOME.
    bool configHome;
    // The text of user-dirs.dirs; none means no file.
    std::optional<std::string> userDirs;
    // The folder expected, below the scratch folder.
    const char* expected;
  };
  const Case cases[] = {
      {"absolute variable first", "{T}/env docs", true, "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "env docs"},
      {"relative variable ignored", "relative/docs", true, "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "home/Docs"},
      {"user-dirs below HOME", std::nullopt, true,
       "# written by hand\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n",
       "home/My Papers"},
      {"user-dirs absolute", std::nullopt, true, "XDG_DOCUMENTS_DIR = \"{T}/elsewhere\"\n", "elsewhere"},
      {"user-dirs in ~/.config", std::nullopt, false, "XDG_DOCUMENTS_DIR=\"$HOME/Dotconfig\"\n",
       "home/Dotconfig"},
      {"last valid line wins", std::nullopt, true,
       "XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\nXDG_DOCUMENTS_DIR=\"Third\"\n",
       "home/Second"},
      {"commented line", std::nullopt, true, "# XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n", "home/Documents"},
      {"relative value ignored", std::nullopt, true, "XDG_DOCUMENTS_DIR=\"Papers\"\n", "home/Documents"},
      {"other variable ignored", std::nullopt, true, "XDG_DOCUMENTS_DIR=\"$USER/Papers\"\n", "home/Documents"},
      {"unquoted value ignored", std::nullopt, true, "XDG_DOCUMENTS_DIR=$HOME/Papers\n", "home/Documents"},
      {"no user-dirs file", std::nullopt, true, std::nullopt, "home/Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory scratch;
    auto expand = [&scratch](std::string text) {
      for (std::size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}")) {
        text.replace(at, 3, scratch.path().string());
      }
      return text;
    };
    const fs::path home = scratch.path() / "home";
    const fs::path config = c.configHome ? scratch.path() / "config" : home / ".config";
    ScopedEnvironment homeVariable("HOME", home.string());
    ScopedEnvironment configVariable("XDG_CONFIG_HOME",
                                     c.configHome ? std::optional<std::string>(config.string()) : std::nullopt);
    ScopedEnvironment documentsVariable("XDG_DOCUMENTS_DIR",
                                        c.variable ? std::optional<std::string>(expand(*c.variable)) : std::nullopt);
    if (c.userDirs) {
      fs::create_directories(config);
      writeFile(config / "user-dirs.dirs", expand(*c.userDirs));
    }
    const fs::path expected = scratch.path() / c.expected;
    EXPECT_EQ(VqFolder::vqFolder(VqFolder::userData), expected.string());
    struct stat info {};
    ASSERT_EQ(::stat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
  }
}

TEST(Files, DocumentsFolderIsCreatedPrivateAndKeepsItsFiles) {
  TempDirectory temp;
  ScopedEnvironment home("HOME", temp.path().string());
  ScopedEnvironment config("XDG_CONFIG_HOME", (temp.path() / "config").string());
  ScopedEnvironment documents("XDG_DOCUMENTS_DIR", std::nullopt);
  const fs::path docs = temp.path() / "Documents";
  EXPECT_EQ(VqFolder::vqFolder(VqFolder::userData), docs.string());
  struct stat info {};
  ASSERT_EQ(::stat(docs.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  writeFile(docs / "notes.txt", "keep me");
  EXPECT_EQ(VqFolder::vqFolder(VqFolder::userData), docs.string());
  EXPECT_EQ(readFile(docs / "notes.txt"), "keep me");
}

TEST(Files, UserSettingsFolderFollowsXdg) {
  TempDirectory temp;
  const fs::path config = temp.path() / "config" / "deep";
  ScopedEnvironment configHome("XDG_CONFIG_HOME", config.string());
  EXPECT_EQ(VqFolder::vqFolder(VqFolder::userSettings), config.string());
  struct stat info {};
  ASSERT_EQ(::stat(config.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ScopedEnvironment home("HOME", temp.path().string());
  ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(VqFolder::vqFolder(VqFolder::userSettings), (temp.path() / ".config").string());
}

TEST(Files, UserFolderFailuresAndUnknownType) {
  TempDirectory temp;
  writeFile(temp.path() / "file", "");
  ScopedEnvironment documents("XDG_DOCUMENTS_DIR", (temp.path() / "file" / "x").string());
  ScopedEnvironment configHome("XDG_CONFIG_HOME", (temp.path() / "file" / "y").string());
  const std::pair<int, const char*> cases[] = {
      {0, "Could not identify/create the user data directory or directory is not accessible."},
      {1, "Could not identify/create the user setting directory or directory is not accessible."},
  };
  for (const auto& [type, message] : cases) {
    SCOPED_TRACE(::testing::Message() << "folder type " << type);
    try {
      VqFolder::vqFolder(type);
      ADD_FAILURE() << type;
    } catch (const VQException& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
  try {
    VqFolder::vqFolder(4);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unknown directory type.");
  }
}

TEST(Files, ProgramDirectory) {
  const std::string dir = programDirectory();
  EXPECT_EQ(dir, fs::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_EQ(VqFolder::vqFolder(2), dir);
  EXPECT_EQ(VqFolder::vqFolder(3), dir);
  EXPECT_FALSE(isManifestPresent());
  initUtf8PathLocale();
  initUtf8PathLocale();
}

TEST(Files, QuotedPath) {
  EXPECT_EQ(quotedPath("/a\"b&c"), "\"/a&\"b&&c\"");
  EXPECT_EQ(quotedPath("plain"), "\"plain\"");
}

}  // namespace
}  // namespace orvane
