// The evaluation frame: the dispatcher with its depth limit and cancellation, statement and
// argument lists, literals and indexed waveform reads.
#include <sstream>

#include "sequencer/compiler/compiler.hpp"
#include "sequencer/compiler/operands.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

using namespace operands;

namespace {

constexpr std::uint64_t kDepthLimit = 500;

[[noreturn]] void internalError(ExpressionType type, const char* where) {
  throw CompilerException("Internal compiler error: type " + expressionTypeToString(type) + where);
}

// Keeps the evaluation depth balanced whichever way an evaluation ends.
class DepthGuard {
 public:
  explicit DepthGuard(std::uint64_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  std::uint64_t& depth_;
};

}  // namespace

std::shared_ptr<EvalResults> Compiler::evaluate(const std::shared_ptr<Expression>& node,
                                                const std::shared_ptr<Resources>& scope) {
  if (!node) return nullptr;
  DepthGuard depth(evalDepth);
  if (evalDepth >= kDepthLimit) {
    throw CompilerException("Internal compiler error: Recursion depth limit (" + std::to_string(kDepthLimit) +
                            ") exceeded during program evaluation");
  }
  checkCancelled();
  setCurrentLine(node->line);
  switch (node->type) {
    case ExpressionType::eCOMMAND: return evalCommand(node, scope);
    case ExpressionType::eFUNCTION: return evalFunction(node, scope);
    case ExpressionType::eFUNCTIONCALL: return evalFunctionCall(node, scope);
    case ExpressionType::eVARIABLE: return evalVariable(node, scope);
    case ExpressionType::eOPERATOR: return evalOperator(node, scope);
    case ExpressionType::eARRAY: return evalArray(node, scope);
    case ExpressionType::eARGLIST: return evalArgumentList(node, scope);
    case ExpressionType::eDECLLIST: return evalDeclarationList(node, scope);
    case ExpressionType::eSTMTLIST: return evalStatementList(node, scope);
    case ExpressionType::eLABEL: {
      auto results = makeEvalResults();
      const std::string name = !node->children.empty() && node->children[0] ? node->children[0]->name : "";
      results->appendAsm(asmCommands_->label(name));
      return results;
    }
    case ExpressionType::eVARIABLETYPE: return nullptr;
    case ExpressionType::eVALUE: return evalValue(node);
    default: internalError(node->type, " should never need to be evaluated.");
  }
}

std::shared_ptr<EvalResults> Compiler::evalStatementList(const std::shared_ptr<Expression>& list,
                                                         const std::shared_ptr<Resources>& scope) {
  auto collected = makeEvalResults();
  auto last = collected->node;  // last node of the collected chain, so appending stays O(1)
  const auto& children = list->children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto results = evalStatement(children[i], scope);
    if (!results) {
      // An empty statement or block: warn, and go on with the statements after it.
      warning(formatCompilerMessage(18, "statement"), -1);
      continue;
    }
    collected->appendAsm(std::move(results->asmList));
    collected->values.insert(collected->values.end(), results->values.begin(), results->values.end());
    if (!results->returns) {
      if (i > 0) collected->text += ", ";
      collected->text += results->text;
      if (results->node) {
        if (!collected->node) {
          collected->node = results->node;
        } else {
          last->next = results->node;
          results->node->parent = last;
        }
        last = Node::getLast(results->node);
      }
      continue;
    }
    if (children[i] && children[i]->type == ExpressionType::eCOMMAND && children[i]->command == CommandType::eRETURN &&
        i + 1 < children.size()) {
      const std::int32_t nextLine = children[i + 1] ? children[i + 1]->line : -1;
      warning(getCompilerMessage(34), nextLine);
    }
    scope->setReturnValue(lastValue(*results));
    collected->returns = true;
    break;
  }
  return collected;
}

std::shared_ptr<EvalResults> Compiler::evalStatement(const std::shared_ptr<Expression>& node,
                                                     const std::shared_ptr<Resources>& scope) {
  if (!node) return nullptr;
  setCurrentLine(node->line);
  switch (node->type) {
    case ExpressionType::eCOMMAND:
    case ExpressionType::eFUNCTION:
    case ExpressionType::eFUNCTIONCALL:
    case ExpressionType::eVARIABLE:
    case ExpressionType::eOPERATOR:
    case ExpressionType::eDECLLIST:
    case ExpressionType::eSTMTLIST: return evaluate(node, scope);
    default: internalError(node->type, " should never appear in a statement list.");
  }
}

std::shared_ptr<EvalResults> Compiler::evalArgumentList(const std::shared_ptr<Expression>& list,
                                                        const std::shared_ptr<Resources>& scope) {
  auto collected = makeEvalResults();
  const auto& children = list->children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto results = evalArgument(children[i], scope);
    if (!results) {
      warning(formatCompilerMessage(18, "argument"), -1);
      return collected;
    }
    appendListItem(*collected, *results, i == 0);
  }
  return collected;
}

std::shared_ptr<EvalResults> Compiler::evalArgument(const std::shared_ptr<Expression>& node,
                                                    const std::shared_ptr<Resources>& scope) {
  if (!node) return nullptr;
  setCurrentLine(node->line);
  switch (node->type) {
    case ExpressionType::eCOMMAND:
    case ExpressionType::eFUNCTIONCALL:
    case ExpressionType::eVARIABLE:
    case ExpressionType::eOPERATOR:
    case ExpressionType::eARRAY:
    case ExpressionType::eVALUE: return evaluate(node, scope);
    default: internalError(node->type, " should never appear in an argument list.");
  }
}

std::shared_ptr<EvalResults> Compiler::evalValue(const std::shared_ptr<Expression>& node) {
  auto results = makeEvalResults();
  if (node->varType == VarType::string) {
    std::string text = node->name;
    if (!text.empty() && ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\''))) {
      text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    }
    results->setString(VarType::string, text);
    results->text = text;
    return results;
  }
  results->setConstDouble(node->value);
  std::ostringstream out;
  out.precision(5);
  out << node->value;
  results->text = out.str();
  return results;
}

std::shared_ptr<EvalResults> Compiler::evalArray(const std::shared_ptr<Expression>& node,
                                                 const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  if (node->children.size() != 2) return results;
  const auto base = evaluate(node->children[0], scope);
  const auto index = evaluate(node->children[1], scope);
  if (!base || typeOf(*base) != VarType::wave) {
    error(getCompilerMessage(13), -1);
    return results;
  }
  if (!index || (typeOf(*index) != VarType::const_ && typeOf(*index) != VarType::cvar)) {
    error(getCompilerMessage(14), -1);
    return results;
  }
  const std::string name = base->values.front().value.toString();
  const auto waveform = wavetable_->findWaveform(name);
  if (!waveform) {
    error(formatCompilerMessage(227, name), -1);
    return results;
  }
  const std::uint32_t position = index->values.front().value.toUint();
  const std::uint64_t stored = std::uint64_t{waveform->signal.channels} * waveform->signal.length;
  if (position >= stored) {
    error(getCompilerMessage(15), -1);
    return results;
  }
  waveform->signal.reserveStorage();
  auto element = makeEvalResults();
  element->setFull(VarType::wave, OperandKind::vect, Value(position), -1);
  element->wave = waveform;
  results->element = element;
  results->setFull(VarType::cvar, OperandKind::none, Value(waveform->signal.samples[position]), -1);
  return results;
}

}  // namespace orvane::sequencer
