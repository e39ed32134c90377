// What the HDF5 benchmarks write and where: demodulator samples of a known pattern, and a
// scratch folder below the temporary directory.

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/testing/temp_directory.hpp"
#include "nodes/vq_data.hpp"

namespace orvane::bench {

// A folder below the temporary directory, removed with its contents.
class ScratchFolder : public orvane::testing::TempDirectory {
 public:
  ScratchFolder() : TempDirectory("orvane-bench") {}

  // Removes what is in the folder.
  void clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path())) std::filesystem::remove_all(entry.path());
  }
};

// A demodulator node of one chunk of `count` samples, created at timestamp 1; a module node or
// a device node as `moduleNode` says.
inline std::shared_ptr<vqData<CoreDemodSample>> demodNode(std::int64_t count, bool moduleNode) {
  auto node = std::make_shared<vqData<CoreDemodSample>>(true);
  node->setModuleNode(moduleNode);
  auto chunk = std::make_shared<vqDataChunk<CoreDemodSample>>();
  chunk->header->createdTimestamp = 1;
  chunk->data.resize(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    CoreDemodSample& s = chunk->data[static_cast<std::size_t>(i)];
    s.timestamp = 1'000'000'000 + static_cast<std::uint64_t>(i) * 64;
    s.x = static_cast<double>(i) * 1e-6;
    s.y = -s.x;
    s.frequency = 1e6;
    s.phase = static_cast<double>(i) * 1e-3;
    s.bits = 0xFF;
    s.auxin0 = 1.5;
    s.auxin1 = 2.5;
  }
  node->chunks().push_back(chunk);
  return node;
}

}  // namespace orvane::bench
