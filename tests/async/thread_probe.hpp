#pragma once

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace orvane::test {

// The number of threads of this process whose name is `name`.
inline int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string taskName;
    std::getline(comm, taskName);
    if (taskName == name) ++count;
  }
  return count;
}

// The number of threads of this process.
inline int threadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The number of open file descriptors of this process.
inline int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace orvane::test
