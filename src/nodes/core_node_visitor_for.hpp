#pragma once

#include "nodes/core_node_visitor.hpp"

namespace orvane {

// A CoreNodeVisitor whose every operation hands the node, under its own class, to one handler
// of the derived class: `visit(node)` calls `Derived::visitNode(node)`. The derived class gives
// a visitNode that takes every class, usually a template over `vqData<T>` for the classes it
// treats alike and an overload for `VqNodeNone`, and overrides no operation itself; a class that
// reaches no visitNode fails to compile. A template reaches every class, a new one too, so it
// passes over (does nothing, or gives an empty or neutral result instead of the class's own)
// only classes it names: its condition for passing over is the list of them, or, where passing
// over is what is left for the classes its code does not treat, a static_assert there lists the
// classes that may come that way. A new class then gets the treatment of the classes the
// template does not name, or fails to compile until someone decides; it is never passed over in
// silence. A private visitNode needs the base as a friend.
//
// A derived class whose visitNode is defined in its source (where the per-class code and its
// includes belong) declares `extern template class CoreNodeVisitorFor<Derived>;` after itself,
// and its source instantiates `template class CoreNodeVisitorFor<Derived>;` after the
// definition: the 25 operations are then made in that source alone.
template <class Derived>
class CoreNodeVisitorFor : public CoreNodeVisitor {
 public:
#define ORVANE_VISIT_OPERATION(Node) void visit(const Node& node) override;
  ORVANE_CORE_NODE_CLASSES(ORVANE_VISIT_OPERATION)
#undef ORVANE_VISIT_OPERATION

 protected:
  CoreNodeVisitorFor() = default;
  ~CoreNodeVisitorFor() = default;
};

#define ORVANE_VISIT_OPERATION(Node)                          \
  template <class Derived>                                    \
  void CoreNodeVisitorFor<Derived>::visit(const Node& node) { \
    static_cast<Derived&>(*this).visitNode(node);             \
  }
ORVANE_CORE_NODE_CLASSES(ORVANE_VISIT_OPERATION)
#undef ORVANE_VISIT_OPERATION

}  // namespace orvane
