#include "modules/framework/core_node_type_visitor.hpp"

#include "nodes/vq_data.hpp"

namespace orvane {

void CoreNodeTypeVisitor::visit(const vqData<CoreTriggerSample>&) { valueType_ = 47; }
void CoreNodeTypeVisitor::visit(const vqData<CoreCounterSample>&) { valueType_ = 46; }
void CoreNodeTypeVisitor::visit(const vqData<CoreImpedanceSample>&) { valueType_ = 68; }
void CoreNodeTypeVisitor::visit(const vqData<CoreVectorData>&) { valueType_ = 67; }
void CoreNodeTypeVisitor::visit(const vqData<CoreAsyncReply>&) { valueType_ = 50; }
void CoreNodeTypeVisitor::visit(const vqData<CoreAdvisorWave>&) { valueType_ = 66; }
void CoreNodeTypeVisitor::visit(const vqData<CoreSpectrumWave>&) { valueType_ = 65; }
void CoreNodeTypeVisitor::visit(const vqData<CoreSweeperWave>&) { valueType_ = 64; }
void CoreNodeTypeVisitor::visit(const vqData<CoreTreeChange>& node) { valueType_ = node.timestamped() ? 48 : 16; }
void CoreNodeTypeVisitor::visit(const vqData<CoreScopeWave>& node) { valueType_ = node.timestamped() ? 36 : 4; }
void CoreNodeTypeVisitor::visit(const vqData<CorePwaWave>&) { valueType_ = 8; }
void CoreNodeTypeVisitor::visit(const vqData<CoreComplex>&) { valueType_ = 34; }
void CoreNodeTypeVisitor::visit(const vqData<CoreDouble>& node) { valueType_ = node.timestamped() ? 32 : 1; }
void CoreNodeTypeVisitor::visit(const vqData<CoreDioSample>&) { valueType_ = 6; }
void CoreNodeTypeVisitor::visit(const vqData<CoreAuxInSample>&) { valueType_ = 5; }
void CoreNodeTypeVisitor::visit(const vqData<CoreDemodSample>&) { valueType_ = 3; }
void CoreNodeTypeVisitor::visit(const vqData<CoreInteger>& node) { valueType_ = node.timestamped() ? 33 : 2; }
void CoreNodeTypeVisitor::visit(const vqData<std::string>& node) { valueType_ = node.timestamped() ? 38 : 7; }
void CoreNodeTypeVisitor::visit(const vqData<CoreString>& node) { valueType_ = node.timestamped() ? 38 : 7; }

}  // namespace orvane
