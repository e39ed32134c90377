#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

// What a caller keeps between calls that fill one resampling grid: how many values went into
// each cell since the grid chunk was started, and the largest such count. The resampling
// resets it whenever it starts a new grid chunk.
struct GridFillState {
  // One entry per cell, row after row.
  std::vector<uint32_t> counts;
  // One entry per row; only kept sized to the number of rows here.
  std::vector<uint64_t> rowValues;
  // The largest entry of `counts` since the grid chunk was started.
  uint32_t maxCount = 0;
};

// Grid vocabulary shared by chunk headers and resampling.
enum class GridMode : int32_t { nearest = 1, linear = 2 };
enum class GridOperation : int32_t { replace = 0, average = 1 };
enum class GridDirection : int32_t { forward = 0, reverse = 1, bidirectional = 2 };

}  // namespace orvane
