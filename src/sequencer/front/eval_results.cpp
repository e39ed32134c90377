#include "sequencer/front/eval_results.hpp"

namespace orvane::sequencer {

EvalResults::EvalResults(VarType type) { setType(type); }

void EvalResults::setValue(const EvalResultValue& value) {
  values.assign(1, value);
}

void EvalResults::setType(VarType type) { setFull(type, OperandKind::none, Value(), -1); }

void EvalResults::setResult(VarType type, std::int32_t reg) { setFull(type, OperandKind::none, Value(), reg); }

void EvalResults::setConst(const Value& value) { setFull(VarType::const_, OperandKind::none, value, -1); }

void EvalResults::setConstDouble(double value) { setConst(Value(value)); }

void EvalResults::setString(VarType type, const std::string& text) {
  setFull(type, OperandKind::none, Value(text), -1);
}

void EvalResults::setTypedValue(VarType type, const Value& value) { setFull(type, OperandKind::none, value, -1); }

void EvalResults::setKindValue(VarType type, OperandKind kind, const Value& value) {
  setFull(type, kind, value, -1);
}

void EvalResults::setFull(VarType type, OperandKind kind, const Value& value, std::int32_t reg) {
  values.clear();
  values.push_back(EvalResultValue{type, kind, value, reg});
}

void EvalResults::appendAsm(const AsmEntry& entry) { asmList.push_back(entry); }

void EvalResults::appendAsm(const std::vector<AsmEntry>& entries) {
  if (&entries == &asmList) {
    const std::vector<AsmEntry> copy = entries;
    asmList.insert(asmList.end(), copy.begin(), copy.end());
    return;
  }
  asmList.insert(asmList.end(), entries.begin(), entries.end());
}

void EvalResults::appendNode(const std::shared_ptr<Node>& chain) {
  if (!chain) return;
  if (!node) {
    node = chain;
    return;
  }
  const auto last = Node::getLast(node);
  last->next = chain;
  chain->parent = last;
}

void EvalResults::setStatementId(std::int32_t id) {
  for (auto& entry : asmList) entry.statementId = id;
  statementId = id;
}

bool EvalResults::isType(VarType type) const {
  if (values.size() != 1) return type == VarType::notype;
  return values.front().varType == type;
}

bool EvalResults::isOneOf(VarType first, VarType second) const {
  return values.size() == 1 && (values.front().varType == first || values.front().varType == second);
}

std::shared_ptr<EvalResults> makeEvalResults() { return std::make_shared<EvalResults>(); }

}  // namespace orvane::sequencer
