#include "modules/daq/grid_cell_buffer.hpp"

namespace orvane {

GridCellBuffer::GridCellBuffer(std::uint64_t rowCount, std::uint64_t colCount)
    : rows(rowCount), cols(colCount), cellCount(rowCount * colCount), counters(cellCount), statistics(cellCount) {}

void GridCellBuffer::reset() {
  counters.assign(cellCount, 0);
  statistics.assign(cellCount, RunningStatistics{});
}

GridCellBuffer& gridCellBuffer(GridCellBuffers& buffers, const std::string& path, std::uint64_t rows,
                               std::uint64_t cols, bool reset) {
  auto found = buffers.find(path);
  if (found == buffers.end()) found = buffers.try_emplace(path, rows, cols).first;
  if (reset) found->second.reset();
  return found->second;
}

}  // namespace orvane
