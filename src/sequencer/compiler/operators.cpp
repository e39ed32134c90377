// The binary operator dispatch, the arithmetic operators and the waveform arithmetic.
#include <cmath>

#include "sequencer/codegen/var_type_rules.hpp"
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/compiler/operands.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

using namespace operands;

namespace {

using Ptr = std::shared_ptr<EvalResults>;

bool isWave(const EvalResults& r) { return typeOf(r) == VarType::wave; }
bool isArg(const EvalResults& r) { return isSingle(r) && kindOf(r) == OperandKind::arg; }

// A folded constant: `value` with the combined VarType and operand kind of the two operands.
Ptr folded(const EvalResults& l, const EvalResults& r, const Value& value) {
  auto out = makeEvalResults();
  out->setFull(combineVarTypes(typeOf(l), typeOf(r)), combineOperandKinds(kindOf(l), kindOf(r)), value, -1);
  return out;
}

Ptr registerResult(std::int32_t reg, OperandKind kind = OperandKind::none) {
  auto out = makeEvalResults();
  out->setFull(VarType::var, kind, Value(), reg);
  return out;
}

}  // namespace

std::shared_ptr<EvalResults> Compiler::evalOperator(const std::shared_ptr<Expression>& node,
                                                    const std::shared_ptr<Resources>& scope) {
  if (!node) {
    error(getCompilerMessage(43), -1);
    return makeEvalResults();
  }
  if (node->type != ExpressionType::eOPERATOR) {
    error(getCompilerMessage(143), node->line);
    return makeEvalResults();
  }
  auto out = makeEvalResults();
  const auto leftNode = child(node, 0);
  const auto rightNode = child(node, 1);
  if (node->op == OperatorType::assign && node->varType != VarType::notype && leftNode) {
    leftNode->varType = node->varType;
  }
  std::shared_ptr<EvalResults> left;
  std::shared_ptr<EvalResults> right;
  {
    // An operand's own timing statement would split the operator's: operands record none.
    const TimingSuspension suspension(timingRecorder_);
    left = leftNode ? evaluate(leftNode, scope) : makeEvalResults();
    right = rightNode ? evaluate(rightNode, scope) : makeEvalResults();
  }
  if (!left || !right) return out;
  try {
    out->setType(combineVarTypes(typeOf(*left), typeOf(*right)));
  } catch (const VarTypeException& e) {
    error(e.what(), node->line);
    return out;
  }
  switch (node->op) {
    case OperatorType::add: out = evalAdd(left, right, scope); break;
    case OperatorType::subtract: out = evalSub(left, right, scope); break;
    case OperatorType::multiply: out = evalMul(left, right, scope); break;
    case OperatorType::divide: out = evalDiv(left, right); break;
    case OperatorType::modulo: out = evalMod(left, right); break;
    case OperatorType::shiftRight: out = evalShift(left, right, scope, true); break;
    case OperatorType::shiftLeft: out = evalShift(left, right, scope, false); break;
    case OperatorType::greater: out = evalGreater(left, right, scope); break;
    case OperatorType::less: out = evalLess(left, right, scope); break;
    case OperatorType::lessEqual: out = negateBoolean(evalGreater(left, right, scope), scope); break;
    case OperatorType::greaterEqual: out = negateBoolean(evalLess(left, right, scope), scope); break;
    case OperatorType::equal: out = evalEqual(left, right, scope); break;
    case OperatorType::notEqual: out = negateBoolean(evalEqual(left, right, scope), scope); break;
    case OperatorType::increment: out = evalIncrement(left, right, scope, 1); break;
    case OperatorType::decrement: out = evalIncrement(left, right, scope, -1); break;
    case OperatorType::bitAnd: out = evalBitAnd(left, right, scope); break;
    case OperatorType::bitOr: out = evalBitOr(left, right, scope); break;
    case OperatorType::bitXor: error(getCompilerMessage(236), -1); break;
    case OperatorType::logicalAnd: out = evalLogicalAnd(left, right, scope); break;
    case OperatorType::logicalOr: out = evalLogicalOr(left, right, scope); break;
    case OperatorType::assign: out = evalAssign(left, right, node, scope); break;
    case OperatorType::none: error(getCompilerMessage(122), node->line); break;
    default: break;
  }
  // "x++" and "++x" keep their operand's side; XOR and the unknown operators get no text.
  std::string text;
  const std::string symbol = operatorToString(node->op);
  if (node->op == OperatorType::increment || node->op == OperatorType::decrement) {
    text = left->text + right->text + symbol;
  } else if (node->op != OperatorType::bitXor && !symbol.empty()) {
    text = left->text + " " + symbol + " " + right->text;
  }
  out->text = text;
  recordTiming(*out, StatementType::inst, scope->name(), node->line);
  return out;
}

std::shared_ptr<EvalResults> Compiler::evalAdd(const Ptr& left, const Ptr& right, const ScopePtr&) {
  const EvalResults& l = *left;
  const EvalResults& r = *right;
  if (isVar(l) && isConstant(r)) {
    if (!finiteImmediate(valueOf(r))) return makeEvalResults();
    auto out = registerResult(newRegister());
    out->appendAsm(l.asmList);
    out->appendAsm(asmCommands_->ADDIValue(regOf(*out), regOf(l), valueOf(r)));
    return out;
  }
  if (isConstant(l) && isVar(r)) {
    if (!finiteImmediate(valueOf(l))) return makeEvalResults();
    auto out = registerResult(newRegister());
    out->appendAsm(r.asmList);
    out->appendAsm(asmCommands_->ADDIValue(regOf(*out), regOf(r), valueOf(l)));
    return out;
  }
  if (isVar(l) && isVar(r)) {
    auto out = registerResult(newRegister());
    out->appendAsm(l.asmList);
    out->appendAsm(r.asmList);
    out->appendAsm(asmCommands_->ADDI(regOf(*out), regOf(l), 0));
    out->appendAsm(asmCommands_->ADDR(regOf(*out), regOf(r)));
    return out;
  }
  if (isConstant(l) && isConstant(r)) return folded(l, r, Value(valueOf(l).toDouble() + valueOf(r).toDouble()));
  if (typeOf(l) == VarType::string && typeOf(r) == VarType::string) {
    auto out = makeEvalResults();
    out->setFull(VarType::string, combineOperandKinds(kindOf(l), kindOf(r)),
                 Value(valueOf(l).toString() + valueOf(r).toString()), -1);
    return out;
  }
  if (isWave(l) && isWave(r)) return waveBinary("add", left, right);
  if (isWave(l) && isConstant(r)) {
    if (isArg(l)) return left;
    return waveBinary("add", left, constantWave(wavetable_->getWaveformLength(valueOf(l).toString()),
                                                valueOf(r).toDouble()));
  }
  if (isConstant(l) && isWave(r)) {
    if (isArg(r)) return right;
    return waveBinary("add", constantWave(wavetable_->getWaveformLength(valueOf(r).toString()), valueOf(l).toDouble()),
                      right);
  }
  error(formatCompilerMessage(112, typeName(l), typeName(r)), -1);
  return makeEvalResults();
}

std::shared_ptr<EvalResults> Compiler::evalSub(const Ptr& left, const Ptr& right, const ScopePtr&) {
  const EvalResults& l = *left;
  const EvalResults& r = *right;
  if (isVar(l) && isConstant(r)) {
    if (!finiteImmediate(valueOf(r))) return makeEvalResults();
    auto out = registerResult(newRegister());
    out->appendAsm(l.asmList);
    out->appendAsm(asmCommands_->ADDIValue(regOf(*out), regOf(l), Value(negatedInt(valueOf(r).toInt()))));
    return out;
  }
  if (isConstant(l) && isVar(r)) {
    if (!finiteImmediate(valueOf(l))) return makeEvalResults();
    auto out = registerResult(newRegister());
    out->appendAsm(r.asmList);
    out->appendAsm(asmCommands_->ADDIValue(regOf(*out), 0, valueOf(l)));
    out->appendAsm(asmCommands_->SUBR(regOf(*out), regOf(r)));
    return out;
  }
  if (isVar(l) && isVar(r)) {
    auto out = registerResult(newRegister());
    out->appendAsm(l.asmList);
    out->appendAsm(r.asmList);
    out->appendAsm(asmCommands_->ADDI(regOf(*out), regOf(l), 0));
    out->appendAsm(asmCommands_->SUBR(regOf(*out), regOf(r)));
    return out;
  }
  if (isConstant(l) && isConstant(r)) return folded(l, r, Value(valueOf(l).toDouble() - valueOf(r).toDouble()));
  if (isWave(l) && isWave(r)) return waveBinary("add", left, scaleWaveBy(-1, right));
  if (isWave(l) && isConstant(r)) {
    return waveBinary("add", left, constantWave(wavetable_->getWaveformLength(valueOf(l).toString()),
                                                -valueOf(r).toDouble()));
  }
  if (isConstant(l) && isWave(r)) {
    const auto scaled = scaleWaveBy(-1, right);
    const auto offset = constantWave(wavetable_->getWaveformLength(valueOf(r).toString()), valueOf(l).toDouble());
    return waveBinary("add", offset, scaled);
  }
  error(formatCompilerMessage(113, typeName(l), typeName(r)), -1);
  return makeEvalResults();
}

std::shared_ptr<EvalResults> Compiler::evalMul(const Ptr& left, const Ptr& right, const ScopePtr& scope) {
  const EvalResults& l = *left;
  const EvalResults& r = *right;
  if (isVar(l) && isConstant(r)) return multiplyVarByNatural(left, right, scope);
  if (isConstant(l) && isVar(r)) return multiplyVarByNatural(right, left, scope);
  if (isConstant(l) && isConstant(r)) return folded(l, r, Value(valueOf(l).toDouble() * valueOf(r).toDouble()));
  if (isWave(l) && isWave(r)) return waveBinary("multiply", left, right);
  if (isConstant(l) && isWave(r)) return scaleWave(left, right);
  if (isWave(l) && isConstant(r)) return scaleWave(right, left);
  error(formatCompilerMessage(136, typeName(l), typeName(r)), -1);
  return makeEvalResults();
}

std::shared_ptr<EvalResults> Compiler::multiplyVarByNatural(const Ptr& var, const Ptr& constant, const ScopePtr&) {
  const double c = valueOf(*constant).toDouble();
  if (!(c >= 0) || c != std::floor(c)) {
    error(getCompilerMessage(134), -1);
    return makeEvalResults();
  }
  if (isArg(*var) || isArg(*constant)) return var;
  std::uint32_t n = valueOf(*constant).toUint();
  auto out = registerResult(newRegister());
  const std::int32_t r = regOf(*out);
  out->appendAsm(var->asmList);
  if (n == 0) {
    out->appendAsm(asmCommands_->setZero(r));
    return out;
  }
  // Shift and add, most significant bit first.
  bool started = false;
  for (int bit = 0; bit < 32; ++bit, n <<= 1) {
    if (started) out->appendAsm(asmCommands_->SSL(r));
    if ((n & 0x80000000u) == 0) continue;
    if (started) {
      out->appendAsm(asmCommands_->ADDR(r, regOf(*var)));
    } else {
      out->appendAsm(asmCommands_->ADDI(r, regOf(*var), 0));
      started = true;
    }
  }
  return out;
}

std::shared_ptr<EvalResults> Compiler::evalDiv(const Ptr& left, const Ptr& right) {
  const EvalResults& l = *left;
  const EvalResults& r = *right;
  if (isVar(l) || isVar(r)) {
    error(getCompilerMessage(217), -1);
    return makeEvalResults();
  }
  if (isConstant(l) && isConstant(r)) {
    if (valueOf(r).toDouble() == 0.0) {
      error(getCompilerMessage(40), -1);
      return makeEvalResults();
    }
    return folded(l, r, Value(valueOf(l).toDouble() / valueOf(r).toDouble()));
  }
  if (isConstant(l) && isWave(r)) {
    error(getCompilerMessage(41), -1);
    return makeEvalResults();
  }
  if (isWave(l) && isConstant(r)) {
    if (valueOf(r).toDouble() == 0.0) {
      error(getCompilerMessage(40), -1);
      return makeEvalResults();
    }
    auto factor = makeEvalResults();
    factor->setConstDouble(1.0 / valueOf(r).toDouble());
    return scaleWave(factor, left);
  }
  error(formatCompilerMessage(137, typeName(l), typeName(r)), -1);
  return makeEvalResults();
}

std::shared_ptr<EvalResults> Compiler::evalMod(const Ptr& left, const Ptr& right) {
  const EvalResults& l = *left;
  const EvalResults& r = *right;
  if (isConstant(l) && isConstant(r)) {
    // A zero divisor has no remainder: the same error as a division by zero, never a NaN.
    if (valueOf(r).toDouble() == 0.0) {
      error(getCompilerMessage(40), -1);
      return makeEvalResults();
    }
    return folded(l, r, Value(std::fmod(valueOf(l).toDouble(), valueOf(r).toDouble())));
  }
  error(formatCompilerMessage(138, typeName(l), typeName(r)), -1);
  return makeEvalResults();
}

std::shared_ptr<EvalResults> Compiler::waveBinary(const std::string& function, const Ptr& a, const Ptr& b) {
  if (isArg(*a)) return a;
  if (isArg(*b)) return b;
  try {
    return waveformGenerator_->callAsEvalResults(
        function, {a->values.empty() ? Value() : a->values.front().value,
                   b->values.empty() ? Value() : b->values.front().value});
  } catch (const WaveformGeneratorException& e) {
    error(e.what(), -1);
  } catch (const WaveformGeneratorValueException& e) {
    error(e.what(), -1);
  }
  return makeEvalResults();
}

std::shared_ptr<EvalResults> Compiler::constantWave(std::uint32_t length, double value) {
  try {
    return waveformGenerator_->callAsEvalResults("rect", {Value(static_cast<std::int32_t>(length)), Value(value)});
  } catch (const WaveformGeneratorException& e) {
    error(e.what(), -1);
  } catch (const WaveformGeneratorValueException& e) {
    error(e.what(), -1);
  }
  return makeEvalResults();
}

std::shared_ptr<EvalResults> Compiler::scaleWave(const Ptr& factor, const Ptr& wave) {
  if (isArg(*wave)) return wave;
  try {
    return waveformGenerator_->callAsEvalResults(
        "scale", {wave->values.empty() ? Value() : wave->values.front().value,
                  factor->values.empty() ? Value() : factor->values.front().value});
  } catch (const WaveformGeneratorException& e) {
    error(e.what(), -1);
  } catch (const WaveformGeneratorValueException& e) {
    error(e.what(), -1);
  }
  return makeEvalResults();
}

std::shared_ptr<EvalResults> Compiler::scaleWaveBy(double factor, const Ptr& wave) {
  auto constant = makeEvalResults();
  constant->setConstDouble(factor);
  return scaleWave(constant, wave);
}

}  // namespace orvane::sequencer
