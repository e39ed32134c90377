#pragma once

// Places one path's recorded samples onto the grid row of one trigger frame.

#include <cstdint>
#include <span>
#include <string>

#include "nodes/core_node_visitor_for.hpp"

namespace orvane {

namespace detail {
class NodeTrigMetaData;
}

// A visitor that fills a frame's block of one path with the samples of the path's recorded
// node: `columns` columns, column k at tick gridStart + k x step.
//
// Samples that lie on the column raster (same spacing as the step, no rate change, the last
// sample on the raster) are copied one per column; anything else is resampled: linear in the
// linear and the exact grid mode, where columns covered by dense data take the mean of the
// samples within half a step, nearest neighbour in any other mode. Columns whose neighbours lie
// at least twice the smallest seen gap apart stay empty (sample loss). A step below one tick
// always resamples. Build it on the stack per path and frame and pass it to the node's
// accept; it owns nothing and must not outlive the block, the selectors or `frequencyOut`.
class DataResampler final : public CoreNodeVisitorFor<DataResampler> {
 public:
  DataResampler(detail::NodeTrigMetaData& target, std::span<const std::uint64_t> selectors, std::uint64_t gridStart,
                std::int64_t step, std::uint64_t columns, std::int32_t gridMode, double* frequencyOut, bool preview)
      : target_(target),
        selectors_(selectors),
        gridStart_(gridStart),
        step_(step),
        columns_(columns),
        gridMode_(gridMode),
        frequencyOut_(frequencyOut),
        preview_(preview) {}

  // The grid-assembly routine for element type T (one instance per element type).
  template <class T>
  void resample(const vqData<T>& node);

 private:
  friend class CoreNodeVisitorFor<DataResampler>;
  // The classes with samples on a time axis are resampled (the two with a frequency then report
  // it); the TRV vectors, the plain texts and integers without a time axis, and nodes without
  // data leave the block untouched.
  template <class T>
  void visitNode(const vqData<T>& node);
  void visitNode(const VqNodeNone&) {}

  template <class T>
  bool isExact(const vqData<T>& node) const;
  template <class T>
  void copyExact(const vqData<T>& node);
  template <class T>
  void interpolate(const vqData<T>& node);
  template <class T, bool Direct>
  void interpolateWith(const vqData<T>& node);
  template <class T>
  void reportFrequency(const vqData<T>& node);

  detail::NodeTrigMetaData& target_;
  std::span<const std::uint64_t> selectors_;
  std::uint64_t gridStart_;
  std::int64_t step_;
  std::uint64_t columns_;
  std::int32_t gridMode_;
  double* frequencyOut_;
  bool preview_;
};

extern template class CoreNodeVisitorFor<DataResampler>;

}  // namespace orvane
