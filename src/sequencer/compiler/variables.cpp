// Declarations, variable reads, assignments, increments and decrements.
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/compiler/operands.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

using namespace operands;

std::shared_ptr<EvalResults> Compiler::evalDeclarationList(const std::shared_ptr<Expression>& list,
                                                           const std::shared_ptr<Resources>& scope) {
  auto collected = makeEvalResults();
  const auto& children = list->children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    std::shared_ptr<EvalResults> results;
    if (child && child->type == ExpressionType::eVARIABLE) {
      results = evalVariable(child, scope);
    } else if (child && child->type == ExpressionType::eOPERATOR) {
      results = evalOperator(child, scope);
    }
    if (!results) {
      warning(formatCompilerMessage(18, "declaration"), -1);
      return collected;
    }
    appendListItem(*collected, *results, i == 0);
  }
  return collected;
}

std::shared_ptr<EvalResults> Compiler::evalVariable(const std::shared_ptr<Expression>& node,
                                                    const std::shared_ptr<Resources>& scope) {
  const std::string& name = node->name;
  auto results = makeEvalResults();
  results->text = name;
  try {
    switch (node->varType) {
      case VarType::notype: {
        const VarType type = scope->getVarType(name);
        const bool mustBeSet = node->accessMode != 0;
        switch (type) {
          case VarType::var:
            if (mustBeSet && !scope->trialMode) scope->checkVarReadable(name);
            results->setResult(VarType::var, scope->getRegister(name));
            break;
          case VarType::const_: results->setValue(scope->readConst(name, mustBeSet)); break;
          case VarType::cvar: results->setValue(scope->readCvar(name, mustBeSet)); break;
          case VarType::string: results->setValue(scope->readString(name, mustBeSet)); break;
          case VarType::wave: results->setValue(scope->readWave(name, mustBeSet)); break;
          default: break;
        }
        break;
      }
      case VarType::var:
        scope->declareVar(name, OperandKind::none);
        results->setResult(VarType::var, scope->getRegister(name));
        break;
      case VarType::string:
        scope->declareString(name, OperandKind::none);
        results->setType(VarType::string);
        break;
      case VarType::const_:
        scope->declareConst(name, OperandKind::none);
        results->setType(VarType::const_);
        break;
      case VarType::cvar:
        scope->declareCvar(name, OperandKind::none);
        results->setType(VarType::cvar);
        break;
      case VarType::wave: {
        const auto waveform = wavetable_->newWaveform(name);
        scope->declareWave(name, waveform->name);
        results->setString(VarType::wave, waveform->name);
        break;
      }
      default: error(formatCompilerMessage(218, name), node->line); break;
    }
  } catch (const ResourcesException& e) {
    results->values.clear();
    error(e.what(), node->line);
  }
  return results;
}

std::shared_ptr<EvalResults> Compiler::evalAssign(const std::shared_ptr<EvalResults>& left,
                                                  const std::shared_ptr<EvalResults>& right,
                                                  const std::shared_ptr<Expression>& node,
                                                  const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const EvalResults& target = left->element ? *left->element : *left;
  if (!isSingle(target)) return results;
  const auto leftChild = child(node, 0);
  const std::string name = leftChild ? leftChild->name : "";
  const EvalResultValue& x = target.values.front();
  const VarType tx = x.varType;
  const VarType tr = typeOf(*right);
  const bool single = isSingle(*right);
  const EvalResultValue r = single ? right->values.front() : EvalResultValue{};
  const OperandKind kr = r.operandKind;
  // The code the right side produced (a call that plays or writes nodes and then returns a
  // compile-time value) runs before the assignment, whatever the target's type.
  const bool assignable = single && tr != VarType::notype && tx != VarType::notype;
  if (assignable) {
    results->appendAsm(std::move(right->asmList));
    results->appendNode(right->node);
  }
  try {
    if (tx == VarType::var && single && isNumberType(tr)) {
      if (!finiteImmediate(r.value)) return results;
      // A register holds a signed word: a larger constant keeps its bits but reads negative.
      const double number = r.value.toDouble();
      if (number > 2147483647.0 && number < 4294967296.0) warning(formatCompilerMessage(5, number, 32), -1);
      scope->assignVar(name);
      results->appendAsm(asmCommands_->ADDIValue(x.reg, 0, r.value));
      const AsmEntry setvar = asmCommands_->nodeSetVar(x.reg);
      results->appendAsm(setvar);
      results->appendNode(setvar.node);
    } else if (tx == VarType::var && single && tr == VarType::var) {
      scope->assignVar(name);
      results->appendAsm(asmCommands_->ADDI(x.reg, r.reg, 0));
      const AsmEntry setvar = asmCommands_->nodeSetVar(x.reg);
      results->appendAsm(setvar);
      results->appendNode(setvar.node);
    } else if (tx == VarType::const_ && single && isNumberType(tr)) {
      scope->assignConst(name, r.value.toDouble(), kr, false);
      results->setKindValue(VarType::const_, kr, r.value);
    } else if (tx == VarType::cvar && single && isNumberType(tr)) {
      scope->assignCvar(name, r.value.toDouble(), kr);
      results->setKindValue(VarType::cvar, kr, r.value);
    } else if (tx == VarType::string && single && tr == VarType::string) {
      scope->assignString(name, r.value.toString(), kr);
      results->setKindValue(VarType::string, kr, r.value);
    } else if (tx == VarType::wave && single) {
      assignToWave(*results, target, r, tr, leftChild, scope);
    } else if (tx != VarType::notype && single && tr != VarType::notype) {
      error(formatCompilerMessage(135, varTypeToString(tr), varTypeToString(tx)), -1);
    }
  } catch (const ResourcesException& e) {
    error(e.what(), -1);
  }
  return results;
}

void Compiler::assignToWave(EvalResults& results, const EvalResults& target, const EvalResultValue& r, VarType tr,
                            const std::shared_ptr<Expression>& leftChild, const std::shared_ptr<Resources>& scope) {
  const std::string name = leftChild ? leftChild->name : "";
  const EvalResultValue& x = target.values.front();
  const VarType tx = x.varType;
  const OperandKind kr = r.operandKind;
  const OperandKind kx = x.operandKind;
  if (tr == VarType::wave) {
    if (kx == OperandKind::vect) {
      error(formatCompilerMessage(135, varTypeToString(tr), "const"), -1);
    } else if (kr == OperandKind::vect) {
      error(formatCompilerMessage(135, "const", "wave"), -1);
    } else {
      scope->assignWave(name, r.value.toString(), kr);
      results.setKindValue(VarType::wave, kr, r.value);
    }
  } else if (tr == VarType::string) {
    if (kx == OperandKind::vect) {
      error(formatCompilerMessage(135, "string", "const"), -1);
    } else if (kr == OperandKind::arg) {
      const auto placeholder = wavetable_->newWaveform(name);
      scope->assignWave(name, placeholder->name, OperandKind::none);
      results.setKindValue(VarType::wave, OperandKind::arg, Value(placeholder->name));
    } else {
      const std::string text = r.value.toString();
      if (wavetable_->hasWaveform(text)) {
        scope->assignWave(name, text, kr);
        results.setKindValue(VarType::wave, kr, r.value);
      } else {
        error(formatCompilerMessage(227, text), -1);
      }
    }
  } else if (isNumberType(tr)) {
    if (kx != OperandKind::vect) {
      error(formatCompilerMessage(135, varTypeToString(tr), varTypeToString(tx)), -1);
      return;
    }
    // «w[i] = v»: a waveform bound to several variables is copied before the write.
    auto waveform = target.wave;
    if (waveform && waveform->useCount >= 2) {
      const auto copy = wavetable_->copyWaveform(waveform);
      --waveform->useCount;
      const auto& base = leftChild && !leftChild->children.empty() ? leftChild->children[0] : nullptr;
      scope->assignWave(base ? base->name : "", copy->name, kr);
      waveform = copy;
    }
    if (waveform) {
      waveform->signal.reserveStorage();
      const auto position = static_cast<std::size_t>(x.value.toInt());
      if (position < waveform->signal.samples.size()) waveform->signal.samples[position] = r.value.toDouble();
      if (position < waveform->signal.markers.size()) waveform->signal.markers[position] = 0;
      waveform->modified = true;
    }
  } else if (tr != VarType::notype) {
    error(formatCompilerMessage(135, varTypeToString(tr), varTypeToString(tx)), -1);
  }
}

std::shared_ptr<EvalResults> Compiler::evalIncrement(const std::shared_ptr<EvalResults>& left,
                                                     const std::shared_ptr<EvalResults>& right,
                                                     const std::shared_ptr<Resources>& scope, std::int32_t step) {
  auto results = makeEvalResults();
  const std::int32_t code = step > 0 ? 108 : 109;
  const bool postfix = left && isSingle(*left);
  const auto& operand = postfix ? left : right;
  if (!operand || !isSingle(*operand)) return results;
  const EvalResultValue& x = operand->values.front();
  switch (x.varType) {
    case VarType::var:
      results->appendAsm(operand->asmList);
      if (postfix) {
        const std::int32_t old = newRegister();
        results->appendAsm(asmCommands_->ADDI(old, x.reg, 0));
        results->appendAsm(asmCommands_->ADDI(x.reg, x.reg, step));
        results->setResult(VarType::var, old);
      } else {
        results->appendAsm(asmCommands_->ADDI(x.reg, x.reg, step));
        results->setResult(VarType::var, x.reg);
      }
      break;
    case VarType::cvar: {
      const double old = x.value.toDouble();
      try {
        scope->assignCvar(operand->text, old + step, OperandKind::none);
      } catch (const ResourcesException&) {
        error(formatCompilerMessage(code, varTypeToString(x.varType), operand->text), -1);
      }
      results->setFull(VarType::cvar, OperandKind::none, Value(postfix ? old : old + step), -1);
      break;
    }
    case VarType::notype: break;
    default: error(formatCompilerMessage(code, varTypeToString(x.varType), operand->text), -1); break;
  }
  return results;
}

}  // namespace orvane::sequencer
