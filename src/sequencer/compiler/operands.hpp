#pragma once

// Operand classes shared by the statement and operator evaluators: an evaluation result is
// single when it holds exactly one value; its type is that value's VarType, notype otherwise.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "sequencer/front/eval_results.hpp"
#include "sequencer/front/expression.hpp"
#include "sequencer/front/var_type.hpp"

namespace orvane::sequencer::operands {

inline bool isSingle(const EvalResults& r) { return r.values.size() == 1; }
inline VarType typeOf(const EvalResults& r) { return isSingle(r) ? r.values.front().varType : VarType::notype; }
inline OperandKind kindOf(const EvalResults& r) {
  return isSingle(r) ? r.values.front().operandKind : OperandKind::none;
}
// The name of a result's type, as messages give it.
inline std::string typeName(const EvalResults& r) { return varTypeToString(typeOf(r)); }

inline bool isNumberType(VarType t) { return t == VarType::const_ || t == VarType::cvar; }
// A compile-time number: a single const or cvar.
inline bool isConstant(const EvalResults& r) { return isNumberType(typeOf(r)); }
// A run-time value in a register: a single var.
inline bool isVar(const EvalResults& r) { return typeOf(r) == VarType::var; }
inline const Value& valueOf(const EvalResults& r) { return r.values.front().value; }
inline std::int32_t regOf(const EvalResults& r) { return r.values.front().reg; }
// The value a block passes on: that of its last value, a none Value when it has none.
inline Value lastValue(const EvalResults& r) { return r.values.empty() ? Value() : r.values.back().value; }

// Appends one evaluated item of a comma list to `list`: its entries (moved over), its values,
// its returns flag, and its text, after ", " unless it is the first item.
inline void appendListItem(EvalResults& list, EvalResults& item, bool first) {
  list.appendAsm(std::move(item.asmList));
  list.values.insert(list.values.end(), item.values.begin(), item.values.end());
  list.returns = list.returns || item.returns;
  if (!first) list.text += ", ";
  list.text += item.text;
}

// Child `i` of a syntax-tree node; null when the construct left it out.
inline std::shared_ptr<Expression> child(const std::shared_ptr<Expression>& node, std::size_t i) {
  return i < node->children.size() ? node->children[i] : nullptr;
}

// -v of a 32-bit integer, in 64 bits: the caller hands it to the builders' range handling.
inline double negatedInt(std::int32_t v) { return -static_cast<double>(v); }

}  // namespace orvane::sequencer::operands
