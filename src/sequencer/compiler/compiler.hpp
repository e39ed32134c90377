#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/operation_callbacks.hpp"
#include "sequencer/awg_compiler_config.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/timing_recorder.hpp"
#include "sequencer/front/asm_entry.hpp"
#include "sequencer/front/compiler_message.hpp"
#include "sequencer/front/eval_results.hpp"
#include "sequencer/front/expression.hpp"
#include "sequencer/front/parse_context.hpp"
#include "sequencer/front/resources.hpp"
#include "sequencer/waves/prefetch_planner.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

// One compilation of a Wavik program for one AWG device: it owns the instruction builder, the
// waveform functions, the built-in functions and the timing recorder, keeps the message list
// and the program list, and runs `compile`, the pipeline from source text to instruction
// records. Program errors become messages and end `compile` with a CompilerException naming
// the stage; the messages stay readable afterwards. One thread uses a compiler at a time; the
// configuration and the device constants must outlive it.
class Compiler {
 public:
  Compiler(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
           std::shared_ptr<Wavetable> wavetable);
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // The pipeline: parse, evaluate, build and plan the program list, optimise; returns the
  // instruction records in list order. Throws CompilerException: message 39 for a device index
  // not below the device count, the parse failures, "Internal compiler error", "Numeric error
  // in sequence", "Error in sequence", "Compiler error while evaluating sequence", "Error
  // updating waveforms", "Compiler error while assembling output file", and VQInterruptException
  // text "Compiler interrupted." when the cancel callback asks to stop. A second call starts
  // from cleared messages, source lines and a fresh timing recorder.
  std::vector<Assembler> compile(const std::string& source);

  // Records a message: one trailing newline is dropped, and a text already recorded for the
  // same line (of any kind) is not recorded again. Constant time per message.
  void addMessage(MessageKind kind, std::int32_t line, const std::string& text);
  // Report a message for `line`, or for the line being evaluated when `line` is negative.
  // `error` also raises the error flag, repeated text or not.
  void error(const std::string& text, std::int32_t line);
  void warning(const std::string& text, std::int32_t line);
  void info(const std::string& text, std::int32_t line);

  const std::vector<CompilerMessage>& messages() const noexcept { return messages_; }
  std::vector<CompilerMessage> getMessages() const { return messages_; }
  bool hasError() const noexcept { return errorFlag_; }
  // Forgets the messages, the error flag and the source lines: the start of a compilation.
  void clearMessages();

  // "\r\n" pairs become "\n" when the text has any; otherwise every "\r" becomes "\n".
  static std::string prepare(const std::string& source);
  // Parses a prepared text and records its lines. Lexical and syntax errors are recorded as
  // error messages of their lines, then CompilerException "Syntax error while parsing sequence"
  // (or "Lexer error while parsing sequence") is thrown. Null for a program without items.
  std::shared_ptr<Expression> parse(const std::string& prepared);
  const std::vector<std::string>& sourceLines() const noexcept { return sourceLines_; }

  // Asked before the evaluation and at every evaluation step; held weakly.
  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) { progressCallback_ = std::move(callback); }

  // Data of the ".linenr" section: {offset + n, n, listing line, source line} for every
  // instruction n of the program list; labels take a listing line only.
  std::vector<std::int32_t> getLineNumbers(std::int32_t offset) const;
  // Data of the ".nodes" section.
  std::vector<std::uint32_t> getNodeList() const { return customFunctions_->writtenNodes; }
  // What the built-in functions recorded: trigger mode, options relied on.
  const CustomFunctions& customFunctions() const noexcept { return *customFunctions_; }
  // Data of the ".channels" section: {channel mask, 1 when the channel flag is set}.
  std::vector<std::int32_t> getChannelInfo() const;
  bool usesSampleRate() const noexcept { return sampleRateUsed; }
  // The timing report JSON when timing analysis is configured; else empty.
  std::string getTimingReport() const;

  // One line per entry: source line and asmId, right-aligned in 3, and the listing text.
  void printProgramList(const std::vector<AsmEntry>& list) const;
  // Writes "source line: text" as the comment of the first real instruction of each run of
  // entries from one source line.
  void annotateSource();

  // Where the dumps go (standard output unless replaced); the stream must outlive its use.
  void setDumpStream(std::ostream& out) { dump_ = &out; }

  // The evaluator: each takes a node (may be null) and the scope, and returns the results
  // (null when the node produces nothing).
  std::shared_ptr<EvalResults> evaluate(const std::shared_ptr<Expression>& node, const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalStatementList(const std::shared_ptr<Expression>& list,
                                                 const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalStatement(const std::shared_ptr<Expression>& node,
                                             const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalArgumentList(const std::shared_ptr<Expression>& list,
                                                const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalArgument(const std::shared_ptr<Expression>& node,
                                            const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalValue(const std::shared_ptr<Expression>& node);
  std::shared_ptr<EvalResults> evalArray(const std::shared_ptr<Expression>& node, const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalCommand(const std::shared_ptr<Expression>& node,
                                           const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalOperator(const std::shared_ptr<Expression>& node,
                                            const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalDeclarationList(const std::shared_ptr<Expression>& list,
                                                   const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalVariable(const std::shared_ptr<Expression>& node,
                                            const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalAssign(const std::shared_ptr<EvalResults>& left,
                                          const std::shared_ptr<EvalResults>& right,
                                          const std::shared_ptr<Expression>& node,
                                          const std::shared_ptr<Resources>& scope);
  // The assignment of evalAssign to a wave variable: another wave, the waveform a text names, or
  // one sample of the waveform ("w[i] = v").
  void assignToWave(EvalResults& results, const EvalResults& target, const EvalResultValue& r, VarType tr,
                    const std::shared_ptr<Expression>& leftChild, const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalIncrement(const std::shared_ptr<EvalResults>& left,
                                             const std::shared_ptr<EvalResults>& right,
                                             const std::shared_ptr<Resources>& scope, std::int32_t step);
  std::shared_ptr<EvalResults> evalFunction(const std::shared_ptr<Expression>& node,
                                            const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalFunctionCall(const std::shared_ptr<Expression>& node,
                                                const std::shared_ptr<Resources>& scope);
  std::shared_ptr<EvalResults> evalReturn(const std::shared_ptr<Expression>& node,
                                          const std::shared_ptr<Resources>& scope);

  // Conditionals. A single const or cvar condition is decided at compile time (true when not
  // zero); a single var gives branch code and a branch node; anything else is message 38.
  using Ptr = std::shared_ptr<EvalResults>;
  using NodePtr = std::shared_ptr<Expression>;
  using ScopePtr = std::shared_ptr<Resources>;
  Ptr evalIf(const NodePtr& node, const ScopePtr& scope);
  Ptr evalIfElse(const NodePtr& node, const ScopePtr& scope);
  Ptr evalCondExpr(const NodePtr& node, const ScopePtr& scope);
  // The branch to `label` taken when the condition is false (true); empty for a constant that
  // never branches; message 123 for a condition that is neither var nor constant.
  std::vector<AsmEntry> branchIfFalse(const EvalResults& condition, const std::string& label);
  std::vector<AsmEntry> branchIfTrue(const EvalResults& condition, const std::string& label);

  // Loops: a cvar condition (a constant count for repeat) unrolls the body once per pass, each
  // pass in its own scope; otherwise a run-time loop with a loop node. Message 120 ends a loop
  // that needs more passes than the unroll limit, or one that takes the compilation's unrolled
  // passes past four times that limit.
  Ptr evalFor(const NodePtr& node, const ScopePtr& scope);
  Ptr evalWhile(const NodePtr& node, const ScopePtr& scope);
  Ptr evalDoWhile(const NodePtr& node, const ScopePtr& scope);
  Ptr evalRepeat(const NodePtr& node, const ScopePtr& scope);

  // Unary operators; each returns its operand's results, changed.
  Ptr evalNeg(const NodePtr& node, const ScopePtr& scope);
  Ptr evalInv(const NodePtr& node, const ScopePtr& scope);
  Ptr evalNot(const NodePtr& node, const ScopePtr& scope);

  // switch: a var selector dispatches at run time through a compare chain; a constant selector
  // picks one entry (case values compared as integers), the others are evaluated for their
  // diagnostics only.
  Ptr evalSwitch(const NodePtr& node, const ScopePtr& scope);
  // The two kinds of switch: on a register's value at run time, and on a constant. False when
  // the switch ends its statement early, without the join of its branches.
  bool switchOnRegister(EvalResults& results, const ScopePtr& switchScope, EvalResults& selector, const NodePtr& body,
                        const Element& statement, const Element& join);
  bool switchOnConstant(EvalResults& results, const ScopePtr& switchScope, const EvalResults& selector,
                        const NodePtr& body, const Element& statement, const Element& join);
  std::vector<Ptr> evalCaseList(const NodePtr& body, const ScopePtr& switchScope, const Element& selectorStatement,
                                const Element& join, const EvalResults& selector);
  void evalCase(const NodePtr& entry, std::vector<Ptr>& cases, const ScopePtr& switchScope,
                const Element& selectorStatement, const EvalResults& selector);
  Ptr evalCaseLabel(const NodePtr& entry, const ScopePtr& switchScope, const Element& selectorStatement);

  // Binary operators on evaluated operands: constants fold, vars give register code into a
  // fresh register, waves go through the waveform generator, anything else is an error with
  // an empty result.
  Ptr evalAdd(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  Ptr evalSub(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  Ptr evalMul(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  Ptr evalDiv(const Ptr& left, const Ptr& right);
  Ptr evalMod(const Ptr& left, const Ptr& right);
  // var times a natural constant, by shift and add; message 134 for any other constant.
  Ptr multiplyVarByNatural(const Ptr& var, const Ptr& constant, const ScopePtr& scope);
  Ptr waveBinary(const std::string& function, const Ptr& a, const Ptr& b);
  Ptr constantWave(std::uint32_t length, double value);
  Ptr scaleWave(const Ptr& factor, const Ptr& wave);
  Ptr scaleWaveBy(double factor, const Ptr& wave);
  // The operand as a 0/1 truth value of kind bool where one can be made.
  Ptr toBoolean(const Ptr& operand, const ScopePtr& scope);
  Ptr evalBitAnd(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  Ptr evalBitOr(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  // Both of the above: "or" when `isOr`, else "and".
  Ptr evalBitwise(const Ptr& left, const Ptr& right, const ScopePtr& scope, bool isOr);
  Ptr evalLogicalAnd(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  Ptr evalLogicalOr(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  // `right`: ">>"; otherwise "<<". A negative count shifts the other way; counts act modulo 32.
  Ptr evalShift(const Ptr& left, const Ptr& right, const ScopePtr& scope, bool rightDirection);
  Ptr evalEqual(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  Ptr evalGreater(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  Ptr evalLess(const Ptr& left, const Ptr& right, const ScopePtr& scope);
  // Both of the above: "<" when `less`, else ">".
  Ptr evalOrdering(const Ptr& left, const Ptr& right, bool less);
  // Inverts a truth value in place and returns it.
  Ptr negateBoolean(Ptr operand, const ScopePtr& scope);

  const AWGCompilerConfig& config() const noexcept { return config_; }
  const DeviceConstants& deviceConstants() const noexcept { return deviceConstants_; }
  AsmCommands& asmCommands() { return *asmCommands_; }
  Wavetable& wavetable() { return *wavetable_; }

  // Source line of the syntax-tree node being evaluated.
  std::int32_t currentLine = 0;
  bool insideCall = false;
  bool checkingFunctionBody = false;
  std::uint64_t evalDepth = 0;
  std::int32_t channelMask = 0;
  bool channelFlag = false;
  bool sampleRateUsed = false;
  // First node of the node chain of the program's main function; null without main.
  std::shared_ptr<Node> programNode;
  // Return labels of the user-function calls being expanded, innermost last.
  std::vector<std::string> returnLabels;
  std::vector<AsmEntry> programList;

 private:
  // Copies `line` into the current line of the compiler, the builder and the wave table.
  void setCurrentLine(std::int32_t line);
  // Throws VQInterruptException when the cancel callback asks to stop.
  void checkCancelled();
  // As checkCancelled, outside the evaluation: what the cancel callback throws passes through
  // unchanged.
  void checkCancelledBetweenStages();
  void recordTiming(EvalResults& results, StatementType type, const std::string& scopeName, std::int32_t line);
  std::vector<Assembler> assemble(const std::shared_ptr<Expression>& root);
  // The steps of `assemble` after the evaluation (statements `startId` and `endId` open and close
  // it): the program list laid out, the waveforms planned, and the finished program's checks.
  PrefetchPlanner::Config plannerConfig() const;
  void layOutProgram(PrefetchPlanner& planner, const std::shared_ptr<EvalResults>& results,
                     const GlobalResources& global, std::int32_t startId, std::int32_t endId);
  void planWaveforms(PrefetchPlanner& planner);
  void finishProgram(const GlobalResources& global);
  std::shared_ptr<EvalResults> evaluateGuarded(const std::shared_ptr<Expression>& root,
                                               const std::shared_ptr<Resources>& global);
  void bindArguments(const std::shared_ptr<Resources::Function>& fn, const EvalResults& arguments,
                     const std::string& name, EvalResults& call, bool& refused);
  // A constant that must become an immediate: false, with message 5, when it is not finite.
  bool finiteImmediate(const Value& value);
  // One unrolled pass of a loop body; see loops.cpp.
  struct Unrolling;
  bool unrollPass(Unrolling& unrolling, const NodePtr& body, const ScopePtr& loopScope, const ScopePtr& passScope);
  // Counts one more pass of `unrolling` against the compilation's budget; false (message 120)
  // when the loop has reached the unroll limit or the budget is spent.
  bool spendUnrollBudget(const Unrolling& unrolling);
  // The passes an unrolled for, while or do-while loop may run: with the unroll limit L, the
  // counted passes 0 to L, and `uncounted` passes more.
  std::uint64_t unrollPassLimit(std::uint64_t uncounted) const;
  // Condition test of the unrolled loops.
  static bool compileTimeTrue(const EvalResults& condition);

  std::shared_ptr<EvalResults> callBuiltIn(const std::shared_ptr<Expression>& node, const std::string& name,
                                           const std::shared_ptr<Resources>& scope);

  const AWGCompilerConfig& config_;
  const DeviceConstants& deviceConstants_;
  bool errorFlag_ = false;
  std::vector<CompilerMessage> messages_;
  // Indices into messages_, hashed and compared by line and text: the duplicate test.
  struct MessageHash {
    const std::vector<CompilerMessage>* messages;
    std::size_t operator()(std::uint32_t index) const;
  };
  struct MessageEqual {
    const std::vector<CompilerMessage>* messages;
    bool operator()(std::uint32_t a, std::uint32_t b) const;
  };
  std::unordered_set<std::uint32_t, MessageHash, MessageEqual> recorded_{16, MessageHash{&messages_},
                                                                         MessageEqual{&messages_}};
  std::vector<std::string> sourceLines_;
  std::shared_ptr<Wavetable> wavetable_;
  std::shared_ptr<AsmCommands> asmCommands_;
  std::shared_ptr<WaveformGenerator> waveformGenerator_;
  std::shared_ptr<CustomFunctions> customFunctions_;
  TimingRecorder timingRecorder_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  std::weak_ptr<ProgressCallback> progressCallback_;
  ParseContext parseContext_;
  std::ostream* dump_;
  std::shared_ptr<StaticResources> staticScope_;
  // Unrolled loop passes of this compilation, against the budget of four times the unroll limit.
  std::uint64_t unrolledPasses_ = 0;
};

}  // namespace orvane::sequencer
