// The switch statement with its case and default entries.
#include <cmath>
#include <span>

#include "sequencer/compiler/compiler.hpp"
#include "sequencer/compiler/operands.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

using namespace operands;

namespace {

bool isCaseEntry(const std::shared_ptr<Expression>& node) {
  return node && node->type == ExpressionType::eCOMMAND && node->command == CommandType::eCASE;
}

// Sets a scope's trial mode for one evaluation and puts the old setting back.
class TrialMode {
 public:
  TrialMode(Resources& scope, bool on) : scope_(scope), old_(scope.trialMode) { scope.trialMode = on; }
  ~TrialMode() { scope_.trialMode = old_; }
  TrialMode(const TrialMode&) = delete;
  TrialMode& operator=(const TrialMode&) = delete;

 private:
  Resources& scope_;
  bool old_;
};

}  // namespace

std::shared_ptr<EvalResults> Compiler::evalSwitch(const std::shared_ptr<Expression>& node,
                                                  const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const auto switchScope = scope->createChild("switch");
  const auto selector = evaluate(child(node, 0), switchScope);
  if (!selector) {
    error(formatCompilerMessage(38, "switch"), -1);
    return results;
  }
  results->text = "switch (" + selector->text + ")";
  const Element statement(StatementType::cond, results->text, scope->name(), currentLine);
  timingRecorder_.addStatement(statement);
  timingRecorder_.closeEntry(statement, false);
  const Element join(StatementType::join, "", "global", 0);
  const auto body = child(node, 1);

  bool reachesJoin = true;
  if (isVar(*selector)) {
    reachesJoin = switchOnRegister(*results, switchScope, *selector, body, statement, join);
  } else if (isConstant(*selector)) {
    reachesJoin = switchOnConstant(*results, switchScope, *selector, body, statement, join);
  } else {
    error(formatCompilerMessage(38, "switch"), -1);
  }
  if (!reachesJoin) return results;
  timingRecorder_.openEntry(join, "", false);
  timingRecorder_.addStatement(join);
  return results;
}

bool Compiler::switchOnRegister(EvalResults& results, const std::shared_ptr<Resources>& switchScope,
                                EvalResults& selector, const std::shared_ptr<Expression>& body,
                                const Element& statement, const Element& join) {
  switchScope->setScopeKind(ScopeKind::branch);
  if (!body) {
    warning(getCompilerMessage(208), -1);
    return false;
  }
  const auto cases = evalCaseList(body, switchScope, statement, join, selector);
  timingRecorder_.closeEntry(join, false);
  results.appendAsm(std::move(selector.asmList));
  results.setStatementId(statement.id);
  const AsmEntry branch = asmCommands_->nodeBranch();
  results.appendAsm(branch);
  results.node = branch.node;
  branch.node->emptyBranch = true;
  // The dispatch time, stored for the instrument: one test per entry and the final branch.
  const std::int32_t dispatch = newRegister();
  std::vector<AsmEntry> code = asmCommands_->ADDI(dispatch, 0, 4 * static_cast<std::int32_t>(cases.size()));
  code.push_back(asmCommands_->SUSER(dispatch, 26));
  results.returns = true;
  const std::string endLabel = makeUniqueLabel("end");
  const std::int32_t waitTrigger = switchScope->readConst("AWG_WAIT_TRIGGER", true).value.toInt();
  std::vector<AsmEntry> bodies;
  std::vector<AsmEntry> defaultCode;
  bool hasDefault = false;
  bool defaultReturns = false;
  const auto caseBody = [&](std::vector<AsmEntry>& into, EvalResults& entry) {
    const std::int32_t wait = newRegister();
    const auto load = asmCommands_->ADDI(wait, 0, waitTrigger);
    into.insert(into.end(), load.begin(), load.end());
    into.push_back(asmCommands_->WTRIG(wait, wait));
    into.insert(into.end(), std::make_move_iterator(entry.asmList.begin()),
                std::make_move_iterator(entry.asmList.end()));
    into.push_back(asmCommands_->BRZ(0, endLabel, true));
    if (entry.node) branch.node->branches.push_back(entry.node);
  };
  for (const auto& entry : cases) {
    if (isConstant(*entry)) {
      const std::int32_t test = newRegister();
      const std::string caseLabel = makeUniqueLabel("case");
      const auto difference =
          asmCommands_->ADDIValue(test, regOf(selector), Value(negatedInt(valueOf(*entry).toInt())));
      code.insert(code.end(), difference.begin(), difference.end());
      code.push_back(asmCommands_->BRZ(test, caseLabel, false));
      bodies.push_back(asmCommands_->label(caseLabel));
      caseBody(bodies, *entry);
      results.returns = results.returns && entry->returns;
    } else if (isSingle(*entry)) {
      error(getCompilerMessage(23), -1);
    } else {
      branch.node->emptyBranch = false;
      hasDefault = true;
      defaultCode.clear();
      caseBody(defaultCode, *entry);
      defaultReturns = entry->returns;
    }
  }
  code.push_back(asmCommands_->NOP());
  const std::string defaultLabel = hasDefault ? makeUniqueLabel("default") : endLabel;
  code.push_back(asmCommands_->BRZ(0, defaultLabel, false));
  code.insert(code.end(), std::make_move_iterator(bodies.begin()), std::make_move_iterator(bodies.end()));
  if (hasDefault) {
    code.push_back(asmCommands_->label(defaultLabel));
    code.insert(code.end(), std::make_move_iterator(defaultCode.begin()), std::make_move_iterator(defaultCode.end()));
  }
  code.push_back(asmCommands_->label(endLabel));
  results.appendAsm(std::move(code));
  results.returns = results.returns && hasDefault && defaultReturns;
  return true;
}

bool Compiler::switchOnConstant(EvalResults& results, const std::shared_ptr<Resources>& switchScope,
                                const EvalResults& selector, const std::shared_ptr<Expression>& body,
                                const Element& statement, const Element& join) {
  std::vector<std::shared_ptr<EvalResults>> cases;
  {
    TrialMode trial(*switchScope, true);
    if (!body) {
      warning(getCompilerMessage(208), -1);
      return false;
    }
    cases = evalCaseList(body, switchScope, statement, join, selector);
    timingRecorder_.closeEntry(join, false);
  }
  switchScope->trialMode = false;
  if (checkingFunctionBody) results.returns = true;
  // One numeric rule, as the case entries were taken: the integer values must be equal.
  const std::int32_t wanted = valueOf(selector).toInt();
  std::shared_ptr<EvalResults> chosen;
  std::shared_ptr<EvalResults> fallback;
  for (const auto& entry : cases) {
    if (isConstant(*entry)) {
      results.returns = results.returns && entry->returns;
      if (valueOf(*entry).toInt() == wanted) chosen = entry;
    } else {
      fallback = entry;
    }
  }
  const bool defaultReturns = fallback && fallback->returns;
  if (!chosen) chosen = fallback;
  if (chosen) {
    results.appendAsm(std::move(chosen->asmList));
    if (chosen->returns) {
      results.setConst(switchScope->getReturnValue());
      if (!checkingFunctionBody) {
        results.returns = true;
        return false;
      }
    }
    results.node = chosen->node;
  }
  if (checkingFunctionBody) results.returns = results.returns && defaultReturns;
  return true;
}

std::vector<std::shared_ptr<EvalResults>> Compiler::evalCaseList(const std::shared_ptr<Expression>& body,
                                                                 const std::shared_ptr<Resources>& switchScope,
                                                                 const Element& selectorStatement,
                                                                 const Element& join, const EvalResults& selector) {
  std::vector<std::shared_ptr<EvalResults>> cases;
  // The last node of each case's chain, so that appending statements stays linear.
  std::shared_ptr<Node> lastNode;
  const bool list = body->type == ExpressionType::eSTMTLIST;
  const std::span<const std::shared_ptr<Expression>> items =
      list ? std::span<const std::shared_ptr<Expression>>(body->children) : std::span(&body, 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (isCaseEntry(item)) {
      if (i > 0) timingRecorder_.closeEntry(join, false);
      const std::size_t before = cases.size();
      try {
        evalCase(item, cases, switchScope, selectorStatement, selector);
      } catch (const CompilerException& e) {
        error(e.what(), -1);
      }
      if (cases.size() > before) lastNode = cases.back()->node ? Node::getLast(cases.back()->node) : nullptr;
      continue;
    }
    if (cases.empty()) {
      error(getCompilerMessage(26), -1);
      break;
    }
    const auto statement = evaluate(item, switchScope);
    if (!statement) continue;
    auto& current = *cases.back();
    current.appendAsm(std::move(statement->asmList));
    if (statement->node) {
      if (!current.node) {
        current.node = statement->node;
      } else {
        lastNode->next = statement->node;
        statement->node->parent = lastNode;
      }
      lastNode = Node::getLast(statement->node);
    }
    current.returns = current.returns && statement->returns;
  }
  return cases;
}

void Compiler::evalCase(const std::shared_ptr<Expression>& entry, std::vector<std::shared_ptr<EvalResults>>& cases,
                        const std::shared_ptr<Resources>& switchScope, const Element& selectorStatement,
                        const EvalResults& selector) {
  auto result = evalCaseLabel(entry, switchScope, selectorStatement);
  const bool valued = isConstant(*result);
  for (const auto& earlier : cases) {
    if (valued && isConstant(*earlier) && valueOf(*earlier).toInt() == valueOf(*result).toInt()) {
      error(formatCompilerMessage(24, valueOf(*result).toInt()), entry->line);
      break;
    }
    if (!isSingle(*result) && !isSingle(*earlier)) {
      error(getCompilerMessage(25), entry->line);
      break;
    }
  }
  bool taken = true;
  if (isConstant(selector)) {
    if (valued) {
      taken = valueOf(selector).toInt() == valueOf(*result).toInt();
    } else {
      taken = !switchScope->caseMatched;
    }
    if (taken) switchScope->caseMatched = true;
  }
  std::shared_ptr<EvalResults> statement;
  {
    TrialMode trial(*switchScope, taken ? false : switchScope->trialMode);
    statement = evaluate(child(entry, 1), switchScope);
  }
  if (statement) {
    if (taken) {
      result->appendAsm(std::move(statement->asmList));
      result->node = statement->node;
    }
    result->returns = statement->returns;
  }
  cases.push_back(std::move(result));
}

std::shared_ptr<EvalResults> Compiler::evalCaseLabel(const std::shared_ptr<Expression>& entry,
                                                     const std::shared_ptr<Resources>& switchScope,
                                                     const Element& selectorStatement) {
  auto result = makeEvalResults();
  timingRecorder_.openEntry(selectorStatement, "", false);
  const auto value = evaluate(child(entry, 0), switchScope);
  if (!value) return result;
  if (typeOf(*value) != VarType::const_) throw CompilerException(getCompilerMessage(23));
  const Value& v = valueOf(*value);
  const std::int32_t integer = v.toInt();
  if (v.toDouble() != static_cast<double>(integer)) {
    warning(formatCompilerMessage(28, v.toDouble(), integer), -1);
  }
  if (integer < 0) throw CompilerException(formatCompilerMessage(27, integer));
  timingRecorder_.linkBack(value->statementId);
  result->setConst(v);
  return result;
}

}  // namespace orvane::sequencer
