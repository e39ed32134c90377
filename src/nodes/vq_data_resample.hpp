#pragma once

// `makeDataChunkResampled` of the node series: a source node's samples placed onto a time
// grid held in the destination's last chunk. Part of vq_data_impl.hpp.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "foundation/exceptions.hpp"
#include "nodes/grid_fill_state.hpp"
#include "nodes/node_errors.hpp"
#include "nodes/sample_traits.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {

namespace detail {

void logUltraFastGrid();

// `d` rounded half away from zero (d + 0.5 or d - 0.5, truncated), clamped to the
// range of int64 so that no conversion is undefined.
inline int64_t roundHalfAwayFromZero(double d) {
  const double shifted = d >= 0.0 ? d + 0.5 : d - 0.5;
  if (!(shifted > -9.2e18)) return std::numeric_limits<int64_t>::min();
  if (!(shifted < 9.2e18)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(shifted);
}

// One call of the grid filling: the grid geometry, the target row and the running state of the
// general path.
template <class T>
class GridFiller {
 public:
  static constexpr ResampleGroup kGroup = resampleGroup<T>();

  GridFiller(std::vector<T>& cells, GridFillState& state, uint64_t start, uint64_t step, uint64_t cols,
             int32_t mode, int32_t operation, uint64_t row, int32_t direction)
      : cells_(cells), state_(state), start_(start), step_(step), cols_(cols), mode_(mode),
        operation_(operation), row_(row), direction_(direction) {}

  // Each sample on the grid goes into the cell of its grid point, as it is.
  void fastPath(const typename vqData<T>::ChunkList& chunks) {
    uint64_t c = 0;
    uint64_t g = start_;
    const uint64_t end = start_ + step_ * cols_;
    for (const auto& chunk : chunks) {
      const auto& data = chunk->data;
      auto lo = std::partition_point(data.begin(), data.end(), [&](const T& s) { return sampleTimestamp(s) < start_; });
      auto hi = std::partition_point(lo, data.end(), [&](const T& s) { return sampleTimestamp(s) < end; });
      for (auto s = lo; s != hi; ++s) {
        while (c < cols_ && g < sampleTimestamp(*s)) {
          ++c;
          g += step_;
        }
        // A sample past the row's last grid point has no cell.
        if (c >= cols_) return;
        accumulate(*s, c);
        ++c;
        g = start_ + step_ * c;
      }
    }
  }

  // Each grid point takes a value from the samples around its grid time.
  void generalPath(const typename vqData<T>::ChunkList& chunks) {
    const uint64_t halfStep = step_ / 2;
    const uint64_t low = start_ < halfStep ? start_ : start_ - halfStep;
    const uint64_t high = low + step_ * cols_;
    uint64_t c = 0;
    uint64_t g = start_;
    const T* previous = nullptr;

    for (const auto& chunk : chunks) {
      const auto& data = chunk->data;
      auto lo = std::partition_point(data.begin(), data.end(), [&](const T& s) { return sampleTimestamp(s) < low; });
      auto hi = std::partition_point(lo, data.end(), [&](const T& s) { return sampleTimestamp(s) < high; });
      if (lo != data.begin() && lo != data.end()) --lo;
      if (hi != data.begin() && hi != data.end()) ++hi;
      auto q = lo;
      if (c >= cols_) return;

      while (true) {
        // Consume the samples up to the grid time; from the fourth on, those within half a
        // step before it make the point dense and enter its window mean.
        size_t k = 0;
        bool dense = false;
        mean_.reset();
        meanCount_ = 0;
        for (; q != hi && sampleTimestamp(*q) <= g; ++q, ++k) {
          if (k >= 3 && sampleTimestamp(*q) + halfStep >= g) {
            dense = true;
            if constexpr (kGroup == ResampleGroup::averaging) addToMean(*q);
          }
          previous = &*q;
        }
        if (q != hi) {
          assign(c, g, previous, q, hi, dense, halfStep);
        } else if (data.empty()) {
          break;
        } else if (q != data.begin()) {
          if (!previous && q == data.end()) previous = &data.back();
          break;
        } else if (previous) {
          // The whole chunk lies after the grid: the remaining points lie between the last
          // sample before and the chunk's first.
          assign(c, g, previous, data.begin(), data.begin(), false, halfStep);
        } else {
          break;
        }
        ++c;
        g += step_;
        if (c >= cols_) return;
      }
    }
  }

 private:
  using Iterator = typename std::vector<T>::const_iterator;

  uint64_t column(uint64_t c) const {
    const bool reverse = direction_ == static_cast<int32_t>(GridDirection::reverse) ||
                         (direction_ == static_cast<int32_t>(GridDirection::bidirectional) && row_ % 2 == 1);
    return reverse ? cols_ - 1 - c : c;
  }

  void addToMean(const T& sample) {
    if (!mean_) {
      mean_ = sample;
      meanCount_ = 1;
      return;
    }
    const double weight = 1.0 / static_cast<double>(meanCount_ + 1);
    for (auto field : AveragedFields<T>::fields) {
      (*mean_).*field = sample.*field * weight + (*mean_).*field * (static_cast<double>(meanCount_) * weight);
    }
    ++meanCount_;
  }

  // Forms the value of grid point c (grid time g) from its neighbours `previous` (at or
  // before g) and `next` (after g) and accumulates it into its cell. `windowEnd` bounds the
  // samples a dense point may still take into its mean.
  void assign(uint64_t c, uint64_t g, const T* previous, Iterator next, Iterator windowEnd, bool dense,
              uint64_t halfStep) {
    if (!previous || sampleTimestamp(*previous) > g) return;
    const uint64_t dist = sampleTimestamp(*next) - sampleTimestamp(*previous);
    // A neighbour distance of twice the smallest seen in this call is a gap in the data.
    if (smallestDistance_ && *smallestDistance_ <= std::numeric_limits<uint64_t>::max() / 2 &&
        dist >= 2 * *smallestDistance_) {
      return;
    }
    T value;
    if constexpr (kGroup == ResampleGroup::averaging) {
      if (dense) {
        for (auto it = next; it != windowEnd && sampleTimestamp(*it) < g + halfStep; ++it) addToMean(*it);
        value = *mean_;
        value.timestamp = g;
      } else {
        value = neighbourValue(*previous, *next, g, dist);
      }
    } else {
      // Without a window mean, a dense point takes the value of its neighbours like any other
      // point, so that the cell holds real data.
      value = neighbourValue(*previous, *next, g, dist);
    }
    accumulate(value, c);
    smallestDistance_ = smallestDistance_ ? std::min(*smallestDistance_, dist) : dist;
  }

  // The value at g chosen or interpolated between P and N: linear with mode 2, else the
  // nearer of the two (a tie takes P). The verbatim group takes P whole.
  T neighbourValue(const T& p, const T& n, uint64_t g, uint64_t dist) const {
    if constexpr (kGroup == ResampleGroup::verbatim) {
      return p;
    } else {
      const uint64_t offset = g - sampleTimestamp(p);
      T value;
      if (mode_ == static_cast<int32_t>(GridMode::linear)) {
        value = p;
        if (dist != 0) {
          if constexpr (kGroup == ResampleGroup::averaging) {
            const double r = static_cast<double>(static_cast<int64_t>(offset)) / static_cast<double>(static_cast<int64_t>(dist));
            for (auto field : AveragedFields<T>::fields) value.*field = p.*field + (n.*field - p.*field) * r;
          } else {
            const auto difference = static_cast<int64_t>(static_cast<uint64_t>(n.value) - static_cast<uint64_t>(p.value));
            const float d = static_cast<float>(difference) * (static_cast<float>(offset) / static_cast<float>(dist));
            value.value = static_cast<int64_t>(static_cast<uint64_t>(p.value) + static_cast<uint64_t>(roundHalfAwayFromZero(static_cast<double>(d))));
          }
        }
      } else {
        value = static_cast<int64_t>(offset) > static_cast<int64_t>(dist / 2) ? n : p;
      }
      value.timestamp = g;
      return value;
    }
  }

  void accumulate(const T& value, uint64_t c) {
    const uint64_t x = row_ * cols_ + column(c);
    T& cell = cells_[x];
    const uint32_t n = state_.counts[x];
    if (operation_ == static_cast<int32_t>(GridOperation::replace) || n == 0) {
      cell = value;
    } else if constexpr (kGroup == ResampleGroup::averaging) {
      const double weight = 1.0 / static_cast<double>(n + 1);
      for (auto field : AveragedFields<T>::fields) {
        cell.*field = value.*field * weight + cell.*field * (static_cast<double>(n) * weight);
      }
    } else if constexpr (kGroup == ResampleGroup::integer) {
      // A running mean of integer values, rounded; the cell keeps its first timestamp.
      const double weight = 1.0 / static_cast<double>(n + 1);
      const double mean =
          static_cast<double>(value.value) * weight + static_cast<double>(cell.value) * (static_cast<double>(n) * weight);
      cell.value = roundHalfAwayFromZero(mean);
    } else {
      // Samples taken whole cannot be averaged: the cell holds the newest one.
      cell = value;
    }
    state_.counts[x] = n + 1;
    state_.maxCount = std::max(state_.maxCount, n + 1);
  }

  std::vector<T>& cells_;
  GridFillState& state_;
  uint64_t start_;
  uint64_t step_;
  uint64_t cols_;
  int32_t mode_;
  int32_t operation_;
  uint64_t row_;
  int32_t direction_;
  std::optional<uint64_t> smallestDistance_;
  std::optional<T> mean_;
  size_t meanCount_ = 0;
};

}  // namespace detail

template <class T>
bool vqData<T>::makeDataChunkResampled(const VqNode& source, GridFillState& state, uint64_t start, uint64_t step,
                                       uint64_t timestamp, uint64_t cols, int32_t mode, int32_t operation,
                                       bool newGrid, uint64_t row, uint64_t rows, int32_t direction) {
  if constexpr (std::is_same_v<T, std::string>) {
    return false;
  } else {
    // Everything is checked before the grid chunk is touched.
    const vqData& node = detail::sameTypeNode<vqData>(source);
    if (step == 0) ORVANE_THROW(VQAPIException("The grid step must be at least one tick."));
    if (row >= rows) {
      ORVANE_THROW(VQAPIException("Grid row " + std::to_string(row) + " is beyond the " + std::to_string(rows) +
                                  " rows of the grid."));
    }
    if (cols > std::numeric_limits<uint32_t>::max() || rows > std::numeric_limits<uint32_t>::max() ||
        cols * rows > std::vector<T>().max_size()) {
      ORVANE_THROW(VQAPIException("A grid of " + std::to_string(rows) + " x " + std::to_string(cols) +
                                  " cells is too large."));
    }
    const uint64_t minDelta = node.getLastChunkMinDelta();
    const uint64_t lastTimestamp = node.getLastChunkTimestamp();

    const uint64_t total = cols * rows;
    bool appended = false;
    if (chunks_.empty() || newGrid || state.counts.size() != total) {
      chunks_.push_back(makeChunk());
      state.counts.clear();
      state.rowValues.clear();
      state.maxCount = 0;
      appended = true;
    }
    Chunk& grid = *chunks_.back();
    state.counts.resize(total, 0);
    state.rowValues.resize(rows, 0);
    grid.data.resize(total);
    grid.continuousTime.timestamp = timestamp;

    // A node resampled from itself reads a snapshot of its chunks, taken after the grid chunk
    // was prepared, so the grid is never read while it is written.
    const ChunkList sourceChunks = &node == this ? ChunkList(chunks_.begin(), std::prev(chunks_.end())) : ChunkList{};
    const ChunkList& chunks = &node == this ? sourceChunks : node.chunks_;

    detail::GridFiller<T> filler(grid.data, state, start, step, cols, mode, operation, row, direction);
    if (minDelta == step && (lastTimestamp - start) % step == 0) {
      detail::logUltraFastGrid();
      filler.fastPath(chunks);
    } else {
      filler.generalPath(chunks);
    }
    return appended;
  }
}

}  // namespace orvane
