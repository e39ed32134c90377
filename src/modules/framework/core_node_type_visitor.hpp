#pragma once

#include <cstdint>

#include "nodes/core_node_visitor.hpp"

namespace orvane {

// Finds the value-type number (VQValueType_enum) under which the C API reports a result node:
// 1 or 32 for doubles, 2 or 33 for integers, 7 or 38 for texts, 4 or 36 for scope waves, 16 or
// 48 for tree changes (the second when the node is timestamped), 3 demodulator samples, 5 aux
// inputs, 6 DIO, 8 PWA waves, 34 complex, 46 counters, 47 triggers, 50 asynchronous replies,
// 64 sweeper, 65 spectrum and 66 advisor waves, 67 vectors, 68 impedance samples; 0 for TRV
// vectors and nodes without data.
class CoreNodeTypeVisitor final : public CoreNodeVisitor {
 public:
  // 0 before a visit.
  std::uint32_t valueType() const { return valueType_; }

  void visit(const vqData<TrvDemodulatorVectorData>&) override {}
  void visit(const vqData<TrvScopeVectorData>&) override {}
  void visit(const vqData<TrvResultLoggerVectorData>&) override {}
  void visit(const vqData<TrvWaveformVectorData>&) override {}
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
  void visit(const vqData<uint64_t>&) override {}
  void visit(const vqData<CoreInteger>& node) override;
  void visit(const vqData<std::string>& node) override;
  void visit(const vqData<CoreString>& node) override;
  void visit(const VqNodeNone&) override {}

 private:
  std::uint32_t valueType_ = 0;
};

}  // namespace orvane
