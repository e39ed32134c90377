// Oscillator frequencies and sweeps, sine phases, oscillator phase resets and the sweep counter.
#include <cmath>
#include <limits>

#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

// I/O addresses of the oscillator interface.
constexpr std::int32_t kWaitCycles = 105;
constexpr std::int32_t kSinePhase = 112;
constexpr std::int32_t kSinePhaseIncrement = 114;
constexpr std::int32_t kPhaseResetMask = 120;
constexpr std::int32_t kPhaseResetQa = 122;
constexpr std::int32_t kPhaseResetSync = 123;
constexpr std::int32_t kPhaseResetStrobe = 95;
constexpr std::int32_t kOscSelect = 140;
constexpr std::int32_t kSweepStep = 141;
constexpr std::int32_t kFreqLow = 142;
constexpr std::int32_t kFreqHigh = 143;
constexpr std::int32_t kStepLow = 144;
constexpr std::int32_t kStepHigh = 145;
// Cycles the sequencer waits after the oscillator select took the new words.
constexpr std::uint32_t kOscSettleCycles = 10;
constexpr double kTwoTo48 = 281474976710656.0;

// Cycles to wait after an oscillator phase reset.
std::uint32_t oscResetWaitCycles(std::int32_t deviceCode) {
  switch (deviceCode) {
    case 2: return 5;
    case 16:
    case 32: return 3;
    default: return 0;
  }
}

}  // namespace

std::int64_t CustomFunctions::frequencyWord(double hertz, std::uint64_t position) {
  if (std::isnan(hertz)) throw CustomFunctionsValueException(formatCompilerMessage(5, hertz, 64), position);
  const double w = hertz * kTwoTo48 / getSampleRate();
  if (w >= kTwoTo63) {
    warn(formatCompilerMessage(5, hertz, 64));
    return std::numeric_limits<std::int64_t>::max();
  }
  if (w < -kTwoTo63) {
    warn(formatCompilerMessage(5, hertz, 64));
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(w);
}

CustomFunctions::Result CustomFunctions::storeWord64(std::uint64_t word, std::int32_t lowAddress,
                                                     std::int32_t highAddress, Result results) {
  const std::int32_t r = newRegister();
  storeWord(*results, r, static_cast<std::uint32_t>(word), lowAddress);
  storeWord(*results, r, static_cast<std::uint32_t>(word >> 32), highAddress);
  return results;
}

CustomFunctions::Result CustomFunctions::appendWait(std::uint32_t cycles, Result results) {
  storeWord(*results, newRegister(), cycles, kWaitCycles);
  return results;
}

std::uint32_t CustomFunctions::defaultOscMask() {
  const bool pz = useOption("PZ");
  const std::uint64_t cores = config_.coreCount;
  const std::uint64_t group = config_.awgIndex;
  // With the option each core has four oscillators, without it one.
  if (cores == 1 && group < 4) return pz ? 0xFu << (4 * group) : 1u << group;
  if (cores == 2 && group < 2) return pz ? 0xFFu << (8 * group) : 0x3u << (2 * group);
  if (cores == 4) return pz ? 0xFFFFu : 0xFu;
  throw CustomFunctionsException(getCompilerMessage(197));
}

bool CustomFunctions::isValidOscMask(std::uint32_t mask) {
  const std::uint64_t cores = config_.coreCount;
  const std::uint64_t group = config_.awgIndex;
  const bool inLayout = (cores == 1 && group < 4) || (cores == 2 && group < 2) || cores == 4;
  if (!inLayout) return false;
  return (mask & ~defaultOscMask()) == 0;
}

void CustomFunctions::recordNamedNode(const std::string& path) {
  try {
    const NodeTableEntry entry = findNode(path);
    recordNodeWrite(entry.address, nodeValueWords(entry.kind));
  } catch (const CustomFunctionsValueException& e) {
    // The program still runs; the instrument only does not learn about this node.
    warn(e.what());
  }
}

std::int32_t CustomFunctions::selectOscillator(const Result& results, std::int32_t osc) {
  const std::int32_t r = newRegister();
  storeWord(*results, r, static_cast<std::uint32_t>(osc), kOscSelect);
  appendWait(kOscSettleCycles, results);
  return r;
}

void CustomFunctions::recordOscFreqNode(std::int32_t osc) {
  const char* unit = config_.deviceCode == 8 ? "qachannels/" : "sgchannels/";
  recordNamedNode(unit + std::to_string(config_.awgIndex) + "/oscs/" + std::to_string(osc) + "/freq");
}

void CustomFunctions::checkOscIndex(const EvalResultValue& index, const std::string& name) {
  const double o = index.value.toDouble();
  if (!(o >= 0 && o <= static_cast<double>(deviceConstants_.oscillatorCount) - 1)) {
    throw CustomFunctionsValueException(formatCompilerMessage(107, 0, name), 0);
  }
}

CustomFunctions::Result CustomFunctions::configFreqSweep(const Args& args, Scope) {
  const std::string name = "configFreqSweep";
  checkDeviceSupport(name, 56);
  if (args.size() != 3) throw CustomFunctionsException(formatCompilerMessage(65, name, 3, args.size()));
  for (const auto& a : args) {
    if (a.varType == VarType::var) throw CustomFunctionsException(formatCompilerMessage(62, name));
  }
  checkOscIndex(args[0], name);
  for (std::uint64_t i = 1; i < 3; ++i) {
    const double f = args[i].value.toDouble();
    if (!(std::fabs(f) <= 1e9)) throw CustomFunctionsValueException(formatCompilerMessage(107, i, name), 0);
  }
  auto results = std::make_shared<EvalResults>(VarType::void_);
  storeWord64(static_cast<std::uint64_t>(frequencyWord(args[1].value.toDouble(), 1)), kFreqLow, kFreqHigh, results);
  storeWord64(static_cast<std::uint64_t>(frequencyWord(args[2].value.toDouble(), 2)), kStepLow, kStepHigh, results);
  const std::int32_t o = args[0].value.toInt();
  selectOscillator(results, o);
  if (config_.deviceCode != 8) recordOscFreqNode(o);
  return results;
}

CustomFunctions::Result CustomFunctions::setOscFreq(const Args& args, Scope) {
  const std::string name = "setOscFreq";
  checkDeviceSupport(name, 56);
  if (args.size() != 2) throw CustomFunctionsException(formatCompilerMessage(65, name, 2, args.size()));
  if (args[0].varType == VarType::var || args[1].varType == VarType::var) {
    throw CustomFunctionsException(formatCompilerMessage(60, name));
  }
  checkOscIndex(args[0], name);
  const std::int64_t word = frequencyWord(args[1].value.toDouble(), 1);
  auto results = std::make_shared<EvalResults>(VarType::void_);
  const std::int32_t step = newRegister();
  results->appendAsm(asmCommands_->ADDI(step, 0, 0));
  results->appendAsm(asmCommands_->SUSER(step, kSweepStep));
  storeWord64(static_cast<std::uint64_t>(word), kFreqLow, kFreqHigh, results);
  const std::int32_t o = args[0].value.toInt();
  selectOscillator(results, o);
  recordOscFreqNode(o);
  return results;
}

CustomFunctions::Result CustomFunctions::setSweepStep(const Args& args, Scope) {
  const std::string name = "setSweepStep";
  checkDeviceSupport(name, 56);
  if (args.size() != 2) throw CustomFunctionsException(formatCompilerMessage(65, name, 2, args.size()));
  if (args[0].varType == VarType::var) throw CustomFunctionsException(formatCompilerMessage(61, name));
  checkOscIndex(args[0], name);
  auto results = std::make_shared<EvalResults>(VarType::void_);
  const auto& step = args[1];
  if (step.varType == VarType::var) {
    results->appendAsm(asmCommands_->SUSER(step.reg, kSweepStep));
  } else if (isConstOrCvar(step)) {
    if (step.value.toDouble() < 0) throw CustomFunctionsValueException(formatCompilerMessage(107, 1, name), 0);
    const std::int32_t s = newRegister();
    results->appendAsm(asmCommands_->ADDIValue(s, 0, step.value));
    results->appendAsm(asmCommands_->SUSER(s, kSweepStep));
  }
  const std::int32_t o = args[0].value.toInt();
  results->setResult(VarType::var, selectOscillator(results, o));
  recordOscFreqNode(o);
  return results;
}

CustomFunctions::Result CustomFunctions::setSinePhase(const Args& args, Scope) {
  return sinePhase(args, "setSinePhase", kSinePhase);
}

CustomFunctions::Result CustomFunctions::incrementSinePhase(const Args& args, Scope) {
  return sinePhase(args, "incrementSinePhase", kSinePhaseIncrement);
}

CustomFunctions::Result CustomFunctions::sinePhase(const Args& args, const std::string& name, std::int32_t address) {
  checkDeviceSupport(name, 50);
  const bool korax = config_.deviceCode == 2;
  if (args.size() != (korax ? 2u : 1u)) throw CustomFunctionsException(formatCompilerMessage(204, name));
  for (const auto& a : args) {
    if (!isConstOrCvar(a)) throw CustomFunctionsException(formatCompilerMessage(59, name));
  }
  std::int32_t sine = 0;
  if (korax) {
    const double k = args[0].value.toDouble();
    if (!(k >= 0 && k < 2)) throw CustomFunctionsException(formatCompilerMessage(205, name));
    sine = static_cast<std::int32_t>(k);
  }
  const std::int32_t word = phaseWord(args.back().value.toDouble(), args.size() - 1);
  auto results = std::make_shared<EvalResults>(VarType::void_);
  const std::int32_t r = newRegister();
  results->appendAsm(asmCommands_->ADDI(r, 0, word));
  results->appendAsm(asmCommands_->SUSER(r, address + sine));
  if (korax) {
    const std::uint64_t index = 2 * (config_.awgIndex * config_.coreCount + config_.core) + sine;
    recordNamedNode("sines/" + std::to_string(index) + "/phaseshift");
  } else {
    recordNamedNode("sgchannels/" + std::to_string(config_.awgIndex) + "/sines/0/phaseshift");
  }
  return results;
}

CustomFunctions::Result CustomFunctions::resetOscPhase(const Args& args, Scope) {
  const std::string name = "resetOscPhase";
  checkDeviceSupport(name, 62);
  const std::int32_t device = config_.deviceCode;
  // A mask argument as an unsigned word; 197 for a value no mask can have.
  auto maskOf = [](const EvalResultValue& a) {
    const double m = a.value.toDouble();
    if (!(m >= 0 && m <= 4294967295.0)) throw CustomFunctionsException(getCompilerMessage(197));
    return a.value.toUint();
  };
  if (device == 2) {
    if (args.size() > 1) throw CustomFunctionsException(getCompilerMessage(198));
    EvalResultValue mask;
    if (args.size() == 1) {
      if (!isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, name));
      if (!isValidOscMask(maskOf(args[0]))) throw CustomFunctionsException(getCompilerMessage(197));
      mask = args[0];
    } else {
      mask = EvalResultValue{VarType::const_, OperandKind::none, Value(defaultOscMask()), -1};
    }
    const EvalResultValue path{VarType::string, OperandKind::none, Value(std::string("oscs/phasereset")), -1};
    const EvalResultValue third{VarType::const_, OperandKind::none, Value(1.0), -1};
    auto results = setNode(path, mask, third);
    return appendWait(oscResetWaitCycles(device), results);
  }
  auto results = makeEvalResults();
  if (device == 4 || device == 8) {
    if (!args.empty()) throw CustomFunctionsException(formatCompilerMessage(63, name));
    const std::int32_t r = newRegister();
    results->appendAsm(asmCommands_->ADDI(r, 0, 1));
    if (device == 4) {
      results->appendAsm(asmCommands_->ST(r, kPhaseResetStrobe));
      results->appendAsm(asmCommands_->ST(0, kPhaseResetStrobe));
    } else {
      results->appendAsm(asmCommands_->ST(r, kPhaseResetQa));
    }
    return results;
  }
  if (args.size() > 2) throw CustomFunctionsException(getCompilerMessage(198));
  bool sync = false;
  if (args.size() == 2) {
    if (!isConstOrCvar(args[1])) throw CustomFunctionsException(formatCompilerMessage(59, name));
    sync = args[1].value.toBool();
  }
  std::uint32_t mask = 255;
  if (!args.empty()) {
    if (!isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, name));
    mask = maskOf(args[0]);
    if (mask > (1u << deviceConstants_.oscillatorCount) - 1) throw CustomFunctionsException(getCompilerMessage(197));
  }
  if (sync) results->appendAsm(asmCommands_->ST(0, kPhaseResetSync));
  const std::int32_t r = newRegister();
  results->appendAsm(asmCommands_->ADDI(r, 0, static_cast<std::int32_t>(mask)));
  results->appendAsm(asmCommands_->ST(r, kPhaseResetMask));
  return appendWait(oscResetWaitCycles(device), results);
}

CustomFunctions::Result CustomFunctions::getSweeperLength(const Args& args, Scope scope) {
  checkDeviceSupport("getSweeperLength", 5);
  if (args.size() != 1) throw CustomFunctionsException(getCompilerMessage(105));
  if (!isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, "getSweeperLength"));
  // A placeholder's value is not known yet: it is not checked, and 2 reads the second counter.
  bool second = false;
  if (args[0].operandKind != OperandKind::arg) {
    if (args[0].value.toDouble() != 1) throw CustomFunctionsValueException(getCompilerMessage(106), 0);
  } else if (args[0].value.type() != ValueType::none) {
    second = args[0].value.toDouble() == 2;
  }
  const std::int32_t counter = readConstInt(scope, second ? "AWG_USERREG_SWEEP_COUNT1" : "AWG_USERREG_SWEEP_COUNT0");
  const std::int32_t r = newRegister();
  auto results = makeEvalResults();
  results->appendAsm(asmCommands_->LUSER(r, counter));
  results->setResult(VarType::var, r);
  return results;
}

}  // namespace orvane::sequencer
