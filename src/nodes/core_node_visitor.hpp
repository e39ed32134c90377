#pragma once

#include <cstdint>
#include <string>

#include "samples/sample_forward.hpp"

namespace orvane {

template <class T>
class vqData;
class VqNodeNone;

// Applies X to every class of node, in the order of CoreNodeVisitor's operations. The order is
// that of the visitor's virtual table, which implementations in other subsystems rely on. The
// `vqData<uint64_t>` class is reached by no node of the system.
#define ORVANE_CORE_NODE_CLASSES(X)   \
  X(vqData<TrvDemodulatorVectorData>)  \
  X(vqData<TrvScopeVectorData>)        \
  X(vqData<TrvResultLoggerVectorData>) \
  X(vqData<TrvWaveformVectorData>)     \
  X(vqData<CoreTriggerSample>)         \
  X(vqData<CoreCounterSample>)         \
  X(vqData<CoreImpedanceSample>)       \
  X(vqData<CoreVectorData>)            \
  X(vqData<CoreAsyncReply>)            \
  X(vqData<CoreAdvisorWave>)           \
  X(vqData<CoreSpectrumWave>)          \
  X(vqData<CoreSweeperWave>)           \
  X(vqData<CoreTreeChange>)            \
  X(vqData<CoreScopeWave>)             \
  X(vqData<CorePwaWave>)               \
  X(vqData<CoreComplex>)               \
  X(vqData<CoreDouble>)                \
  X(vqData<CoreDioSample>)             \
  X(vqData<CoreAuxInSample>)           \
  X(vqData<CoreDemodSample>)           \
  X(vqData<uint64_t>)                  \
  X(vqData<CoreInteger>)               \
  X(vqData<std::string>)               \
  X(vqData<CoreString>)                \
  X(VqNodeNone)

// Receives a node under its concrete class: `VqNode::accept` calls the one `visit` of the
// node's own class, one operation per class of ORVANE_CORE_NODE_CLASSES in its order. Every
// implementation gives all 25, an empty body where it ignores a class; `CoreNodeVisitorFor`
// gives them from one handler. Visitors are never deleted through this base.
class CoreNodeVisitor {
 public:
#define ORVANE_VISIT_OPERATION(Node) virtual void visit(const Node& node) = 0;
  ORVANE_CORE_NODE_CLASSES(ORVANE_VISIT_OPERATION)
#undef ORVANE_VISIT_OPERATION

 protected:
  ~CoreNodeVisitor() = default;
};

}  // namespace orvane
