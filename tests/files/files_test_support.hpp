#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../foundation/temp_directory.hpp"
#include "nodes/vq_data.hpp"

namespace orvane::testing {

// A node of sample type T named `path`, with one chunk per list of samples.
template <class T>
std::shared_ptr<vqData<T>> makeNode(const std::string& path, std::vector<std::vector<T>> chunks,
                                    bool moduleNode = false, bool timestamped = true) {
  auto node = std::make_shared<vqData<T>>(timestamped);
  node->setName(path);
  node->setModuleNode(moduleNode);
  for (auto& samples : chunks) {
    auto chunk = std::make_shared<vqDataChunk<T>>();
    chunk->data = std::move(samples);
    node->chunks().push_back(chunk);
  }
  return node;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Output and exit status of a shell command.
struct CommandResult {
  std::string output;
  int status = -1;
};

inline CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

// The names of the files in a folder, sorted.
inline std::vector<std::string> fileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvane::testing
