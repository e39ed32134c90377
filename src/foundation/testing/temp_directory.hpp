#pragma once

// A folder of a test's, benchmark's or fuzz run's own, and an environment variable set for a
// while.

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::testing {

// A fresh folder named `prefix` and six random characters, removed with everything in it. It lies
// below the system's temporary directory, or, asked for memory, in shared memory where the
// machine has it (files written for every input of a fuzz run never reach a disk, even those
// that are synced). A folder that cannot be made throws std::system_error.
class TempDirectory {
 public:
  enum class Place { temporary, memory };

  explicit TempDirectory(std::string_view prefix = "orvane-test", Place place = Place::temporary) {
    namespace fs = std::filesystem;
    const fs::path base = place == Place::memory && fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                                                   : fs::temp_directory_path();
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make a folder like " + pattern);
    }
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, given no value, unsets) an environment variable for the lifetime of the object,
// then restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    hadValue_ = std::getenv(name) != nullptr;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (hadValue_) {
      ::setenv(name_, previous_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::string previous_;
  bool hadValue_ = false;
};

}  // namespace orvane::testing
