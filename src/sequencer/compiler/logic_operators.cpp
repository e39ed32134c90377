// Truth values, the bitwise, logical and shift operators, the comparisons and the unary
// operators.
#include "sequencer/codegen/var_type_rules.hpp"
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/compiler/operands.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

using namespace operands;

namespace {

using Ptr = std::shared_ptr<EvalResults>;

bool isBoolConstant(const EvalResults& r) { return isConstant(r) && kindOf(r) == OperandKind::bool_; }

Ptr foldedConstant(const EvalResults& l, const EvalResults& r, const Value& value) {
  auto out = makeEvalResults();
  out->setFull(combineVarTypes(typeOf(l), typeOf(r)), combineOperandKinds(kindOf(l), kindOf(r)), value, -1);
  return out;
}

// The direction and place count of a shift by `count`: a negative count turns the direction,
// and only the low five bits of the magnitude count (the magnitude of -2^31 counts as 0).
struct ShiftPlan {
  bool right;
  std::uint32_t places;
};
ShiftPlan planShift(bool right, std::int32_t count) {
  const std::uint32_t magnitude =
      count < 0 ? 0u - static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(count);
  return {right != (count < 0), magnitude % 32};
}

}  // namespace

std::shared_ptr<EvalResults> Compiler::toBoolean(const Ptr& operand, const ScopePtr&) {
  if (!operand) return makeEvalResults();
  if (isSingle(*operand) && kindOf(*operand) == OperandKind::bool_) return operand;
  auto out = makeEvalResults();
  out->appendAsm(operand->asmList);
  switch (typeOf(*operand)) {
    case VarType::var: {
      const std::int32_t r = newRegister();
      const std::string label = makeUniqueLabel("bool");
      out->appendAsm(asmCommands_->setZero(r));
      out->appendAsm(asmCommands_->BRZ(regOf(*operand), label, false));
      out->appendAsm(asmCommands_->setOne(r));
      out->appendAsm(asmCommands_->label(label));
      out->setFull(VarType::var, OperandKind::bool_, Value(), r);
      break;
    }
    case VarType::const_:
    case VarType::cvar:
      out->setFull(typeOf(*operand), OperandKind::none, Value(std::int32_t{valueOf(*operand).toInt() != 0}), -1);
      break;
    case VarType::string:
      out->setFull(VarType::const_, OperandKind::none, Value(std::int32_t{!valueOf(*operand).toString().empty()}),
                   -1);
      break;
    default: error(formatCompilerMessage(17, typeName(*operand)), -1); break;
  }
  return out;
}

std::shared_ptr<EvalResults> Compiler::evalBitAnd(const Ptr& left, const Ptr& right, const ScopePtr& scope) {
  return evalBitwise(left, right, scope, false);
}

std::shared_ptr<EvalResults> Compiler::evalBitOr(const Ptr& left, const Ptr& right, const ScopePtr& scope) {
  return evalBitwise(left, right, scope, true);
}

std::shared_ptr<EvalResults> Compiler::evalBitwise(const Ptr& left, const Ptr& right, const ScopePtr& scope,
                                                   bool isOr) {
  const EvalResults& l = *left;
  const EvalResults& r = *right;
  // A known truth value on one side: false decides "and" alone, true decides "or" alone; the
  // other value leaves the other side's truth value.
  const auto withBool = [&](const Ptr& var, const Ptr& constant) -> Ptr {
    if (valueOf(*constant).toBool() == isOr) {
      auto out = makeEvalResults();
      out->setFull(typeOf(*constant), OperandKind::bool_, valueOf(*constant), -1);
      return out;
    }
    auto b = toBoolean(var, scope);
    if (isSingle(*b)) b->values.front().operandKind = combineOperandKinds(kindOf(*b), kindOf(*constant));
    return b;
  };
  if (isVar(l) && isBoolConstant(r)) return withBool(left, right);
  if (isBoolConstant(l) && isVar(r)) return withBool(right, left);
  const auto withConstant = [&](const EvalResults& var, const EvalResults& constant) -> Ptr {
    if (!finiteImmediate(valueOf(constant))) return makeEvalResults();
    auto out = makeEvalResults();
    const std::int32_t reg = newRegister();
    out->appendAsm(var.asmList);
    out->appendAsm(isOr ? asmCommands_->ORIValue(reg, regOf(var), valueOf(constant))
                        : asmCommands_->ANDIValue(reg, regOf(var), valueOf(constant)));
    out->setFull(VarType::var, combineOperandKinds(kindOf(l), kindOf(r)), Value(), reg);
    return out;
  };
  if (isVar(l) && isConstant(r)) return withConstant(l, r);
  if (isConstant(l) && isVar(r)) return withConstant(r, l);
  if (isVar(l) && isVar(r)) {
    auto out = makeEvalResults();
    const std::int32_t reg = newRegister();
    out->appendAsm(l.asmList);
    out->appendAsm(r.asmList);
    out->appendAsm(asmCommands_->ADDI(reg, regOf(l), 0));
    out->appendAsm(isOr ? asmCommands_->ORR(reg, regOf(r)) : asmCommands_->ANDR(reg, regOf(r)));
    out->setFull(VarType::var, combineOperandKinds(kindOf(l), kindOf(r)), Value(), reg);
    return out;
  }
  if (isConstant(l) && isConstant(r)) {
    const std::uint32_t a = valueOf(l).toUint();
    const std::uint32_t b = valueOf(r).toUint();
    return foldedConstant(l, r, Value(static_cast<std::uint32_t>(isOr ? (a | b) : (a & b))));
  }
  error(formatCompilerMessage(isOr ? 140 : 139, typeName(l), typeName(r)), -1);
  return makeEvalResults();
}

std::shared_ptr<EvalResults> Compiler::evalLogicalAnd(const Ptr& left, const Ptr& right, const ScopePtr& scope) {
  const auto l = toBoolean(left, scope);
  const auto r = toBoolean(right, scope);
  return evalBitAnd(l, r, scope);
}

std::shared_ptr<EvalResults> Compiler::evalLogicalOr(const Ptr& left, const Ptr& right, const ScopePtr& scope) {
  const auto l = toBoolean(left, scope);
  const auto r = toBoolean(right, scope);
  return evalBitOr(l, r, scope);
}

std::shared_ptr<EvalResults> Compiler::evalShift(const Ptr& left, const Ptr& right, const ScopePtr&,
                                                 bool rightDirection) {
  const EvalResults& l = *left;
  const EvalResults& r = *right;
  if (isConstant(l) && isConstant(r)) {
    const std::int32_t v = valueOf(l).toInt();
    const ShiftPlan plan = planShift(rightDirection, valueOf(r).toInt());
    const std::int32_t shifted = plan.right ? v >> plan.places
                                            : static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << plan.places);
    return foldedConstant(l, r, Value(shifted));
  }
  if (!isVar(l) && !isVar(r)) {
    error(formatCompilerMessage(206, typeName(l), typeName(r)), -1);
    return makeEvalResults();
  }
  auto out = makeEvalResults();
  out->appendAsm(l.asmList);
  out->appendAsm(r.asmList);
  const std::int32_t res = newRegister();
  out->setFull(VarType::var, combineOperandKinds(kindOf(l), kindOf(r)), Value(), res);
  std::int32_t source;
  if (isVar(l)) {
    source = regOf(l);
  } else if (isConstant(l)) {
    if (!finiteImmediate(valueOf(l))) return makeEvalResults();
    source = newRegister();
    out->appendAsm(asmCommands_->ADDIValue(source, 0, valueOf(l)));
  } else {
    error(formatCompilerMessage(206, typeName(l), typeName(r)), -1);
    return out;
  }
  const auto shiftOnce = [&](bool toRight) { return toRight ? asmCommands_->SSR(res) : asmCommands_->SSL(res); };
  if (isVar(l) && isConstant(r)) {
    const ShiftPlan plan = planShift(rightDirection, valueOf(r).toInt());
    out->appendAsm(asmCommands_->ADDI(res, source, 0));
    for (std::uint32_t i = 0; i < plan.places; ++i) out->appendAsm(shiftOnce(plan.right));
    return out;
  }
  if (!isVar(r)) {
    error(formatCompilerMessage(206, typeName(l), typeName(r)), -1);
    return out;
  }
  // The count is known at run time only: a positive count shifts in the operator's direction,
  // a negative one the other way, each by its magnitude's low five bits. The masked count is
  // tested for zero before its loop, so a multiple of 32 shifts by none, as a constant does.
  const std::int32_t count = regOf(r);
  out->appendAsm(asmCommands_->ADDI(res, source, 0));
  const std::string shiftLabel = makeUniqueLabel("shift");
  const std::string endLabel = makeUniqueLabel("end");
  out->appendAsm(asmCommands_->BRGZ(count, shiftLabel, false));
  out->appendAsm(asmCommands_->BRZ(count, endLabel, false));
  const std::int32_t t = newRegister();
  out->appendAsm(asmCommands_->setZero(t));
  out->appendAsm(asmCommands_->SUBR(t, count));
  out->appendAsm(asmCommands_->ANDI(t, t, 31));
  out->appendAsm(asmCommands_->BRZ(t, endLabel, false));
  const std::string innerLabel = makeUniqueLabel("iloop");
  out->appendAsm(asmCommands_->label(innerLabel));
  out->appendAsm(shiftOnce(!rightDirection));
  out->appendAsm(asmCommands_->ADDI(t, t, -1));
  out->appendAsm(asmCommands_->BRGZ(t, innerLabel, false));
  out->appendAsm(asmCommands_->BRZ(0, endLabel, false));
  out->appendAsm(asmCommands_->label(shiftLabel));
  out->appendAsm(asmCommands_->ANDI(t, count, 31));
  out->appendAsm(asmCommands_->BRZ(t, endLabel, false));
  const std::string loopLabel = makeUniqueLabel("loop");
  out->appendAsm(asmCommands_->label(loopLabel));
  out->appendAsm(shiftOnce(rightDirection));
  out->appendAsm(asmCommands_->ADDI(t, t, -1));
  out->appendAsm(asmCommands_->BRGZ(t, loopLabel, false));
  out->appendAsm(asmCommands_->label(endLabel));
  return out;
}

namespace {

enum class SetSequence { trueOnZero, trueOnPositive, falseOnPositive };

}  // namespace

// Comparisons leave 0 or 1 in a fresh register: the difference is computed into a scratch
// register, then one branch on it skips one of two loads.
static void appendSet(AsmCommands& asm_, EvalResults& out, std::int32_t difference, SetSequence kind) {
  const bool isTrue = kind != SetSequence::falseOnPositive;
  const std::string label = makeUniqueLabel(isTrue ? "true" : "false");
  const std::int32_t r = newRegister();
  out.appendAsm(isTrue ? asm_.setOne(r) : asm_.setZero(r));
  out.appendAsm(kind == SetSequence::trueOnZero ? asm_.BRZ(difference, label, false)
                                                : asm_.BRGZ(difference, label, false));
  out.appendAsm(isTrue ? asm_.setZero(r) : asm_.setOne(r));
  out.appendAsm(asm_.label(label));
  out.setFull(VarType::var, OperandKind::bool_, Value(), r);
}

std::shared_ptr<EvalResults> Compiler::evalEqual(const Ptr& left, const Ptr& right, const ScopePtr&) {
  const EvalResults& l = *left;
  const EvalResults& r = *right;
  auto out = makeEvalResults();
  out->appendAsm(l.asmList);
  out->appendAsm(r.asmList);
  if (isVar(l) && isConstant(r)) {
    if (!finiteImmediate(valueOf(r))) return out;
    const double d = valueOf(r).toDouble();
    const std::int32_t c = valueOf(r).toInt();
    const std::int32_t r1 = newRegister();
    if (d <= 2147483647.0 || d >= 4294967295.0) {
      out->appendAsm(asmCommands_->ADDIValue(r1, regOf(l), Value(negatedInt(c))));
    } else {
      out->appendAsm(asmCommands_->ADDI(r1, regOf(l), 0));
      const std::int32_t r2 = newRegister();
      out->appendAsm(asmCommands_->ADDI(r2, 0, c));
      out->appendAsm(asmCommands_->SUBR(r1, r2));
    }
    appendSet(*asmCommands_, *out, r1, SetSequence::trueOnZero);
  } else if (isConstant(l) && isVar(r)) {
    if (!finiteImmediate(valueOf(l))) return out;
    const std::int32_t r1 = newRegister();
    out->appendAsm(asmCommands_->ADDIValue(r1, regOf(r), Value(negatedInt(valueOf(l).toInt()))));
    appendSet(*asmCommands_, *out, r1, SetSequence::trueOnZero);
  } else if (isVar(l) && isVar(r)) {
    const std::int32_t r1 = newRegister();
    out->appendAsm(asmCommands_->ADDI(r1, regOf(l), 0));
    out->appendAsm(asmCommands_->SUBR(r1, regOf(r)));
    appendSet(*asmCommands_, *out, r1, SetSequence::trueOnZero);
  } else if (isConstant(l) && isConstant(r)) {
    out->setFull(VarType::cvar, OperandKind::bool_, Value(std::int32_t{valueOf(l) == valueOf(r)}), -1);
  } else {
    error(formatCompilerMessage(142, typeName(l), typeName(r)), -1);
  }
  return out;
}

std::shared_ptr<EvalResults> Compiler::evalGreater(const Ptr& left, const Ptr& right, const ScopePtr&) {
  return evalOrdering(left, right, false);
}

std::shared_ptr<EvalResults> Compiler::evalLess(const Ptr& left, const Ptr& right, const ScopePtr&) {
  return evalOrdering(left, right, true);
}

std::shared_ptr<EvalResults> Compiler::evalOrdering(const Ptr& left, const Ptr& right, bool less) {
  const EvalResults& l = *left;
  const EvalResults& r = *right;
  // Both ask whether a > b: left > right, or right > left for "<". The operands' code still runs
  // left first, and messages name them in the order written.
  const EvalResults& a = less ? r : l;
  const EvalResults& b = less ? l : r;
  auto out = makeEvalResults();
  out->appendAsm(l.asmList);
  out->appendAsm(r.asmList);
  if (isVar(a) && isConstant(b)) {
    if (!finiteImmediate(valueOf(b))) return out;
    const std::int32_t r1 = newRegister();
    out->appendAsm(asmCommands_->ADDIValue(r1, regOf(a), Value(negatedInt(valueOf(b).toInt()))));
    appendSet(*asmCommands_, *out, r1, SetSequence::trueOnPositive);
  } else if (isConstant(a) && isVar(b)) {
    if (!finiteImmediate(valueOf(a))) return out;
    const std::int32_t r1 = newRegister();
    out->appendAsm(asmCommands_->ADDIValue(r1, regOf(b), Value(1.0 + negatedInt(valueOf(a).toInt()))));
    appendSet(*asmCommands_, *out, r1, SetSequence::falseOnPositive);
  } else if (isVar(a) && isVar(b)) {
    const std::int32_t r1 = newRegister();
    out->appendAsm(asmCommands_->ADDI(r1, regOf(a), 0));
    out->appendAsm(asmCommands_->SUBR(r1, regOf(b)));
    appendSet(*asmCommands_, *out, r1, SetSequence::trueOnPositive);
  } else if (isConstant(a) && isConstant(b)) {
    auto folded = foldedConstant(l, r, Value(std::int32_t{valueOf(a).toDouble() > valueOf(b).toDouble()}));
    folded->values.front().operandKind = OperandKind::bool_;
    folded->asmList = std::move(out->asmList);
    return folded;
  } else {
    error(formatCompilerMessage(142, typeName(l), typeName(r)), -1);
  }
  return out;
}

std::shared_ptr<EvalResults> Compiler::negateBoolean(Ptr operand, const ScopePtr& scope) {
  if (!operand) return makeEvalResults();
  if (!(isSingle(*operand) && kindOf(*operand) == OperandKind::bool_)) operand = toBoolean(operand, scope);
  if (isVar(*operand)) {
    const std::int32_t r = newRegister();
    operand->appendAsm(asmCommands_->XNORI(r, regOf(*operand), static_cast<std::int32_t>(0xfffffffeu)));
    operand->setResult(VarType::var, r);
  } else if (isConstant(*operand)) {
    operand->setFull(typeOf(*operand), OperandKind::none, Value(valueOf(*operand).toInt() ^ 1), -1);
  } else {
    error(formatCompilerMessage(16, typeName(*operand)), -1);
  }
  return operand;
}

std::shared_ptr<EvalResults> Compiler::evalNeg(const std::shared_ptr<Expression>& node,
                                               const std::shared_ptr<Resources>& scope) {
  auto operand = evaluate(child(node, 0), scope);
  if (!operand) {
    error(formatCompilerMessage(121, operandKindToString(OperandKind::none)), -1);
    return makeEvalResults();
  }
  if (isVar(*operand)) {
    const std::int32_t c = newRegister();
    operand->appendAsm(asmCommands_->setZero(c));
    operand->appendAsm(asmCommands_->SUBR(c, regOf(*operand)));
    operand->setResult(VarType::var, c);
  } else if (isConstant(*operand)) {
    operand->setFull(VarType::const_, OperandKind::none, Value(-valueOf(*operand).toDouble()), -1);
  } else if (typeOf(*operand) == VarType::wave) {
    return scaleWaveBy(-1, operand);
  } else {
    error(formatCompilerMessage(121, typeName(*operand)), -1);
  }
  return operand;
}

std::shared_ptr<EvalResults> Compiler::evalInv(const std::shared_ptr<Expression>& node,
                                               const std::shared_ptr<Resources>& scope) {
  auto operand = evaluate(child(node, 0), scope);
  if (!operand) {
    error(formatCompilerMessage(116, operandKindToString(OperandKind::none)), -1);
    return makeEvalResults();
  }
  if (isVar(*operand)) {
    const std::int32_t c = newRegister();
    operand->appendAsm(asmCommands_->ADDI(c, 0, -1));
    operand->appendAsm(asmCommands_->SUBR(c, regOf(*operand)));
    operand->setResult(VarType::var, c);
  } else if (isConstant(*operand)) {
    operand->setFull(VarType::const_, OperandKind::none, Value(~valueOf(*operand).toUint()), -1);
  } else {
    error(formatCompilerMessage(116, typeName(*operand)), -1);
  }
  return operand;
}

std::shared_ptr<EvalResults> Compiler::evalNot(const std::shared_ptr<Expression>& node,
                                               const std::shared_ptr<Resources>& scope) {
  auto operand = evaluate(child(node, 0), scope);
  if (!operand) {
    error(formatCompilerMessage(130, operandKindToString(OperandKind::none)), -1);
    return makeEvalResults();
  }
  if (isVar(*operand)) {
    const std::int32_t f = newRegister();
    const std::string zeroLabel = makeUniqueLabel("nzero");
    const std::string endLabel = makeUniqueLabel("end");
    operand->appendAsm(asmCommands_->setZero(f));
    operand->appendAsm(asmCommands_->BRZ(regOf(*operand), zeroLabel, false));
    operand->appendAsm(asmCommands_->JUMP(endLabel, false));
    operand->appendAsm(asmCommands_->label(zeroLabel));
    operand->appendAsm(asmCommands_->setOne(f));
    operand->appendAsm(asmCommands_->label(endLabel));
    operand->setResult(VarType::var, f);
  } else if (isConstant(*operand)) {
    operand->setFull(VarType::const_, OperandKind::none, Value(std::int32_t{valueOf(*operand).toInt() == 0}), -1);
  } else if (typeOf(*operand) == VarType::wave || typeOf(*operand) == VarType::string) {
    // Text counts as true when it is not empty, as in the boolean conversion: its not is 1
    // only for the empty text.
    operand->setFull(VarType::const_, OperandKind::none, Value(std::int32_t{valueOf(*operand).toString().empty()}),
                     -1);
  } else {
    error(formatCompilerMessage(130, typeName(*operand)), -1);
  }
  return operand;
}

}  // namespace orvane::sequencer
