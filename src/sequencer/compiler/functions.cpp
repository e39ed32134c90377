// User functions: definitions, calls expanded in place, return; and calls of built-in functions.
#include "sequencer/compiler/compiler.hpp"

#include <optional>
#include <string>
#include <vector>

#include "sequencer/compiler/operands.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

using namespace operands;

namespace {

// "(" + the parameters' type names joined by ", " + ")".
std::string parameterSignature(const std::shared_ptr<Expression>& parameters) {
  std::vector<std::shared_ptr<Expression>> list;
  if (parameters && parameters->type == ExpressionType::ePARAMLIST) {
    list.assign(parameters->children.begin(), parameters->children.end());
  } else if (parameters) {
    list.push_back(parameters);
  }
  std::string signature = "(";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) signature += ", ";
    signature += varTypeToString(list[i] ? list[i]->varType : VarType::notype);
  }
  return signature + ")";
}

// "(" + the arguments' type names joined by ", " + ")"; empty without arguments.
std::string argumentSignature(const std::shared_ptr<EvalResults>& arguments) {
  if (!arguments) return "";
  std::string signature = "(";
  for (std::size_t i = 0; i < arguments->values.size(); ++i) {
    if (i > 0) signature += ", ";
    signature += varTypeToString(arguments->values[i].varType);
  }
  return signature + ")";
}

// The names of the plain variables written as a call's arguments, in argument order (nested
// argument lists flattened); an empty name for an argument that is anything else.
void collectArgumentNames(const std::shared_ptr<Expression>& argument, std::vector<std::string>& names) {
  if (argument && argument->type == ExpressionType::eARGLIST) {
    for (const auto& item : argument->children) collectArgumentNames(item, names);
    return;
  }
  names.push_back(argument && argument->type == ExpressionType::eVARIABLE ? argument->name : std::string());
}

// The name of the plain variable written as argument `index` of a call, or empty.
std::string argumentVariableName(const std::shared_ptr<Expression>& arguments, std::uint64_t index) {
  if (!arguments) return {};
  std::vector<std::string> names;
  collectArgumentNames(arguments, names);
  return index < names.size() ? names[index] : std::string();
}

// The position of the parameter named `name` among the function's parameters.
std::optional<std::size_t> parameterPosition(const Resources::Function& fn, const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t k = 0; k < fn.parameters.size(); ++k) {
    if (fn.parameters[k].name == name) return k;
  }
  return std::nullopt;
}

// Resumes the timing recorder and restores the call state however the body evaluation ends.
class ExpansionGuard {
 public:
  ExpansionGuard(TimingRecorder& recorder, bool& flag, bool value) : suspension_(recorder), flag_(flag), saved_(flag) {
    flag_ = value;
  }
  ~ExpansionGuard() { flag_ = saved_; }
  ExpansionGuard(const ExpansionGuard&) = delete;
  ExpansionGuard& operator=(const ExpansionGuard&) = delete;

 private:
  TimingSuspension suspension_;
  bool& flag_;
  bool saved_;
};

}  // namespace

std::shared_ptr<EvalResults> Compiler::evalFunction(const std::shared_ptr<Expression>& node,
                                                    const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const auto declarator = child(node, 0);
  if (!declarator || declarator->children.empty() || !declarator->children[0]) {
    error(getCompilerMessage(68), -1);
    return results;
  }
  const std::string name = declarator->children[0]->name;
  if (customFunctions_->hasFunction(name)) {
    error(formatCompilerMessage(72, name), -1);
    return results;
  }
  const auto parameters = child(node, 1);
  const auto body = child(node, 2);
  const auto returnNode = child(node, 3);
  const VarType returnType = returnNode ? returnNode->varType : VarType::void_;
  const std::string signature = parameterSignature(parameters);

  std::shared_ptr<Resources::Function> fn;
  try {
    fn = scope->declareFunction(name, signature, returnType);
  } catch (const ResourcesException& e) {
    error(e.what(), -1);
    return results;
  }
  try {
    fn->declareParameters(parameters);
  } catch (const ResourcesException& e) {
    error(e.what(), parameters ? parameters->line : -1);
    return results;
  }
  if (!body) {
    warning(formatCompilerMessage(57, varTypeToString(returnType), name, signature), -1);
    return results;
  }
  fn->scope->setParent(scope);

  std::shared_ptr<EvalResults> checked;
  if (name != "main") {
    fn->body = cloneExpression(body);
    ExpansionGuard guard(timingRecorder_, checkingFunctionBody, true);
    checked = evaluate(body, fn->scope);
  } else {
    checked = evaluate(body, fn->scope);
    if (checked) {
      programNode = checked->node;
      results->appendAsm(std::move(checked->asmList));
    }
  }
  if (!checked) {
    warning(formatCompilerMessage(57, varTypeToString(returnType), name, signature), -1);
    return makeEvalResults();
  }
  if (returnType != VarType::void_ && !checked->returns) {
    error(formatCompilerMessage(69, name, varTypeToString(returnType)), node->line);
    return makeEvalResults();
  }
  return results;
}

void Compiler::bindArguments(const std::shared_ptr<Resources::Function>& fn, const EvalResults& arguments,
                             const std::string& name, EvalResults& call, bool& refused) {
  const auto& scope = fn->scope;
  for (std::size_t i = 0; i < fn->parameters.size(); ++i) {
    const Variable& parameter = fn->parameters[i];
    const EvalResultValue& a = arguments.values[i];
    const char* expected = nullptr;
    switch (parameter.type) {
      case VarType::const_:
      case VarType::cvar:
        if (!isNumberType(a.varType)) expected = "const";
        break;
      case VarType::string:
        if (a.varType != VarType::string) expected = "string";
        break;
      case VarType::wave:
        if (a.varType != VarType::wave) expected = "wave";
        break;
      default: break;
    }
    if (expected) {
      error(formatCompilerMessage(67, varTypeToString(a.varType), name, parameter.name, expected), -1);
      refused = true;
      return;
    }
    try {
      switch (parameter.type) {
        case VarType::var: {
          const std::int32_t p = scope->getRegister(parameter.name);
          if (isNumberType(a.varType)) {
            call.appendAsm(asmCommands_->ADDIValue(p, 0, a.value));
          } else {
            call.appendAsm(asmCommands_->ADDI(p, a.reg, 0));
          }
          break;
        }
        case VarType::const_: scope->assignConst(parameter.name, a.value.toDouble(), a.operandKind, true); break;
        case VarType::cvar: scope->assignCvar(parameter.name, a.value.toDouble(), a.operandKind); break;
        case VarType::string: scope->assignString(parameter.name, a.value.toString(), a.operandKind); break;
        case VarType::wave: scope->assignWave(parameter.name, a.value.toString(), a.operandKind); break;
        default: break;
      }
    } catch (const ResourcesException& e) {
      error(e.what(), -1);
    }
  }
}

std::shared_ptr<EvalResults> Compiler::evalFunctionCall(const std::shared_ptr<Expression>& node,
                                                        const std::shared_ptr<Resources>& scope) {
  const auto callee = child(node, 0);
  const auto argumentNode = child(node, 1);
  const std::string name = callee ? callee->name : "";
  if (!scope->hasFunction(name, "")) return callBuiltIn(node, name, scope);

  auto call = makeEvalResults();
  const std::int32_t callLine = currentLine;
  const std::size_t labelDepth = returnLabels.size();
  returnLabels.push_back(makeUniqueLabel("ret"));
  const auto arguments = evaluate(argumentNode, scope);
  const std::string signature = argumentSignature(arguments);
  const auto fn = scope->findFunction(name, signature);
  if (!fn) {
    error(formatCompilerMessage(73, name + signature), -1);
    for (const auto& alternative : scope->listFunctionSignatures(name)) error("\t" + alternative, -1);
    return call;
  }
  fn->resetScope();
  const VarType returnType = fn->returnType;
  const auto& fnScope = fn->scope;
  if (arguments) {
    call->appendAsm(std::move(arguments->asmList));
    if (arguments->values.size() != fn->parameters.size()) {
      error(formatCompilerMessage(74, name, fn->parameters.size(), arguments->values.size()), -1);
      return makeEvalResults();
    }
    bool refused = false;
    bindArguments(fn, *arguments, name, *call, refused);
    if (refused) return makeEvalResults();
  } else if (!fn->parameters.empty()) {
    error(formatCompilerMessage(74, name, fn->parameters.size(), 0), -1);
    return makeEvalResults();
  }
  if (returnType == VarType::var) fnScope->setReturnRegister(newRegister());

  std::shared_ptr<EvalResults> body;
  try {
    ExpansionGuard guard(timingRecorder_, insideCall, true);
    body = evaluate(cloneExpression(fn->body), fnScope);
  } catch (CustomFunctionsValueException& e) {
    // One report for one bad value. A value written in this body is reported at the line of the
    // built-in call that refused it. A parameter's value goes on to the caller when the caller
    // wrote a plain variable there and is itself being expanded; otherwise it is reported where
    // this call began. The expansions it leaves give their return labels back on the way out.
    returnLabels.resize(labelDepth);
    const auto k = parameterPosition(*fn, e.argumentText);
    if (!k) {
      error(e.what(), e.line);
      return call;
    }
    if (insideCall) {
      e.argumentText = argumentVariableName(argumentNode, *k);
      if (!e.argumentText.empty()) throw;
    }
    error(e.what(), callLine);
    return call;
  }
  if (!body) {
    returnLabels.pop_back();
    return call;
  }
  call->appendAsm(std::move(body->asmList));
  call->node = body->node;
  call->text = name + "(" + (arguments ? arguments->text : "") + ")";
  recordTiming(*call, StatementType::func, scope->name(), node->line);
  if (returnLabels.empty()) throw CompilerException(getCompilerMessage(175));
  call->appendAsm(asmCommands_->label(returnLabels.back()));
  returnLabels.pop_back();
  if (returnType == VarType::void_ || body->returns) {
    call->setFull(returnType, OperandKind::none, fnScope->getReturnValue(), fnScope->getReturnRegister());
  }
  return call;
}

std::shared_ptr<EvalResults> Compiler::callBuiltIn(const std::shared_ptr<Expression>& node, const std::string& name,
                                                   const std::shared_ptr<Resources>& scope) {
  auto call = makeEvalResults();
  const auto callee = child(node, 0);
  const auto argumentNode = child(node, 1);
  const auto child = scope->createChild(name);
  const auto arguments = evaluate(argumentNode, child);
  std::vector<EvalResultValue> values;
  if (arguments) {
    call->appendAsm(std::move(arguments->asmList));
    values = arguments->values;
  }
  try {
    const auto results = customFunctions_->call(name, values, scope);
    call->appendAsm(results->asmList);
    call->values = results->values;
    call->node = results->node;
    call->wave = results->wave;
  } catch (CustomFunctionsValueException& e) {
    if (insideCall) {
      // The enclosing expansion decides where the bad value was written.
      e.argumentText = argumentVariableName(argumentNode, e.argumentIndex);
      e.line = node->line;
      throw;
    }
    error(e.what(), node->line);
    return call;
  } catch (const CustomFunctionsException& e) {
    error(e.what(), callee ? callee->line : node->line);
    return call;
  } catch (const WavetableException& e) {
    error(e.what(), -1);
    return call;
  }
  call->text = name + "(" + (arguments ? arguments->text : "") + ")";
  if (call->wave) {
    // A long description shows its first ten arguments.
    std::size_t commas = 0;
    for (std::size_t i = 0; i < call->text.size(); ++i) {
      if (call->text[i] == ',' && ++commas == 10) {
        call->text = call->text.substr(0, i) + " ...)";
        break;
      }
    }
  }
  recordTiming(*call, StatementType::inst, scope->name(), node->line);
  return call;
}

std::shared_ptr<EvalResults> Compiler::evalReturn(const std::shared_ptr<Expression>& node,
                                                  const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const VarType type = scope->getReturnType();
  const auto expression = child(node, 0);
  if (!expression) {
    if (type != VarType::void_) {
      error(formatCompilerMessage(174, varTypeToString(type)), -1);
      return makeEvalResults();
    }
    results->text = "return";
  } else {
    const auto value = evaluate(expression, scope);
    if (!value) {
      error(getCompilerMessage(178), -1);
      return results;
    }
    results->appendAsm(value->asmList);
    results->text = "return " + value->text;
    timingRecorder_.linkBack(value->statementId);
    const VarType tv = typeOf(*value);
    const bool single = isSingle(*value);
    const EvalResultValue v = single ? value->values.front() : EvalResultValue{};
    bool accepted = false;
    switch (type) {
      case VarType::var:
        if (single && (tv == VarType::var || isNumberType(tv))) {
          accepted = true;
          const std::int32_t p = scope->getReturnRegister();
          if (tv == VarType::var) {
            results->appendAsm(asmCommands_->ADDI(p, v.reg, 0));
          } else {
            results->appendAsm(asmCommands_->ADDIValue(p, 0, v.value));
          }
        }
        break;
      case VarType::const_:
      case VarType::cvar:
        if (single && isNumberType(tv)) {
          accepted = true;
          results->setTypedValue(VarType::const_, v.value);
          scope->setReturnValue(v.value);
        }
        break;
      case VarType::string:
        if (single && tv == VarType::string) {
          accepted = true;
          results->setTypedValue(VarType::const_, v.value);
          scope->setReturnValue(v.value);
        }
        break;
      case VarType::wave:
        if (single && tv == VarType::wave) {
          accepted = true;
          results->setTypedValue(VarType::const_, v.value);
          scope->setReturnValue(v.value);
        } else if (single && tv == VarType::string) {
          accepted = true;
          if (v.operandKind != OperandKind::arg) {
            const std::string text = v.value.toString();
            if (wavetable_->hasWaveform(text)) {
              results->setKindValue(VarType::wave, v.operandKind, v.value);
              scope->setReturnValue(v.value);
            } else {
              error(formatCompilerMessage(227, text), -1);
            }
          }
        }
        break;
      case VarType::void_:
        error(formatCompilerMessage(176, varTypeToString(tv)), -1);
        return makeEvalResults();
      default: break;
    }
    if (!accepted) {
      error(formatCompilerMessage(177, varTypeToString(type), varTypeToString(tv)), -1);
      return makeEvalResults();
    }
  }
  if (!returnLabels.empty()) results->appendAsm(asmCommands_->JUMP(returnLabels.back(), false));
  results->returns = true;
  recordTiming(*results, StatementType::inst, scope->name(), node->line);
  return results;
}

}  // namespace orvane::sequencer
