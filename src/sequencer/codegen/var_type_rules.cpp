#include "sequencer/codegen/var_type_rules.hpp"

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

[[noreturn]] void refuse(VarType first, VarType second) {
  throw VarTypeException(formatCompilerMessage(141, varTypeToString(first), varTypeToString(second)));
}

}  // namespace

std::string operandKindToString(OperandKind kind) {
  switch (kind) {
    case OperandKind::bool_: return "bool";
    case OperandKind::arg: return "arg";
    case OperandKind::vect: return "vect";
    case OperandKind::none: break;
  }
  return "none";
}

VarType combineVarTypes(VarType first, VarType second) {
  using enum VarType;
  // Each rule decides for some second types and hands the others on down the chain
  // void -> var -> string -> const -> cvar -> wave -> notype; the first type picks the rule to
  // start with.
  enum class Rule { void_, var, string, const_, cvar, wave, notype };
  Rule rule;
  switch (first) {
    case void_: rule = Rule::void_; break;
    case var: rule = Rule::var; break;
    case string: rule = Rule::string; break;
    case const_: rule = Rule::const_; break;
    case cvar: rule = Rule::cvar; break;
    case wave: rule = Rule::wave; break;
    case notype: rule = Rule::notype; break;
    default: refuse(first, second);
  }
  switch (rule) {
    case Rule::void_:
      if (second == notype) return void_;
      [[fallthrough]];
    case Rule::var:
      if (second == notype || second == var || second == const_ || second == cvar) return var;
      [[fallthrough]];
    case Rule::string:
      if (second == notype || second == string || second == const_ || second == cvar) return string;
      if (second == wave) return wave;
      [[fallthrough]];
    case Rule::const_:
      if (second == notype || second == const_) return const_;
      if (second == var) return var;
      if (second == wave) return wave;
      if (second == cvar) return cvar;
      [[fallthrough]];
    case Rule::cvar:
      if (second == notype || second == const_ || second == cvar) return cvar;
      if (second == var) return var;
      if (second == wave) return wave;
      [[fallthrough]];
    case Rule::wave:
      if (second == notype || second == string || second == const_ || second == wave || second == cvar) return wave;
      [[fallthrough]];
    case Rule::notype:
      break;
  }
  if (static_cast<std::int32_t>(second) < 0 || static_cast<std::int32_t>(second) > 6) refuse(first, second);
  return second;
}

OperandKind combineOperandKinds(OperandKind first, OperandKind second) {
  using enum OperandKind;
  if (first == none) return second;
  if (second == none) return first;
  if (first == arg || second == arg) return arg;
  if (first == bool_ || second == bool_) return bool_;
  return none;
}

}  // namespace orvane::sequencer
