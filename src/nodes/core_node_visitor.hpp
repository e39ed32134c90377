#pragma once

#include <cstdint>
#include <string>

namespace orvane {

template <class T>
class vqData;
class VqNodeNone;

struct CoreAdvisorWave;
struct CoreAsyncReply;
struct CoreAuxInSample;
struct CoreComplex;
struct CoreCounterSample;
struct CoreDemodSample;
struct CoreDioSample;
struct CoreDouble;
struct CoreImpedanceSample;
struct CoreInteger;
struct CorePwaWave;
struct CoreScopeWave;
struct CoreSpectrumWave;
struct CoreString;
struct CoreSweeperWave;
struct CoreTreeChange;
struct CoreTriggerSample;
struct CoreVectorData;
struct TrvDemodulatorVectorData;
struct TrvResultLoggerVectorData;
struct TrvScopeVectorData;
struct TrvWaveformVectorData;

// Receives a node under its concrete class: `VqNode::accept` calls the one overload of the
// node's own class. The order of the overloads is fixed (implementations in other
// subsystems rely on it); every implementation gives all 25, an empty body where it ignores a
// class. Visitors are never deleted through this base. The `vqData<uint64_t>` overload is
// reached by no node class of the system.
class CoreNodeVisitor {
 public:
  virtual void visit(const vqData<TrvDemodulatorVectorData>& node) = 0;
  virtual void visit(const vqData<TrvScopeVectorData>& node) = 0;
  virtual void visit(const vqData<TrvResultLoggerVectorData>& node) = 0;
  virtual void visit(const vqData<TrvWaveformVectorData>& node) = 0;
  virtual void visit(const vqData<CoreTriggerSample>& node) = 0;
  virtual void visit(const vqData<CoreCounterSample>& node) = 0;
  virtual void visit(const vqData<CoreImpedanceSample>& node) = 0;
  virtual void visit(const vqData<CoreVectorData>& node) = 0;
  virtual void visit(const vqData<CoreAsyncReply>& node) = 0;
  virtual void visit(const vqData<CoreAdvisorWave>& node) = 0;
  virtual void visit(const vqData<CoreSpectrumWave>& node) = 0;
  virtual void visit(const vqData<CoreSweeperWave>& node) = 0;
  virtual void visit(const vqData<CoreTreeChange>& node) = 0;
  virtual void visit(const vqData<CoreScopeWave>& node) = 0;
  virtual void visit(const vqData<CorePwaWave>& node) = 0;
  virtual void visit(const vqData<CoreComplex>& node) = 0;
  virtual void visit(const vqData<CoreDouble>& node) = 0;
  virtual void visit(const vqData<CoreDioSample>& node) = 0;
  virtual void visit(const vqData<CoreAuxInSample>& node) = 0;
  virtual void visit(const vqData<CoreDemodSample>& node) = 0;
  virtual void visit(const vqData<uint64_t>& node) = 0;
  virtual void visit(const vqData<CoreInteger>& node) = 0;
  virtual void visit(const vqData<std::string>& node) = 0;
  virtual void visit(const vqData<CoreString>& node) = 0;
  virtual void visit(const VqNodeNone& node) = 0;

 protected:
  ~CoreNodeVisitor() = default;
};

}  // namespace orvane
