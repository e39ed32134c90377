#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "conversion/conversion_session.hpp"
#include "conversion/node_data.hpp"
#include "nodes/api_level.hpp"
#include "nodes/continuous_time.hpp"
#include "nodes/vq_node.hpp"

namespace orvane {

// Poll flags that the conversion reads; the other bits belong to the rest of the poll.
inline constexpr uint32_t kPollFillHoles = 1u << 0;
inline constexpr uint32_t kPollThrowOnSampleLoss = 1u << 2;
inline constexpr uint32_t kPollDetectSampleLoss = 1u << 3;

// True when the whole path (any letter case) names a node whose samples are equisampled:
// "/devN/pids/N/stream/(error|shift|value)" or "/devN/boxcars/N/sample".
bool isEquisampledPath(std::string_view path);

namespace detail {

// Turns the `NodeData` of one path into node data: a new node for a path that the tree does
// not hold yet (`convert`), or data appended to the node it holds (`convertInto`). A caller
// must know: decoded values are moved out of the `NodeData`, and the `ContinuousTime` record
// given at construction (the path's record of the missing-sample handler) is copied into the
// node's last chunk with every holder of decoded values.
class ConverterToVqNodeHelper final : public NodeDataVisitor {
 public:
  // `session` answers time bases; `pollFlags` bits 0 (fill holes), 2 (throw on sample loss)
  // and 3 (detect sample loss) set up new nodes; `apiLevel` picks the node class of
  // timestamped byte arrays. Session and record are referenced and must outlive the converter.
  ConverterToVqNodeHelper(ConversionSession& session, uint32_t pollFlags, VQAPIVersion_enum apiLevel,
                          const ContinuousTime& continuousTime);

  // A new node holding the data: one chunk, named after the path, with the session's time
  // base for the path, the loss settings of the poll flags and the equisampled mark of the
  // path. Throws `VQException` for an event whose value type has no node series, and what
  // appending throws (an empty-chunk error, a sample loss with throwing enabled). The node is
  // made shared, as the node trees hold it.
  std::shared_ptr<VqNode> convert(NodeData& data);

  // Appends the data to `node`, which must be of the class that `convert` makes for it (else
  // `VQTypeMismatchException`, nothing appended). Name, time base and settings stay.
  void convertInto(NodeData& data, VqNode& node);

  void visit(std::vector<TrvDemodulatorVectorData>& values) override { takeValues(values); }
  void visit(std::vector<TrvScopeVectorData>& values) override { takeValues(values); }
  void visit(std::vector<TrvResultLoggerVectorData>& values) override { takeValues(values); }
  void visit(std::vector<TrvWaveformVectorData>& values) override { takeValues(values); }
  void visit(std::vector<CoreVectorData>& values) override { takeValues(values); }
  void visit(std::vector<CoreDemodSample>& values) override { takeValues(values); }
  void visit(const VQEvent& event) override;

 private:
  template <class T>
  void takeValues(std::vector<T>& values);
  void reset();

  ConversionSession& session_;
  uint32_t pollFlags_;
  VQAPIVersion_enum apiLevel_;
  const ContinuousTime& continuousTime_;
  std::function<std::shared_ptr<VqNode>()> makeNode_;
  std::function<void(VqNode&)> append_;
  // Appending names the node after the event's path, the data's path in lower case.
  bool appendNamesNode_ = false;
};

}  // namespace detail

}  // namespace orvane
