// for, while, do-while and repeat: run-time loops with a loop node, or unrolled passes.
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/compiler/operands.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

using namespace operands;

// The passes of one unrolled loop: their code goes into `result` in pass order and their
// program-tree chains are linked one after the other. The timing recorder sees the first pass
// only: it is suspended after it and resumed once when the loop ends, whichever way.
struct Compiler::Unrolling {
  Unrolling(EvalResults& into, TimingRecorder& recorder, std::uint64_t allowed)
      : result(into), timing(recorder), passLimit(allowed) {}
  Unrolling(const Unrolling&) = delete;
  Unrolling& operator=(const Unrolling&) = delete;
  ~Unrolling() {
    if (suspended) timing.resume();
    if (head) result.node = head;
  }
  void suspendTiming() {
    if (!suspended) timing.suspend();
    suspended = true;
  }

  EvalResults& result;
  TimingRecorder& timing;
  std::shared_ptr<Node> head;
  // The last node of the chain built so far, so that linking a pass costs constant time.
  std::shared_ptr<Node> last;
  std::uint64_t passes = 0;
  // Passes the loop may run: counted passes 0 to the unroll limit, plus any the loop does not
  // count (the first pass of a do-while).
  std::uint64_t passLimit;
  bool suspended = false;
};

std::uint64_t Compiler::unrollPassLimit(std::uint64_t uncounted) const {
  return config_.maxUnrollIterations + 1 + uncounted;
}

bool Compiler::spendUnrollBudget(const Unrolling& unrolling) {
  if (unrolling.passes < unrolling.passLimit && unrolledPasses_ < 4 * config_.maxUnrollIterations) {
    ++unrolledPasses_;
    return true;
  }
  error(getCompilerMessage(120), -1);
  return false;
}

bool Compiler::unrollPass(Unrolling& unrolling, const std::shared_ptr<Expression>& body,
                          const std::shared_ptr<Resources>& loopScope, const std::shared_ptr<Resources>& passScope) {
  const auto pass = evaluate(body, passScope ? passScope : loopScope->createChild("unroll"));
  ++unrolling.passes;
  if (!pass) return false;
  if (pass->node) {
    if (!unrolling.head) {
      unrolling.head = pass->node;
    } else {
      unrolling.last->next = pass->node;
      pass->node->parent = unrolling.last;
    }
    unrolling.last = Node::getLast(pass->node);
  }
  unrolling.result.appendAsm(std::move(pass->asmList));
  unrolling.result.returns = pass->returns;
  if (!pass->returns) return false;
  unrolling.result.setConst(lastValue(*pass));
  return true;
}

std::shared_ptr<EvalResults> Compiler::evalFor(const std::shared_ptr<Expression>& node,
                                               const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  auto forScope = scope->createChild("for");
  auto init = evaluate(child(node, 0), forScope);
  if (init) {
    timingRecorder_.linkBack(init->statementId);
  } else {
    init = makeEvalResults();
  }
  const auto initNode = init->node;
  results->appendAsm(std::move(init->asmList));
  const std::string forLabel = makeUniqueLabel("for");
  results->appendAsm(asmCommands_->label(forLabel));
  auto condition = evaluate(child(node, 1), forScope);
  const bool hasCondition = condition != nullptr;
  if (condition) {
    timingRecorder_.linkBack(condition->statementId);
  } else {
    condition = makeEvalResults();
  }
  auto step = evaluate(child(node, 2), forScope);
  if (step) {
    timingRecorder_.linkBack(step->statementId);
    step->setStatementId(-1);
  } else {
    step = makeEvalResults();
  }
  results->text = "for (" + init->text + "; " + condition->text + "; " + step->text + ")";
  const Element statement(StatementType::cond, results->text, scope->name(), currentLine);
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.addStatement(statement);
  timingRecorder_.openEntry(statement, "true", false);
  results->setStatementId(statement.id);

  if (typeOf(*condition) != VarType::cvar) {
    const std::string bodyLabel = makeUniqueLabel("body");
    const std::string endLabel = makeUniqueLabel("end");
    const auto conditionNode = condition->node;
    results->appendAsm(std::move(condition->asmList));
    const auto exit = branchIfFalse(*condition, endLabel);
    const bool alwaysEnters = !hasCondition || exit.empty();
    results->appendAsm(exit);
    results->appendAsm(asmCommands_->label(bodyLabel));
    forScope->setScopeKind(ScopeKind::loop);
    const AsmEntry loop = asmCommands_->nodeLoop();
    loop.node->bodyAlwaysRuns = alwaysEnters;
    results->appendAsm(loop);
    results->node = loop.node;
    const auto body = evaluate(child(node, 3), forScope->createChild("for-body"));
    if (body) results->appendAsm(std::move(body->asmList));
    results->appendAsm(std::move(step->asmList));
    results->appendAsm(asmCommands_->JUMP(forLabel, false));
    results->appendAsm(asmCommands_->label(endLabel));
    Node::appendToBody(loop.node, initNode);
    Node::appendToBody(loop.node, conditionNode);
    Node::appendToBody(loop.node, step->node);
    if (body) Node::appendToBodyKeepId(loop.node, body->node);
    results->returns = body && body->returns;
  } else {
    // Unrolled: the initialisation runs again in a fresh scope, at compile time only.
    results->asmList.clear();
    forScope = scope->createChild("for");
    evaluate(child(node, 0), forScope);
    Unrolling unrolling(*results, timingRecorder_, unrollPassLimit(0));
    while (compileTimeTrue(*condition)) {
      if (!spendUnrollBudget(unrolling)) return results;
      if (unrollPass(unrolling, child(node, 3), forScope, nullptr)) break;
      unrolling.suspendTiming();
      evaluate(child(node, 2), forScope);
      condition = evaluate(child(node, 1), forScope);
      if (!condition) return results;
    }
  }
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.openEntry(statement, "false", false);
  return results;
}

std::shared_ptr<EvalResults> Compiler::evalWhile(const std::shared_ptr<Expression>& node,
                                                 const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const auto whileScope = scope->createChild("while");
  auto condition = evaluate(child(node, 0), whileScope);
  if (!condition) {
    error(formatCompilerMessage(38, "while"), -1);
    return results;
  }
  const std::string whileLabel = makeUniqueLabel("while");
  results->appendAsm(asmCommands_->label(whileLabel));
  const auto conditionNode = condition->node;
  results->appendAsm(std::move(condition->asmList));
  results->text = "while (" + condition->text + ")";
  const Element statement(StatementType::cond, results->text, scope->name(), currentLine);
  timingRecorder_.addStatement(statement);
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.openEntry(statement, "true", false);

  if (typeOf(*condition) != VarType::cvar) {
    const std::string loopLabel = makeUniqueLabel("loop");
    const std::string endLabel = makeUniqueLabel("end");
    const auto exit = branchIfFalse(*condition, endLabel);
    const bool alwaysEnters = exit.empty();
    results->appendAsm(exit);
    results->setStatementId(statement.id);
    const AsmEntry loop = asmCommands_->nodeLoop();
    loop.node->bodyAlwaysRuns = alwaysEnters;
    results->appendAsm(loop);
    results->node = loop.node;
    results->appendAsm(asmCommands_->label(loopLabel));
    whileScope->setScopeKind(ScopeKind::loop);
    const auto body = evaluate(child(node, 1), whileScope->createChild("while-body"));
    if (body) results->appendAsm(std::move(body->asmList));
    results->appendAsm(asmCommands_->JUMP(whileLabel, false));
    results->appendAsm(asmCommands_->label(endLabel));
    Node::appendToBody(loop.node, conditionNode);
    if (body) Node::appendToBodyKeepId(loop.node, body->node);
    results->returns = body && body->returns;
  } else {
    Unrolling unrolling(*results, timingRecorder_, unrollPassLimit(0));
    while (compileTimeTrue(*condition)) {
      if (!spendUnrollBudget(unrolling)) return results;
      if (unrollPass(unrolling, child(node, 1), whileScope, nullptr)) break;
      unrolling.suspendTiming();
      condition = evaluate(child(node, 0), whileScope);
      if (!condition) {
        error(formatCompilerMessage(38, "while"), child(node, 0) ? child(node, 0)->line : -1);
        return results;
      }
    }
  }
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.openEntry(statement, "false", false);
  return results;
}

std::shared_ptr<EvalResults> Compiler::evalDoWhile(const std::shared_ptr<Expression>& node,
                                                   const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const std::string doLabel = makeUniqueLabel("do");
  const std::string whileLabel = makeUniqueLabel("while");
  const std::string endLabel = makeUniqueLabel("end");
  results->appendAsm(asmCommands_->label(doLabel));
  const Element doStatement(StatementType::inst, "do", scope->name(), currentLine);
  timingRecorder_.closeEntry(doStatement, false);
  timingRecorder_.addStatement(doStatement);
  timingRecorder_.openEntry(doStatement, "", false);
  const auto loopScope = scope->createChild("dowhile");
  loopScope->trialMode = true;
  // This first evaluation only decides the loop's form and gives the run-time condition code.
  auto condition = evaluate(child(node, 1), loopScope);
  if (!condition) {
    loopScope->trialMode = false;
    error(formatCompilerMessage(38, "do/while"), -1);
    return results;
  }
  const bool unrolled = typeOf(*condition) == VarType::cvar;
  if (!unrolled) loopScope->setScopeKind(ScopeKind::loop);
  loopScope->trialMode = false;

  std::shared_ptr<EvalResults> latest = condition;
  if (!unrolled) {
    const auto body = evaluate(child(node, 0), loopScope->createChild("dowhile-body"));
    if (body) results->appendAsm(std::move(body->asmList));
    evaluate(child(node, 1), loopScope);
    results->appendAsm(asmCommands_->label(whileLabel));
    const auto conditionNode = condition->node;
    results->appendAsm(std::move(condition->asmList));
    const AsmEntry loop = asmCommands_->nodeLoop();
    loop.node->bodyAlwaysRuns = true;
    results->appendAsm(loop);
    results->node = loop.node;
    results->appendAsm(branchIfTrue(*condition, doLabel));
    results->appendAsm(asmCommands_->label(endLabel));
    Node::appendToBody(loop.node, conditionNode);
    if (body) Node::appendToBodyKeepId(loop.node, body->node);
    results->returns = body && body->returns;
  } else {
    // The condition is tested after every pass, the first included; the first pass is not
    // counted against the limit.
    Unrolling unrolling(*results, timingRecorder_, unrollPassLimit(1));
    if (!spendUnrollBudget(unrolling)) return results;
    bool stop = unrollPass(unrolling, child(node, 0), loopScope, loopScope->createChild("dowhile-body"));
    latest = evaluate(child(node, 1), loopScope);
    unrolling.suspendTiming();
    results->appendAsm(asmCommands_->label(whileLabel));
    while (!stop) {
      if (!latest) {
        error(formatCompilerMessage(38, "do/while"), -1);
        return results;
      }
      if (!compileTimeTrue(*latest)) break;
      if (!spendUnrollBudget(unrolling)) return results;
      stop = unrollPass(unrolling, child(node, 0), loopScope, nullptr);
      latest = evaluate(child(node, 1), loopScope);
    }
  }
  const std::string conditionText = latest ? latest->text : "";
  if (latest) timingRecorder_.linkBack(latest->statementId);
  const Element statement(StatementType::cond, "while (" + conditionText + ")", scope->name(), currentLine);
  results->text = statement.code;
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.addStatement(statement);
  timingRecorder_.openEntry(statement, "true", false);
  timingRecorder_.closeEntry(doStatement, false);
  timingRecorder_.openEntry(statement, "false", false);
  return results;
}

std::shared_ptr<EvalResults> Compiler::evalRepeat(const std::shared_ptr<Expression>& node,
                                                  const std::shared_ptr<Resources>& scope) {
  auto results = makeEvalResults();
  const auto repeatScope = scope->createChild("repeat");
  const auto count = evaluate(child(node, 0), repeatScope);
  // Only a number can count passes: anything else would leave the counter unloaded.
  if (!count || !(isConstant(*count) || isVar(*count))) {
    error(formatCompilerMessage(38, "repeat"), -1);
    return results;
  }
  if (isConstant(*count) && valueOf(*count).toDouble() < 0) {
    error(getCompilerMessage(179), -1);
    return results;
  }
  // The counter is a signed 32-bit register that the loop counts down while it is greater than
  // zero: a larger count would load as a negative number and run the body once.
  if (isConstant(*count) && !(valueOf(*count).toDouble() < 2147483648.0)) {
    error(formatCompilerMessage(5, valueOf(*count).toDouble(), 32), -1);
    return results;
  }
  const auto countNode = count->node;
  results->appendAsm(std::move(count->asmList));
  results->text = "repeat(" + count->text + ")";
  timingRecorder_.linkBack(count->statementId);
  const Element statement(StatementType::cond, results->text, scope->name(), currentLine);
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.addStatement(statement);
  timingRecorder_.openEntry(statement, "repeat", false);

  const std::int32_t counter = newRegister();
  bool guarded = true;
  bool unrolled = false;
  if (isConstant(*count)) {
    const std::uint32_t n = valueOf(*count).toUint();
    guarded = false;
    if (n <= 1) {
      unrolled = true;
    } else if (n <= config_.maxUnrollIterations) {
      // A trial pass: a body that produces no instructions is unrolled.
      const std::int32_t line = currentLine;
      repeatScope->trialMode = true;
      const auto trial = evaluate(child(node, 1), repeatScope->createChild("maybe_unroll"));
      repeatScope->trialMode = false;
      setCurrentLine(line);
      unrolled = !trial || trial->asmList.empty();
    }
    if (!unrolled) results->appendAsm(asmCommands_->ADDI(counter, 0, static_cast<std::int32_t>(n)));
  } else {
    results->appendAsm(asmCommands_->ADDI(counter, regOf(*count), 0));
  }

  if (unrolled) {
    // Only counts up to the unroll limit get here: the loop's own pass limit never stops them.
    const std::uint32_t passes = valueOf(*count).toUint();
    Unrolling unrolling(*results, timingRecorder_, passes);
    for (std::uint32_t n = passes; n > 0; --n) {
      if (!spendUnrollBudget(unrolling)) return results;
      if (unrollPass(unrolling, child(node, 1), repeatScope, nullptr)) break;
      unrolling.suspendTiming();
    }
  } else {
    const std::string loopLabel = makeUniqueLabel("loop");
    std::string endLabel;
    if (guarded) {
      endLabel = makeUniqueLabel("end");
      results->appendAsm(asmCommands_->BRZ(counter, endLabel, false));
    }
    results->appendAsm(asmCommands_->label(loopLabel));
    const AsmEntry loop = asmCommands_->nodeLoop();
    loop.node->bodyAlwaysRuns = !guarded;
    results->appendAsm(loop);
    results->node = loop.node;
    results->setStatementId(statement.id);
    repeatScope->setScopeKind(ScopeKind::loop);
    const auto body = evaluate(child(node, 1), repeatScope);
    if (body) {
      results->appendAsm(std::move(body->asmList));
      results->setConst(lastValue(*body));
    }
    results->appendAsm(asmCommands_->ADDI(counter, counter, -1));
    results->appendAsm(asmCommands_->BRGZ(counter, loopLabel, false));
    if (guarded) results->appendAsm(asmCommands_->label(endLabel));
    Node::appendToBody(loop.node, countNode);
    if (body) Node::appendToBodyKeepId(loop.node, body->node);
    results->returns = body && body->returns;
  }
  timingRecorder_.closeEntry(statement, false);
  timingRecorder_.openEntry(statement, "done", false);
  return results;
}

}  // namespace orvane::sequencer
