#pragma once

#include "nodes/core_node_visitor_for.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

// Finds the value type under which the C API reports a result node (what `vqAPIModGetChunk`
// then writes for its chunks): for doubles, integers, texts, scope waves and tree changes the
// type of a timestamped node differs from that of a plain one (VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE
// or VQ_VALUE_TYPE_DOUBLE, ...); every other class has one type, the module waves
// VQ_VALUE_TYPE_SWEEPER_WAVE, VQ_VALUE_TYPE_SPECTRUM_WAVE and VQ_VALUE_TYPE_ADVISOR_WAVE among
// them. TRV vectors and nodes without data give VQ_VALUE_TYPE_NONE.
class CoreNodeTypeVisitor final : public CoreNodeVisitorFor<CoreNodeTypeVisitor> {
 public:
  // VQ_VALUE_TYPE_NONE before a visit.
  VQValueType_enum valueType() const { return valueType_; }

 private:
  friend class CoreNodeVisitorFor<CoreNodeTypeVisitor>;
  template <class T>
  void visitNode(const vqData<T>& node);
  void visitNode(const VqNodeNone&) { valueType_ = VQ_VALUE_TYPE_NONE; }

  VQValueType_enum valueType_ = VQ_VALUE_TYPE_NONE;
};

extern template class CoreNodeVisitorFor<CoreNodeTypeVisitor>;

}  // namespace orvane
