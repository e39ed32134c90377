// A folder of a fuzz run's own for the files its targets write or point the code at.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::fuzz {

// A new folder named after the target, removed when the run ends. It lies in shared memory where
// the machine has it, so that the files written for every input never reach a disk, else in the
// temporary folder. A run that cannot make it stops at once.
class RunFolder {
 public:
  explicit RunFolder(const char* target) {
    namespace fs = std::filesystem;
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / (std::string(target) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
  }
  ~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace orvane::fuzz
