#include "foundation/files.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace fs = std::filesystem;
namespace {

// An absolute path from the environment variable `name`, if it holds one (relative values are
// invalid for the XDG variables and ignored).
std::optional<fs::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> homeDirectory() {
  if (auto home = absoluteFromEnvironment("HOME")) return home;
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return std::nullopt;
  return fs::path(entry->pw_dir);
}

// Creates every missing level of `dir` with mode 0700, as the XDG folders want.
bool makeUserDirectories(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

// Creates `dir` when missing and checks that it is usable; throws VQException `failure` when
// there is no folder or it cannot be made or entered.
std::string checkedUserFolder(const std::optional<fs::path>& dir, const char* failure) {
  if (!dir || !makeUserDirectories(*dir) || ::access(dir->c_str(), R_OK | W_OK | X_OK) != 0) {
    ORVANE_THROW(VQException(failure));
  }
  return dir->string();
}

std::string userFolder(const char* variable, const char* fallbackBelowHome, const char* failure) {
  std::optional<fs::path> dir = absoluteFromEnvironment(variable);
  if (!dir) {
    if (auto home = homeDirectory()) dir = *home / fallbackBelowHome;
  }
  return checkedUserFolder(dir, failure);
}

// The value of `line` when it assigns the user-dirs key `key` (`KEY="value"`, blanks allowed
// around '=', a backslash taking the next character literally); empty for any other line.
std::optional<std::string> userDirsValue(std::string_view line, std::string_view key) {
  auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skipBlanks();
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') return value;
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return std::nullopt;  // no closing quote
}

// The documents folder that the user-dirs configuration names, if it names a valid one: the
// last valid XDG_DOCUMENTS_DIR line, an absolute path or one below "$HOME/".
std::optional<fs::path> documentsFromUserDirs() {
  std::optional<fs::path> config = absoluteFromEnvironment("XDG_CONFIG_HOME");
  if (!config) {
    const std::optional<fs::path> home = homeDirectory();
    if (!home) return std::nullopt;
    config = *home / ".config";
  }
  std::ifstream in(*config / "user-dirs.dirs");
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(in, line)) {
    const std::optional<std::string> value = userDirsValue(line, "XDG_DOCUMENTS_DIR");
    if (!value) continue;
    if (value->starts_with('/')) {
      found = fs::path(*value);
    } else if (value->starts_with("$HOME/")) {
      const std::string rest = value->substr(6);
      if (const std::optional<fs::path> home = homeDirectory()) found = rest.empty() ? *home : *home / rest;
    }
  }
  return found;
}

// The user's documents folder as the XDG user-dirs convention defines it.
std::optional<fs::path> documentsFolder() {
  if (auto dir = absoluteFromEnvironment("XDG_DOCUMENTS_DIR")) return dir;
  if (auto dir = documentsFromUserDirs()) return dir;
  if (auto home = homeDirectory()) return *home / "Documents";
  return std::nullopt;
}

}  // namespace

std::string VqFolder::vqFolder(int type) {
  switch (type) {
    case userData:
      return checkedUserFolder(documentsFolder(),
                               "Could not identify/create the user data directory or directory is "
                               "not accessible.");
    case userSettings:
      return userFolder("XDG_CONFIG_HOME", ".config",
                        "Could not identify/create the user setting directory or directory is not "
                        "accessible.");
    case programFolder:
    case executableFolder:
      return programDirectory();
    default:
      ORVANE_THROW(std::invalid_argument("Unknown directory type."));
  }
}

fs::path makeProductPath(const std::string& base, const fs::path& first, const fs::path& second) {
  fs::path path = base;
  if (base != "/data" && base != "/settings") path /= "Orvane";
  path /= "Arvenic";
  path /= first;
  if (!second.empty()) path /= second;
  return path;
}

void makeDirectories(const fs::path& directory) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    ORVANE_THROW(VQException(
        "Could not create directory '" + quotedPath(directory) + "'. " + ec.message(),
        VQ_ERROR_FILE));
  }
  if (!canCreateFileIn(directory)) {
    ORVANE_THROW(VQException("Could not access directory '" + quotedPath(directory) + "'.",
                             VQ_ERROR_FILE));
  }
}

std::string programDirectory() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

void initUtf8PathLocale() {
  static std::once_flag once;
  std::call_once(once, [] {
    boost::locale::generator generator;
    generator.use_ansi_encoding(false);
    boost::filesystem::path::imbue(generator(""));
  });
}

bool isManifestPresent() {
  static const bool present = false;
  return present;
}

std::string quotedPath(const fs::path& path) {
  std::string text = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '&') text += '&';
    text += c;
  }
  return text + '"';
}

bool canCreateFileIn(const fs::path& directory) {
  std::string probe = (directory / ".write-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
}

}  // namespace orvane
