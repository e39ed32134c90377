#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/front/asm_entry.hpp"
#include "sequencer/front/program_node.hpp"
#include "sequencer/front/value.hpp"
#include "sequencer/front/var_type.hpp"

namespace orvane::sequencer {

class Waveform;

// How an evaluated value may be used: none; bool, a 0/1 truth value; arg, a placeholder whose
// value is undetermined in this evaluation (built-ins skip their checks and emit nothing); vect.
enum class OperandKind : std::int32_t {
  none = 0,
  bool_ = 1,
  arg = 2,
  vect = 3,
};

// One value of an evaluation: a folded compile-time value or a run-time register.
struct EvalResultValue {
  VarType varType = VarType::notype;
  OperandKind operandKind = OperandKind::none;
  // The compile-time value; a none Value when there is none.
  Value value;
  // The register that holds a run-time value; -1 none.
  std::int32_t reg = -1;
};

// What evaluating one syntax-tree node (or a built-in call) yields: its values, the program-list
// entries it generated, the head of its program-tree chain and a few companions. Always held by
// a shared pointer; sub-results are combined by copying values and appending entries, never by
// sharing lists. Every setter replaces the whole value list by exactly one value.
class EvalResults {
 public:
  // No values, no entries, statementId -1.
  EvalResults() = default;
  // One value of `type` (operand kind none, no Value, register -1) and otherwise empty.
  explicit EvalResults(VarType type);

  void setValue(const EvalResultValue& value);
  void setType(VarType type);
  void setResult(VarType type, std::int32_t reg);
  void setConst(const Value& value);
  void setConstDouble(double value);
  void setString(VarType type, const std::string& text);
  void setTypedValue(VarType type, const Value& value);
  void setKindValue(VarType type, OperandKind kind, const Value& value);
  void setFull(VarType type, OperandKind kind, const Value& value, std::int32_t reg);

  std::size_t valueCount() const noexcept { return values.size(); }

  void appendAsm(const AsmEntry& entry);
  void appendAsm(const std::vector<AsmEntry>& entries);

  // Appends `chain` at the end of the result's program-tree chain (it becomes the head when
  // there is none). Does nothing for null.
  void appendNode(const std::shared_ptr<Node>& chain);

  // Writes `id` into every entry currently in the list and into the results' own statementId.
  void setStatementId(std::int32_t id);

  // True for a single value of `type`; with no value or several, true only for notype.
  bool isType(VarType type) const;
  // True for a single value of either type.
  bool isOneOf(VarType first, VarType second) const;

  std::vector<EvalResultValue> values;
  std::vector<AsmEntry> asmList;
  // The evaluated code ends in a return.
  bool returns = false;
  // First node of the program-tree chain of the evaluated code.
  std::shared_ptr<Node> node;
  // The waveform of a waveform result or element.
  std::shared_ptr<Waveform> wave;
  // Source-like text of the construct, for messages and timing statements.
  std::string text;
  // The construct's timing statement; -1 none.
  std::int32_t statementId = -1;
  // Describes an indexed waveform element.
  std::shared_ptr<EvalResults> element;
};

// An empty shared EvalResults.
std::shared_ptr<EvalResults> makeEvalResults();

}  // namespace orvane::sequencer
