#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "nodes/vq_data.hpp"
#include "samples/vector_data.hpp"

// The files tests write into folders of their own, some with a user folder of their own.
using orvane::testing::ScopedEnvironment;
using orvane::testing::TempDirectory;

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

// A vector value of `elementType` whose bytes are those of `elements`.
template <class T>
CoreVectorData vectorOf(std::uint32_t elementType, const std::vector<T>& elements) {
  CoreVectorData value;
  value.elementType = elementType;
  value.data->resize(elements.size() * sizeof(T));
  if (!elements.empty()) std::memcpy(value.data->data(), elements.data(), value.data->size());
  return value;
}

// For a body of `runWithFileSizeLimit`: 0 when `write` throws `VQException` naming "File too
// large" and `path`, 2 when it throws another such exception, 1 when it throws nothing.
inline int expectFileTooLarge(const std::function<void()>& write, const std::string& path) {
  try {
    write();
  } catch (const VQException& e) {
    const std::string message = e.what();
    return message.find("File too large") != std::string::npos && message.find(path) != std::string::npos ? 0 : 2;
  }
  return 1;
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
