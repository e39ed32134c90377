#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/running_statistics.hpp"

namespace orvane {

// The per-cell bookkeeping of one result grid while frames are filed into it: for each of
// rows × cols cells the timestamp of its latest value and the running statistics of its
// repetitions.
struct GridCellBuffer {
  GridCellBuffer(std::uint64_t rows, std::uint64_t cols);

  // Every counter 0 and every statistics record empty; the sizes follow cellCount.
  void reset();

  std::uint64_t rows;
  std::uint64_t cols;
  std::uint64_t cellCount;
  std::vector<std::uint64_t> counters;
  std::vector<RunningStatistics> statistics;
};

// The buffers of a module, by result path.
using GridCellBuffers = std::map<std::string, GridCellBuffer>;

// The buffer of `path`, made with rows × cols when absent; an existing buffer keeps its own
// sizes whatever is passed. With `reset` the buffer returned is reset.
GridCellBuffer& gridCellBuffer(GridCellBuffers& buffers, const std::string& path, std::uint64_t rows,
                               std::uint64_t cols, bool reset);

}  // namespace orvane
