#include "foundation/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/testing/file_size_limit.hpp"
#include "foundation/testing/temp_directory.hpp"

using orvane::testing::TempDirectory;

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writePlain(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

unsigned modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for the lifetime of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(AtomicFileTest, ReplacesContentKeepingModeAndLinks) {
  TempDirectory folder;
  const ScopedUmask mask(022);

  // A new file gets the umask's mode; a replaced one keeps its own.
  const fs::path fresh = folder.path() / "fresh.txt";
  replaceFile(fresh, "new");
  EXPECT_EQ(contentOf(fresh), "new");
  EXPECT_EQ(modeOf(fresh), 0644u);

  const fs::path secret = folder.path() / "secret.xml";
  writePlain(secret, "old settings");
  ::chmod(secret.c_str(), 0600);
  replaceFile(secret, "new settings");
  EXPECT_EQ(contentOf(secret), "new settings");
  EXPECT_EQ(modeOf(secret), 0600u);

  // A link, relative or absolute, and a chain of them: the target takes the content, the
  // links stay links.
  fs::create_directory(folder.path() / "real");
  const fs::path target = folder.path() / "real" / "settings.xml";
  writePlain(target, "old");
  ::chmod(target.c_str(), 0640);
  fs::create_symlink("real/settings.xml", folder.path() / "relative.xml");
  fs::create_symlink(target, folder.path() / "absolute.xml");
  fs::create_symlink("relative.xml", folder.path() / "chain.xml");
  for (const char* link : {"relative.xml", "absolute.xml", "chain.xml"}) {
    SCOPED_TRACE(link);
    const fs::path path = folder.path() / link;
    replaceFile(path, std::string("through ") + link);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(contentOf(target), std::string("through ") + link);
    EXPECT_EQ(modeOf(target), 0640u);
  }
  // A dangling link creates its target.
  fs::create_symlink("real/later.xml", folder.path() / "dangling.xml");
  replaceFile(folder.path() / "dangling.xml", "made");
  EXPECT_EQ(contentOf(folder.path() / "real" / "later.xml"), "made");

  EXPECT_EQ(namesIn(folder.path() / "real"), (std::vector<std::string>{"later.xml", "settings.xml"}));
}

TEST(AtomicFileTest, DiscardedOrUncommittedFileLeavesTheFormerOne) {
  TempDirectory folder;
  const fs::path path = folder.path() / "data.bin";
  writePlain(path, "former");
  {
    AtomicFile file(path);
    file.write("half");
    EXPECT_TRUE(fs::exists(file.temporaryPath()));
  }
  EXPECT_EQ(contentOf(path), "former");
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"data.bin"});
}

// Every failure leaves the former file as it was and no temporary file beside it; a process
// that dies between writing and renaming leaves the former file too.
TEST(AtomicFileTest, FailuresLeaveTheFormerFile) {
  struct Case {
    const char* name;
    std::function<int(const fs::path&)> child;  // 0 when the child saw what it expected
    bool leavesTemporary;
    mode_t folderMode;
  };
  const std::string big(64 * 1024, 'x');
  const std::vector<Case> cases = {
      {"full disk",
       [&](const fs::path& path) {
         try {
           replaceFile(path, big);
         } catch (const FileReplaceException& e) {
           return e.stage() == FileReplaceException::Stage::write && e.errorNumber() == EFBIG ? 0 : 1;
         }
         return 2;
       },
       false, 0755},
      {"unwritable folder",
       [](const fs::path& path) {
         // Root writes anywhere: the child gives up its rights first.
         if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
         try {
           replaceFile(path, "new");
         } catch (const FileReplaceException& e) {
           return e.stage() == FileReplaceException::Stage::open && e.errorNumber() == EACCES ? 0 : 1;
         }
         return 2;
       },
       false, 0555},
      {"crash between write and rename",
       [](const fs::path& path) {
         AtomicFile file(path);
         file.write("new content, never renamed");
         ::raise(SIGKILL);
         return 2;
       },
       true, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory folder;
    const fs::path path = folder.path() / "keep.txt";
    writePlain(path, "former");
    ::chmod(path.c_str(), 0644);
    ::chmod(folder.path().c_str(), c.folderMode);
    const int code = testing::runWithFileSizeLimit(16 * 1024, [&] { return c.child(path); });
    ::chmod(folder.path().c_str(), 0700);
    EXPECT_EQ(code, c.leavesTemporary ? 97 : 0);
    EXPECT_EQ(contentOf(path), "former");
    EXPECT_EQ(namesIn(folder.path()).size(), c.leavesTemporary ? 2u : 1u);
  }
}

}  // namespace
}  // namespace orvane
