#include "sequencer/builtins/custom_functions.hpp"

#include <utility>

#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

namespace {

// Deprecated names and the built-ins to use instead.
const std::unordered_map<std::string, std::vector<std::string>>& deprecatedFunctions() {
  static const std::unordered_map<std::string, std::vector<std::string>> names = {
      {"setUser", {"setUserReg"}},
      {"getUser", {"getUserReg"}},
      {"getTrigger", {"getDigTrigger", "getAnaTrigger"}},
      {"waitOscPhaseOfDemod", {"waitDemodOscPhase"}},
      {"startQAResult", {"startQA"}},
      {"startQAMonitor", {"startQA"}},
      {"setReadoutRegisterAddress", {"startQA"}},
  };
  return names;
}

// Built-ins a FIFO-mode compilation cannot use.
const std::set<std::string>& fifoIncompatibleFunctions() {
  static const std::set<std::string> names = {"prefetchIndexed", "playWaveNow", "playWaveIndexed", "playDIOWave"};
  return names;
}

}  // namespace

std::string getDeviceTypeName(std::int32_t deviceCode) {
  switch (deviceCode) {
    case 1: return "DAREV";
    case 2: return "KORAX";
    case 4: return "ZIVID";
    case 8: return "TRVQA";
    case 16: return "TRVSG";
    case 32: return "VOVAV (SG)";
    default: return "";
  }
}

std::string getChannelGroupingName(const AWGCompilerConfig& config) {
  if (config.deviceCode != 2) return "";
  switch (config.coreCount) {
    case 1: return "4x2";
    case 2: return "2x4";
    case 4: return "1x8";
    default: return "";
  }
}

CustomFunctions::CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& constants,
                                 std::shared_ptr<Wavetable> wavetable, std::shared_ptr<WaveformGenerator> generator,
                                 std::shared_ptr<AsmCommands> asmCommands, WarningCallback warning)
    : config_(config),
      deviceConstants_(constants),
      wavetable_(std::move(wavetable)),
      // The other cores' combinations live apart from the program's own waveforms. The scratch
      // table has no parse cache: it never shares cache files with the main table.
      scratchWavetable_(std::make_shared<Wavetable>(&constants, wavetable_->waveAreaStart(), 0, "")),
      waveformGenerator_(std::move(generator)),
      asmCommands_(std::move(asmCommands)),
      warningCallback_(std::move(warning)) {
  registerFunctions();
}

CustomFunctions::~CustomFunctions() = default;

void CustomFunctions::bind(const std::string& name, Result (CustomFunctions::*member)(const Args&, Scope)) {
  functions_[name] = [this, member](const Args& args, Scope scope) { return (this->*member)(args, std::move(scope)); };
}

void CustomFunctions::registerFunctions() {
  bind("playWave", &CustomFunctions::playWave);
  bind("playWaveNow", &CustomFunctions::playWaveNow);
  bind("playWaveDigTrigger", &CustomFunctions::playWaveDigTrigger);
  bind("prefetch", &CustomFunctions::prefetch);
  bind("playAuxWave", &CustomFunctions::playAuxWave);
  bind("playDIOWave", &CustomFunctions::playDIOWave);
  bind("getAnaTrigger", &CustomFunctions::getAnaTrigger);
  bind("getDigTrigger", &CustomFunctions::getDigTrigger);
  bind("getTrigger", &CustomFunctions::getTrigger);
  bind("setTrigger", &CustomFunctions::setTrigger);
  bind("wait", &CustomFunctions::wait);
  bind("waitTrigger", &CustomFunctions::waitTrigger);
  bind("waitAnaTrigger", &CustomFunctions::waitAnaTrigger);
  bind("waitDigTrigger", &CustomFunctions::waitDigTrigger);
  bind("waitDIOTrigger", &CustomFunctions::waitDIOTrigger);
  bind("waitTsyncTrigger", &CustomFunctions::waitTsyncTrigger);
  bind("waitCntTrigger", &CustomFunctions::waitCntTrigger);
  bind("waitDemodOscPhase", &CustomFunctions::waitDemodOscPhase);
  bind("waitOscPhaseOfDemod", &CustomFunctions::waitDemodOscPhase);
  bind("waitDemodSample", &CustomFunctions::waitDemodSample);
  bind("waitQAResultTrigger", &CustomFunctions::waitQAResultTrigger);
  bind("waitSineOscPhase", &CustomFunctions::waitSineOscPhase);
  bind("waitWave", &CustomFunctions::waitWave);
  bind("waitPlayQueueEmpty", &CustomFunctions::waitPlayQueueEmpty);
  bind("generate", &CustomFunctions::generate);
  bind("playWaveIndexed", &CustomFunctions::playWaveIndexed);
  bind("playWaveIndexedNow", &CustomFunctions::playWaveIndexedNow);
  bind("playAuxWaveIndexed", &CustomFunctions::playAuxWaveIndexed);
  bind("playHold", &CustomFunctions::playHold);
  bind("playZero", &CustomFunctions::playZero);
  bind("prefetchIndexed", &CustomFunctions::prefetchIndexed);
  bind("assignWaveIndex", &CustomFunctions::assignWaveIndex);
  bind("getTsyncData", &CustomFunctions::getTsyncData);
  bind("getFeedback", &CustomFunctions::getFeedback);
  bind("executeTableEntry", &CustomFunctions::executeTableEntry);
  bind("playWaveDIO", &CustomFunctions::playWaveDIO);
  bind("playWaveTsync", &CustomFunctions::playWaveTsync);
  bind("setWaveDIO", &CustomFunctions::setWaveDIO);
  bind("setRate", &CustomFunctions::setRate);
  bind("configFreqSweep", &CustomFunctions::configFreqSweep);
  bind("setOscFreq", &CustomFunctions::setOscFreq);
  bind("setSweepStep", &CustomFunctions::setSweepStep);
  bind("setSinePhase", &CustomFunctions::setSinePhase);
  bind("incrementSinePhase", &CustomFunctions::incrementSinePhase);
  bind("resetOscPhase", &CustomFunctions::resetOscPhase);
  bind("getSweeperLength", &CustomFunctions::getSweeperLength);
  bind("startQA", &CustomFunctions::startQA);
  bind("startQAMonitor", &CustomFunctions::startQAMonitor);
  bind("startQAResult", &CustomFunctions::startQAResult);
  bind("getQAResult", &CustomFunctions::getQAResult);
  bind("getPRNGValue", &CustomFunctions::getPRNGValue);
  bind("setPRNGRange", &CustomFunctions::setPRNGRange);
  bind("setPRNGSeed", &CustomFunctions::setPRNGSeed);
  bind("randomSeed", &CustomFunctions::randomSeed);
  bind("error", &CustomFunctions::error);
  bind("info", &CustomFunctions::info);
  bind("lock", &CustomFunctions::lock);
  bind("unlock", &CustomFunctions::unlock);
  bind("sync", &CustomFunctions::sync);
  bind("at", &CustomFunctions::at);
  bind("now", &CustomFunctions::now);
  bind("getCnt", &CustomFunctions::getCnt);
  bind("getDIO", &CustomFunctions::getDIO);
  bind("getDIOTriggered", &CustomFunctions::getDIOTriggered);
  bind("setDIO", &CustomFunctions::setDIO);
  bind("setID", &CustomFunctions::setID);
  bind("setSeqIndex", &CustomFunctions::setID);
  bind("setReadoutRegisterAddress", &CustomFunctions::setID);
  bind("getUserReg", &CustomFunctions::getUserReg);
  bind("getUser", &CustomFunctions::getUserReg);
  bind("setUserReg", &CustomFunctions::setUserReg);
  bind("setUser", &CustomFunctions::setUserReg);
  bind("resetRTLoggerTimestamp", &CustomFunctions::resetRTLoggerTimestamp);
  bind("setPrecompClear", &CustomFunctions::setPrecompClear);
  bind("setInt", &CustomFunctions::setInt);
  bind("setDouble", &CustomFunctions::setDouble);
}

CustomFunctions::Result CustomFunctions::call(const std::string& name, const Args& args, Scope scope) {
  if (const auto d = deprecatedFunctions().find(name); d != deprecatedFunctions().end()) {
    const auto& instead = d->second;
    if (instead.size() == 1) {
      warn(formatCompilerMessage(52, name, instead[0]));
    } else if (instead.size() == 2) {
      warn(formatCompilerMessage(53, name, instead[0], instead[1]));
    } else {
      throw CustomFunctionsException(formatCompilerMessage(54, name));
    }
  }
  if (config_.fifoMode && fifoIncompatibleFunctions().contains(name)) {
    throw CustomFunctionsException(formatCompilerMessage(55, name));
  }
  if (const auto f = functions_.find(name); f != functions_.end()) return f->second(args, std::move(scope));

  if (mathCompiler_.hasFunction(name, args.size(), false)) {
    std::vector<double> numbers;
    numbers.reserve(args.size());
    for (const auto& a : args) {
      if (!isConstOrCvar(a)) throw CustomFunctionsException(formatCompilerMessage(71, name));
      numbers.push_back(a.value.toDouble());
    }
    auto results = makeEvalResults();
    try {
      results->setValue(EvalResultValue{VarType::const_, OperandKind::none, Value(mathCompiler_.call(name, numbers)), -1});
    } catch (const MathCompilerException& e) {
      throw CustomFunctionsException(e.what());
    }
    return results;
  }

  Args withName;
  withName.reserve(args.size() + 1);
  withName.push_back(EvalResultValue{VarType::string, OperandKind::none, Value(name), -1});
  withName.insert(withName.end(), args.begin(), args.end());
  try {
    return generate(withName, std::move(scope));
  } catch (CustomFunctionsValueException& e) {
    // The caller wrote the arguments without the name in front.
    if (e.argumentIndex > 0) --e.argumentIndex;
    throw;
  }
}

bool CustomFunctions::hasFunction(const std::string& name) const {
  return functions_.contains(name) || deprecatedFunctions().contains(name) || mathCompiler_.hasFunction(name, 0, true) ||
         waveformGenerator_->hasFunction(name);
}

void CustomFunctions::checkDeviceSupport(const std::string& name, std::int32_t mask) const {
  const std::int32_t d = config_.deviceCode;
  if ((d & mask) != d) throw CustomFunctionsException(formatCompilerMessage(70, name, getDeviceTypeName(d)));
}

CustomFunctions::Result CustomFunctions::appendSync(Result results) {
  if (config_.deviceCode == 2) {
    results->appendAsm(asmCommands_->syncStore());
  } else if (config_.deviceCode == 1) {
    const AsmEntry entry = asmCommands_->nodeSyncOstrand();
    results->appendAsm(entry);
    results->node = entry.node;
  }
  return results;
}

std::int32_t CustomFunctions::readConstInt(const Scope& scope, const std::string& name) const {
  return scope->readConst(name, true).value.toInt();
}

void CustomFunctions::warn(const std::string& text) const {
  if (warningCallback_) warningCallback_(text);
}

bool CustomFunctions::isPelmar() const noexcept {
  const std::int32_t d = config_.deviceCode;
  return d == 2 || d == 8 || d == 16 || d == 32;
}

void CustomFunctions::claimExternalTrigger(std::int32_t mode) {
  if (externalTriggerMode_ == 0) externalTriggerMode_ = mode;
  if (externalTriggerMode_ != mode) throw CustomFunctionsException(getCompilerMessage(76));
}

void CustomFunctions::storeWord(EvalResults& results, std::int32_t reg, std::uint32_t word, std::int32_t address) {
  results.appendAsm(asmCommands_->ADDI(reg, 0, static_cast<std::int32_t>(word)));
  results.appendAsm(asmCommands_->SUSER(reg, address));
}

CustomFunctions::Result CustomFunctions::generate(const Args& args, Scope) {
  if (args.empty() || args[0].varType != VarType::string) throw CustomFunctionsException(getCompilerMessage(99));
  const std::string function = args[0].value.toString();
  if (args.size() < 2) throw CustomFunctionsException(formatCompilerMessage(94, function));
  std::vector<Value> values;
  values.reserve(args.size() - 1);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a.varType == VarType::var) throw CustomFunctionsException(formatCompilerMessage(100, function));
    if (a.operandKind == OperandKind::arg) {
      auto placeholder = makeEvalResults();
      placeholder->setValue(EvalResultValue{VarType::wave, OperandKind::arg, Value(std::string()), -1});
      return placeholder;
    }
    values.push_back(a.value);
  }
  try {
    return waveformGenerator_->callAsEvalResults(function, values);
  } catch (const WaveformGeneratorValueException& e) {
    // The generator counts the waveform function's arguments from 1 (0: none in particular);
    // the call's list counts from 0 and starts with the function name.
    const int p = e.position();
    throw CustomFunctionsValueException(e.what(), p > 0 ? static_cast<std::uint64_t>(p) : 0);
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsException(e.what());
  }
}

}  // namespace orvane::sequencer
