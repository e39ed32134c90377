#include "sequencer/compiler/compiler.hpp"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/throw_exception.hpp>

#include <iomanip>
#include <iostream>
#include <new>

#include "foundation/exceptions.hpp"
#include "sequencer/codegen/optimizer.hpp"
#include "sequencer/codegen/timing_analysis.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/front/parser.hpp"

namespace orvane::sequencer {

namespace {

constexpr const char* kSeparator = "-----------------------------------------------\n";

// A compile step that failed because the cancel callback threw; the callback's own exception
// is rethrown from compile unchanged.
struct CallbackFailure {
  std::exception_ptr failure;
};

}  // namespace

Compiler::Compiler(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                   std::shared_ptr<Wavetable> wavetable)
    : config_(config),
      deviceConstants_(deviceConstants),
      wavetable_(std::move(wavetable)),
      timingRecorder_(deviceConstants),
      dump_(&std::cout) {
  auto warn = [this](const std::string& text) { warning(text, -1); };
  asmCommands_ = std::make_shared<AsmCommands>(config.deviceCode, warn, [] { return newRegister(); });
  waveformGenerator_ = std::make_shared<WaveformGenerator>(wavetable_, warn, config.maxElfSize);
  customFunctions_ = std::make_shared<CustomFunctions>(config, deviceConstants, wavetable_, waveformGenerator_,
                                                       asmCommands_, warn);
  wavetable_->setMessageCallback([this](const std::string& text, int line) { warning(text, line); });
  // The instrument takes images up to the size of its memory: the waveforms the image places
  // there must fit into it.
  wavetable_->setMaxImageSize(config.maxElfSize);
  // A lexical or syntax error is recorded and remembered by the parser.
  parseContext_.setMessageCallback([this](std::int32_t line, const std::string& text) {
    addMessage(MessageKind::error, line, text);
    parseContext_.setError();
  });
}

std::size_t Compiler::MessageHash::operator()(std::uint32_t index) const {
  const CompilerMessage& m = (*messages)[index];
  return std::hash<std::string>()(m.text) ^ (static_cast<std::size_t>(m.line) * 0x9e3779b97f4a7c15ull);
}

bool Compiler::MessageEqual::operator()(std::uint32_t a, std::uint32_t b) const {
  const CompilerMessage& x = (*messages)[a];
  const CompilerMessage& y = (*messages)[b];
  return x.line == y.line && x.text == y.text;
}

void Compiler::addMessage(MessageKind kind, std::int32_t line, const std::string& text) {
  // The message goes in first so that the duplicate test can compare it in place.
  std::string shortened = text;
  if (!shortened.empty() && shortened.back() == '\n') shortened.pop_back();
  messages_.push_back(CompilerMessage{kind, line, std::move(shortened)});
  if (!recorded_.insert(static_cast<std::uint32_t>(messages_.size() - 1)).second) messages_.pop_back();
}

void Compiler::error(const std::string& text, std::int32_t line) {
  addMessage(MessageKind::error, line < 0 ? currentLine : line, text);
  errorFlag_ = true;
}

void Compiler::warning(const std::string& text, std::int32_t line) {
  addMessage(MessageKind::warning, line < 0 ? currentLine : line, text);
}

void Compiler::info(const std::string& text, std::int32_t line) {
  addMessage(MessageKind::info, line < 0 ? currentLine : line, text);
}

void Compiler::clearMessages() {
  errorFlag_ = false;
  messages_.clear();
  recorded_.clear();
  sourceLines_.clear();
}

std::string Compiler::prepare(const std::string& source) {
  std::string out;
  out.reserve(source.size());
  if (source.find("\r\n") != std::string::npos) {
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
      out += source[i];
    }
    return out;
  }
  for (const char c : source) out += c == '\r' ? '\n' : c;
  return out;
}

std::shared_ptr<Expression> Compiler::parse(const std::string& prepared) {
  auto root = parseProgram(parseContext_, prepared);
  for (auto& line : splitSourceLines(prepared)) sourceLines_.push_back(std::move(line));
  return root;
}

void Compiler::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback_ = callback;
  waveformGenerator_->setCancelCallback(std::move(callback));
}

void Compiler::checkCancelled() {
  const auto callback = cancelCallback_.lock();
  if (!callback) return;
  bool stop = false;
  try {
    stop = callback->cancelled();
  } catch (...) {
    throw CallbackFailure{std::current_exception()};
  }
  // A stopped compilation must never look like a finished one with a short program.
  if (stop) throw VQInterruptException("Compiler interrupted.");
}

void Compiler::checkCancelledBetweenStages() {
  try {
    checkCancelled();
  } catch (const CallbackFailure& callback) {
    std::rethrow_exception(callback.failure);
  }
}

void Compiler::setCurrentLine(std::int32_t line) {
  currentLine = line;
  asmCommands_->line = line;
  wavetable_->currentLine = static_cast<std::uint32_t>(line);
}

std::vector<std::int32_t> Compiler::getLineNumbers(std::int32_t offset) const {
  std::vector<std::int32_t> records;
  std::int32_t instruction = 0;
  std::int32_t listingLine = 1;
  for (const auto& entry : programList) {
    if (entry.instruction.opcode == -1) continue;
    if (entry.instruction.opcode == 2) {
      ++listingLine;
      continue;
    }
    records.insert(records.end(), {offset + instruction, instruction, listingLine, entry.line});
    ++instruction;
    ++listingLine;
  }
  return records;
}

std::vector<std::int32_t> Compiler::getChannelInfo() const { return {channelMask, channelFlag ? 1 : 0}; }

std::string Compiler::getTimingReport() const {
  return config_.timingReport ? timingRecorder_.toJson(false) : std::string();
}

void Compiler::printProgramList(const std::vector<AsmEntry>& list) const {
  std::ostream& out = *dump_;
  for (const auto& entry : list) {
    out << std::setw(3) << entry.line << " (" << std::setw(3) << entry.asmId << "): ";
    if (entry.instruction.opcode != -1) out << entry.instruction.toString();
    out << "\n";
  }
}

void Compiler::annotateSource() {
  std::int32_t remembered = 0;
  for (auto& entry : programList) {
    const std::int32_t line = entry.line;
    const std::int32_t opcode = entry.instruction.opcode;
    if (line > 0 && line != remembered && static_cast<std::size_t>(line) <= sourceLines_.size() &&
        !sourceLines_[line - 1].empty() && opcode != -1 && opcode != 1 && opcode != 2) {
      entry.instruction.comment = std::to_string(line) + ": " + sourceLines_[line - 1];
      remembered = line;
    }
    if (line == 0) remembered = 0;
  }
}

void Compiler::recordTiming(EvalResults& results, StatementType type, const std::string& scopeName,
                            std::int32_t line) {
  const Element element(type, results.text, scopeName, line);
  results.setStatementId(element.id);
  timingRecorder_.closeEntry(element, false);
  timingRecorder_.addStatement(element);
  timingRecorder_.openEntry(element, "", false);
}

std::shared_ptr<EvalResults> Compiler::evaluateGuarded(const std::shared_ptr<Expression>& root,
                                                       const std::shared_ptr<Resources>& global) {
  try {
    return evaluate(root, global);
  } catch (const CallbackFailure& callback) {
    std::rethrow_exception(callback.failure);
  } catch (const VQInterruptException&) {
    throw;
  } catch (const ResourcesException& e) {
    error(e.what(), currentLine);
    throw CompilerException("Internal compiler error");
  } catch (const boost::numeric::bad_numeric_cast& e) {
    error(e.what(), currentLine);
    throw CompilerException("Numeric error in sequence");
  } catch (const std::bad_alloc&) {
    error(getCompilerMessage(253), currentLine);
    throw CompilerException("Error in sequence");
  } catch (const std::exception& e) {
    error(e.what(), currentLine);
    throw CompilerException("Error in sequence");
  } catch (...) {
    error(getCompilerMessage(247), currentLine);
    throw CompilerException("Error in sequence");
  }
}

std::vector<Assembler> Compiler::compile(const std::string& source) {
  clearMessages();
  unrolledPasses_ = 0;
  timingRecorder_ = TimingRecorder(deviceConstants_);
  returnLabels.clear();
  programNode.reset();
  programList.clear();
  if (config_.core >= config_.coreCount) {
    throw CompilerException(formatCompilerMessage(39, config_.core, config_.coreCount));
  }
  resetAsmIdCounter();
  if (const auto progress = progressCallback_.lock()) progress->progress(0.0);

  const auto root = parse(prepare(source));
  if (!root) return {};
  checkCancelledBetweenStages();
  if (config_.dumpFlags & 2) {
    *dump_ << "Generated Abstract Syntax Tree:\n" << kSeparator;
    dumpExpression(root, "", *dump_);
  }
  return assemble(root);
}

std::vector<Assembler> Compiler::assemble(const std::shared_ptr<Expression>& root) {
  staticScope_ = StaticResources::create([this](const std::string& text) { warning(text, -1); });
  staticScope_->fillPredefined(config_.deviceCode, config_.sampleRate, deviceConstants_.sampleClock,
                               static_cast<std::int32_t>(deviceConstants_.tsyncDataShift));
  const auto global = GlobalResources::create(staticScope_);
  customFunctions_->staticResources = staticScope_;

  const Element start(StatementType::start, "", "global", 0);
  timingRecorder_.addStatement(start);
  timingRecorder_.openEntry(start, "", false);
  evalDepth = 0;
  const auto results = evaluateGuarded(root, global);
  if (errorFlag_) {
    BOOST_THROW_EXCEPTION(CompilerException("Compiler error while evaluating sequence"));
  }
  const Element end(StatementType::end, "", "global", 0);
  timingRecorder_.closeEntry(end, false);
  timingRecorder_.addStatement(end);

  PrefetchPlanner planner(plannerConfig(), deviceConstants_, asmCommands_,
                          PrefetchPlanner::Names{[] { return newRegister(); },
                                                 [](const std::string& prefix) { return makeUniqueLabel(prefix); }},
                          [this](const std::string& text) { warning(text, -1); });
  planner.setCancelCallback(cancelCallback_);
  layOutProgram(planner, results, *global, start.id, end.id);

  Optimizer optimizer(
      deviceConstants_, config_.optimizerFlags, [this](const std::string& text, std::int32_t line) { info(text, line); },
      [this](const std::string& text, std::int32_t line) { error(text, line); }, cancelCallback_);
  programList = optimizer.removeDeadCode(std::move(programList));
  planWaveforms(planner);
  try {
    programList = planner.buildProgram(programList);
  } catch (const VQAWGCompilerException& e) {
    throw CompilerException(e.what());
  }
  // The planner stops emitting when it is asked to cancel: its short list must not go on as the
  // program, whichever optimiser passes run.
  checkCancelledBetweenStages();
  // A failed optimisation leaves the planned list; a cancellation (VQInterruptException) and
  // whatever the cancel callback throws pass through.
  try {
    programList = optimizer.optimize(programList);
  } catch (const OptimizeException& e) {
    error(e.what(), e.line() < 0 ? currentLine : e.line());
  }
  finishProgram(*global);

  std::vector<Assembler> records;
  for (const auto& entry : programList) {
    if (entry.instruction.opcode != -1) records.push_back(entry.instruction);
  }
  channelMask = static_cast<std::int32_t>(planner.getConfigMask());
  channelFlag = planner.hasConfigFlag();
  sampleRateUsed = staticScope_->sampleRateUsed;
  return records;
}

PrefetchPlanner::Config Compiler::plannerConfig() const {
  PrefetchPlanner::Config plannerConfig;
  plannerConfig.deviceCode = config_.deviceCode;
  plannerConfig.fifoMode = config_.fifoMode;
  plannerConfig.coreCount = config_.coreCount;
  plannerConfig.coreIndex = config_.core;
  plannerConfig.dumpFlags = config_.dumpFlags;
  return plannerConfig;
}

// The program list around the evaluated code: its start label, the load of the first waveforms
// (the planner's root, at `main` when the program has one), and the closing instructions.
void Compiler::layOutProgram(PrefetchPlanner& planner, const std::shared_ptr<EvalResults>& results,
                             const GlobalResources& global, std::int32_t startId, std::int32_t endId) {
  asmCommands_->line = 0;
  programList = {asmCommands_->label(makeUniqueLabel("start"))};
  AsmEntry load = asmCommands_->nodeLoad();
  load.statementId = startId;
  std::shared_ptr<Node> chain = results ? results->node : nullptr;
  if (global.hasMain() && programNode) {
    chain = programNode;
    load.asmId = programNode->asmId;
  }
  planner.setRoot(load, chain);
  programList.push_back(load);
  if (results) {
    programList.insert(programList.end(), std::make_move_iterator(results->asmList.begin()),
                       std::make_move_iterator(results->asmList.end()));
    results->asmList.clear();
  }
  programList.push_back(asmCommands_->WWVF());
  programList.push_back(asmCommands_->NOP());
  AsmEntry endEntry = asmCommands_->END();
  endEntry.statementId = endId;
  programList.push_back(endEntry);
}

// The planner's preparation, the wave table laid out for the waveforms it uses, and its plan.
// Planning failures (and a cache that cannot hold a load) are errors of the program.
void Compiler::planWaveforms(PrefetchPlanner& planner) {
  try {
    planner.prepare();
  } catch (const VQAWGCompilerException& e) {
    error(e.what(), currentLine);
  } catch (const CacheException& e) {
    error(e.what(), currentLine);
  }
  try {
    wavetable_->setUsedWaveforms(planner.getUsedWaveforms(config_.core));
    wavetable_->assignWaveIndexImplicit();
    wavetable_->alignWaveformSizes();
    if (config_.fifoMode) {
      wavetable_->assignWaveformAllocationSizes();
      planner.markFixedWaveforms();
    }
    // Devices whose image holds each waveform as a segment of its own reserve no waveform table.
    wavetable_->allocate(config_.directWaveAddressing && config_.fifoMode, deviceConstants_.mappedWaveSegments);
  } catch (const WavetableException& e) {
    error(e.what(), currentLine);
    throw CompilerException("Error updating waveforms");
  }
  try {
    planner.plan();
  } catch (const VQAWGCompilerException& e) {
    error(e.what(), currentLine);
  } catch (const CacheException& e) {
    error(e.what(), currentLine);
  }
  if (config_.dumpFlags & 4) {
    *dump_ << "Generated Tree:\n" << kSeparator;
    planner.dump(*dump_);
  }
}

// What follows the optimised program: the synchronisation prologue, annotations and dumps, the
// verdict on the errors, and the timing report.
void Compiler::finishProgram(const GlobalResources& global) {
  if (config_.deviceCode == 1 || config_.deviceCode == 4) {
    insertAsmList(programList, 0, asmCommands_->syncPrologue());
  }
  if (config_.annotateSource) annotateSource();
  if (config_.dumpFlags & 1) {
    *dump_ << "\nOutput file:\n" << kSeparator;
    printProgramList(programList);
  }
  if (errorFlag_) {
    BOOST_THROW_EXCEPTION(CompilerException("Compiler error while assembling output file"));
  }
  if (config_.timingReport) {
    timingRecorder_.removeScopeStatements("-args");
    try {
      TimingAnalysis(deviceConstants_, programList).run(timingRecorder_);
      if (config_.dumpFlags & 16) *dump_ << timingRecorder_.toJson(true) << "\n";
    } catch (const TimingAnalysisException& e) {
      warning(e.what(), currentLine);
    }
  }
  if (config_.dumpFlags & 8) global.print(*dump_);
}

}  // namespace orvane::sequencer
