#pragma once

#include <memory>

#include "mat/mat_elements.hpp"
#include "nodes/core_node_visitor.hpp"

namespace orvane {

// Builds the MAT element that stands for one node: a module node becomes a 1 x N cell of all
// its chunks (0 x 0 for a single empty chunk), any other node its last chunk, or its last
// value when that chunk is empty and the type keeps one. Nodes with no MAT form (the TRV vector
// types) and nodes without data give the empty 0 x 0 array. Used for one `accept`.
class MATVisitor final : public CoreNodeVisitor {
 public:
  void visit(const vqData<TrvDemodulatorVectorData>& node) override;
  void visit(const vqData<TrvScopeVectorData>& node) override;
  void visit(const vqData<TrvResultLoggerVectorData>& node) override;
  void visit(const vqData<TrvWaveformVectorData>& node) override;
  void visit(const vqData<CoreTriggerSample>& node) override;
  void visit(const vqData<CoreCounterSample>& node) override;
  void visit(const vqData<CoreImpedanceSample>& node) override;
  void visit(const vqData<CoreVectorData>& node) override;
  void visit(const vqData<CoreAsyncReply>& node) override;
  void visit(const vqData<CoreAdvisorWave>& node) override;
  void visit(const vqData<CoreSpectrumWave>& node) override;
  void visit(const vqData<CoreSweeperWave>& node) override;
  void visit(const vqData<CoreTreeChange>& node) override;
  void visit(const vqData<CoreScopeWave>& node) override;
  void visit(const vqData<CorePwaWave>& node) override;
  void visit(const vqData<CoreComplex>& node) override;
  void visit(const vqData<CoreDouble>& node) override;
  void visit(const vqData<CoreDioSample>& node) override;
  void visit(const vqData<CoreAuxInSample>& node) override;
  void visit(const vqData<CoreDemodSample>& node) override;
  void visit(const vqData<uint64_t>& node) override;
  void visit(const vqData<CoreInteger>& node) override;
  void visit(const vqData<std::string>& node) override;
  void visit(const vqData<CoreString>& node) override;
  void visit(const VqNodeNone& node) override;

  // The element of the node last visited.
  std::shared_ptr<MATBase> result;
};

// The per-node frame: the element of `node` as `MATVisitor` describes it. Converter errors
// pass out unchanged.
template <class T>
std::shared_ptr<MATBase> nodeToMAT(const vqData<T>& node, bool useLastValue);

}  // namespace orvane
