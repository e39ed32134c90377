#pragma once

#include <memory>

#include "mat/mat_elements.hpp"
#include "nodes/core_node_visitor_for.hpp"

namespace orvane {

// Builds the MAT element that stands for one node: a module node becomes a 1 x N cell of all
// its chunks (0 x 0 for a single empty chunk), any other node its last chunk, or its last
// value when that chunk is empty and the type keeps one. Nodes with no MAT form (the TRV vector
// types) and nodes without data give the empty 0 x 0 array. Used for one `accept`.
class MATVisitor final : public CoreNodeVisitorFor<MATVisitor> {
 public:
  // The element of the node last visited.
  std::shared_ptr<MATBase> result;

 private:
  friend class CoreNodeVisitorFor<MATVisitor>;
  template <class T>
  void visitNode(const vqData<T>& node);
  void visitNode(const VqNodeNone& node);
};

extern template class CoreNodeVisitorFor<MATVisitor>;

// The per-node frame: the element of `node` as `MATVisitor` describes it. Converter errors
// pass out unchanged.
template <class T>
std::shared_ptr<MATBase> nodeToMAT(const vqData<T>& node, bool useLastValue);

}  // namespace orvane
