// Command dispatch, if, if-else and the conditional expression.
#include <cmath>

#include "sequencer/compiler/compiler.hpp"
#include "sequencer/compiler/operands.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

using namespace operands;

namespace {

std::int32_t lineOf(const std::shared_ptr<Expression>& node) { return node ? node->line : -1; }

}  // namespace

bool Compiler::compileTimeTrue(const EvalResults& condition) { return valueOf(condition).toBool(); }

bool Compiler::finiteImmediate(const Value& value) {
  if (value.type() != ValueType::double_) return true;
  const double d = value.toDouble();
  if (std::isfinite(d)) return true;
  error(formatCompilerMessage(5, d, 32), -1);
  return false;
}

std::shared_ptr<EvalResults> Compiler::evalCommand(const std::shared_ptr<Expression>& node,
                                                   const std::shared_ptr<Resources>& scope) {
  switch (node->command) {
    case CommandType::eIF: return evalIf(node, scope);
    case CommandType::eIFELSE: return evalIfElse(node, scope);
    case CommandType::eSWITCH: return evalSwitch(node, scope);
    case CommandType::eCASE: throw CompilerException(getCompilerMessage(29));
    case CommandType::eFOR: return evalFor(node, scope);
    case CommandType::eWHILE: return evalWhile(node, scope);
    case CommandType::eDOWHILE: return evalDoWhile(node, scope);
    case CommandType::eREPEAT: return evalRepeat(node, scope);
    case CommandType::eCONDEXPR: return evalCondExpr(node, scope);
    case CommandType::eCONTINUE: error(formatCompilerMessage(207, "continue"), node->line); break;
    case CommandType::eBREAK: error(formatCompilerMessage(207, "break"), node->line); break;
    case CommandType::eRETURN: return evalReturn(node, scope);
    case CommandType::eNEG: return evalNeg(node, scope);
    case CommandType::ePOS: {
      const auto operand = evaluate(child(node, 0), scope);
      return operand ? operand : makeEvalResults();
    }
    case CommandType::eINV: return evalInv(node, scope);
    case CommandType::eNOT: return evalNot(node, scope);
    case CommandType::eNOCMD: error(getCompilerMessage(33), -1); break;
    default: break;
  }
  return makeEvalResults();
}

std::vector<AsmEntry> Compiler::branchIfFalse(const EvalResults& condition, const std::string& label) {
  if (isVar(condition)) return {asmCommands_->BRZ(regOf(condition), label, false)};
  if (isConstant(condition)) {
    if (!compileTimeTrue(condition)) return {asmCommands_->JUMP(label, false)};
    return {};
  }
  error(getCompilerMessage(123), -1);
  return {};
}

std::vector<AsmEntry> Compiler::branchIfTrue(const EvalResults& condition, const std::string& label) {
  if (isVar(condition)) return {asmCommands_->BRNZ(regOf(condition), label, false)};
  if (isConstant(condition)) {
    if (compileTimeTrue(condition)) return {asmCommands_->JUMP(label, false)};
    return {};
  }
  error(getCompilerMessage(123), -1);
  return {};
}

std::shared_ptr<EvalResults> Compiler::evalIf(const std::shared_ptr<Expression>& node,
                                              const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const std::string endLabel = makeUniqueLabel("end");
  const auto condition = evaluate(child(node, 0), scope->createChild("if-args"));
  if (!condition) {
    error(formatCompilerMessage(38, "if"), -1);
    return results;
  }
  results->text = "if (" + condition->text + ")";
  const Element statement(StatementType::cond, results->text, scope->name(), currentLine);
  const Element join(StatementType::join, "", scope->name(), 0);
  timingRecorder_.linkBack(condition->statementId);
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.addStatement(statement);
  const auto bodyScope = scope->createChild("if");
  bool neverTrue = false;
  bool neverFalse = false;
  if (isVar(*condition)) {
    timingRecorder_.openEntry(statement, "true", false);
    results->appendAsm(std::move(condition->asmList));
    const AsmEntry branch = asmCommands_->nodeBranch();
    results->appendAsm(branch);
    results->node = branch.node;
    branch.node->emptyBranch = true;
    results->appendAsm(branchIfFalse(*condition, endLabel));
    results->setStatementId(statement.id);
    results->appendAsm(asmCommands_->label(makeUniqueLabel("if")));
    bodyScope->setScopeKind(ScopeKind::branch);
    if (const auto body = evaluate(child(node, 1), bodyScope->createChild("if-body"))) {
      results->appendAsm(std::move(body->asmList));
      if (body->node) branch.node->branches.push_back(body->node);
    }
    AsmEntry end = asmCommands_->label(endLabel);
    end.statementId = join.id;
    results->appendAsm(std::move(end));
  } else if (isConstant(*condition)) {
    if (compileTimeTrue(*condition)) {
      if (const auto body = evaluate(child(node, 1), bodyScope)) {
        results->appendAsm(std::move(body->asmList));
        results->setConst(lastValue(*body));
        results->node = body->node;
        results->returns = body->returns;
      }
      neverFalse = true;
    } else {
      neverTrue = true;
    }
    timingRecorder_.openEntry(statement, "true", neverTrue);
  } else {
    error(formatCompilerMessage(38, "if"), lineOf(child(node, 0)));
  }
  timingRecorder_.openEntry(statement, "false", false);
  timingRecorder_.closeEntry(join, neverFalse);
  timingRecorder_.closeEntry(join, neverTrue);
  timingRecorder_.addStatement(join);
  timingRecorder_.openEntry(join, "", false);
  return results;
}

std::shared_ptr<EvalResults> Compiler::evalIfElse(const std::shared_ptr<Expression>& node,
                                                  const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const auto condition = evaluate(child(node, 0), scope->createChild("if-args"));
  if (!condition) {
    error(formatCompilerMessage(38, "if"), -1);
    return results;
  }
  results->text = "if (" + condition->text + ")";
  const Element statement(StatementType::cond, results->text, scope->name(), currentLine);
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.addStatement(statement);
  const Element join(StatementType::join, "", scope->name(), 0);
  if (isVar(*condition)) {
    timingRecorder_.openEntry(statement, "true", false);
    results->appendAsm(std::move(condition->asmList));
    const std::string ifLabel = makeUniqueLabel("if");
    const std::string elseLabel = makeUniqueLabel("else");
    const std::string endLabel = makeUniqueLabel("end");
    const AsmEntry branch = asmCommands_->nodeBranch();
    results->appendAsm(branch);
    results->node = branch.node;
    results->appendAsm(branchIfFalse(*condition, elseLabel));
    results->setStatementId(statement.id);
    const auto trueScope = scope->createChild("if-true");
    trueScope->setScopeKind(ScopeKind::branch);
    const auto onTrue = evaluate(child(node, 1), trueScope->createChild("if-true-body"));
    timingRecorder_.openEntry(statement, "false", false);
    const auto falseScope = scope->createChild("if-false");
    falseScope->setScopeKind(ScopeKind::branch);
    const auto onFalse = evaluate(child(node, 2), falseScope->createChild("if-false-body"));
    const auto emitBranch = [&](const std::shared_ptr<EvalResults>& taken) {
      if (!taken) {
        branch.node->emptyBranch = true;
        return;
      }
      results->appendAsm(std::move(taken->asmList));
      if (taken->node) branch.node->branches.push_back(taken->node);
    };
    results->appendAsm(asmCommands_->label(ifLabel));
    emitBranch(onTrue);
    if (lineOf(child(node, 0)) >= 0) asmCommands_->line = child(node, 0)->line;
    results->appendAsm(asmCommands_->JUMP(endLabel, false));
    results->appendAsm(asmCommands_->label(elseLabel));
    emitBranch(onFalse);
    AsmEntry end = asmCommands_->label(endLabel);
    end.statementId = join.id;
    results->appendAsm(std::move(end));
    if (onTrue && onFalse) results->returns = onTrue->returns && onFalse->returns;
    timingRecorder_.closeEntry(join, false);
    timingRecorder_.closeEntry(join, false);
  } else if (isConstant(*condition)) {
    const bool taken = compileTimeTrue(*condition);
    // The dead branch is still evaluated, for its diagnostics, and its code dropped.
    timingRecorder_.openEntry(statement, taken ? "false" : "true", true);
    const auto deadScope = scope->createChild(taken ? "if-false" : "if-true");
    scope->trialMode = true;
    const auto dead = evaluate(child(node, taken ? 2 : 1), deadScope);
    scope->trialMode = false;
    timingRecorder_.openEntry(statement, taken ? "true" : "false", false);
    const auto live = evaluate(child(node, taken ? 1 : 2), scope->createChild(taken ? "if-true" : "if-false"));
    if (live) {
      results->appendAsm(std::move(live->asmList));
      results->setConst(lastValue(*live));
      results->returns = live->returns;
      results->node = live->node;
    }
    if (checkingFunctionBody) results->returns = live && dead && live->returns && dead->returns;
    timingRecorder_.closeEntry(join, false);
    timingRecorder_.closeEntry(join, true);
  } else {
    error(formatCompilerMessage(38, "if"), lineOf(child(node, 0)));
  }
  timingRecorder_.addStatement(join);
  timingRecorder_.openEntry(join, "", false);
  return results;
}

std::shared_ptr<EvalResults> Compiler::evalCondExpr(const std::shared_ptr<Expression>& node,
                                                    const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const auto condition = evaluate(child(node, 0), scope);
  if (!condition) {
    error(getCompilerMessage(31), -1);
    return results;
  }
  timingRecorder_.linkBack(condition->statementId);
  std::shared_ptr<EvalResults> onTrue;
  std::shared_ptr<EvalResults> onFalse;
  if (isVar(*condition)) {
    const std::string elseLabel = makeUniqueLabel("else");
    const std::string endLabel = makeUniqueLabel("end");
    results->appendAsm(std::move(condition->asmList));
    const AsmEntry branch = asmCommands_->nodeBranch();
    results->appendAsm(branch);
    results->node = branch.node;
    results->appendAsm(branchIfFalse(*condition, elseLabel));
    onTrue = evaluate(child(node, 1), scope->createChild("if"));
    if (onTrue) timingRecorder_.linkBack(onTrue->statementId);
    onFalse = evaluate(child(node, 2), scope->createChild("else"));
    if (onFalse) timingRecorder_.linkBack(onFalse->statementId);
    const std::int32_t target = newRegister();
    results->setResult(VarType::var, target);
    // Each operand leaves its value in the one result register.
    const auto load = [&](const std::shared_ptr<EvalResults>& operand) {
      if (!operand) return true;
      if (isVar(*operand)) {
        results->appendAsm(std::move(operand->asmList));
        results->appendAsm(asmCommands_->ADDI(target, regOf(*operand), 0));
        return true;
      }
      if (isConstant(*operand)) {
        if (!finiteImmediate(valueOf(*operand))) return false;
        results->appendAsm(asmCommands_->ADDIValue(target, 0, valueOf(*operand)));
        return true;
      }
      error(formatCompilerMessage(222, varTypeToString(typeOf(*operand))), -1);
      return false;
    };
    if (!load(onTrue)) return makeEvalResults();
    results->appendAsm(asmCommands_->JUMP(endLabel, false));
    results->appendAsm(asmCommands_->label(elseLabel));
    if (!load(onFalse)) return makeEvalResults();
    results->appendAsm(asmCommands_->label(endLabel));
  } else if (isConstant(*condition)) {
    const bool taken = compileTimeTrue(*condition);
    // The dead operand first, then the live one; only the live one's code is kept.
    if (taken) {
      onFalse = evaluate(child(node, 2), scope->createChild("else"));
      if (onFalse) timingRecorder_.linkBack(onFalse->statementId);
      onTrue = evaluate(child(node, 1), scope->createChild("if"));
    } else {
      onTrue = evaluate(child(node, 1), scope->createChild("if"));
      if (onTrue) timingRecorder_.linkBack(onTrue->statementId);
      onFalse = evaluate(child(node, 2), scope->createChild("else"));
    }
    const auto& live = taken ? onTrue : onFalse;
    if (live) {
      timingRecorder_.linkBack(live->statementId);
      if (isVar(*live)) {
        results->appendAsm(std::move(live->asmList));
        const std::int32_t target = newRegister();
        results->setResult(VarType::var, target);
        results->appendAsm(asmCommands_->ADDI(target, regOf(*live), 0));
      } else if (isSingle(*live)) {
        results->setKindValue(live->values.front().varType, live->values.front().operandKind,
                              live->values.front().value);
      } else {
        // An operand without a value gives no value to pass on: say so here, at its line.
        error(formatCompilerMessage(222, varTypeToString(VarType::notype)), -1);
        return makeEvalResults();
      }
    }
  } else {
    error(getCompilerMessage(31), -1);
  }
  if (onTrue && onFalse) {
    results->text = "(" + condition->text + ") ? " + onTrue->text + " : " + onFalse->text;
  }
  const Element statement(StatementType::inst, results->text, scope->name(), currentLine);
  results->setStatementId(statement.id);
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.addStatement(statement);
  timingRecorder_.openEntry(statement, "", false);
  return results;
}

}  // namespace orvane::sequencer
