// The trigger and wait built-ins: read and set triggers, wait for triggers, cycles, the
// waveform player and the play queue.
#include <string>

#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

constexpr std::int32_t kR0 = 0;
constexpr std::int32_t kOstrandWaitAddress = 26;
constexpr std::int32_t kPelmarWaitAddress = 105;

CustomFunctions::Result voidResult() { return std::make_shared<EvalResults>(VarType::void_); }

// One constant argument, else 59.
void expectOneConst(const CustomFunctions::Args& args, const std::string& name) {
  if (args.size() != 1 || !isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, name));
}

void expectTwoConsts(const CustomFunctions::Args& args, const std::string& name) {
  if (args.size() != 2 || !isConstOrCvar(args[0]) || !isConstOrCvar(args[1])) {
    throw CustomFunctionsException(formatCompilerMessage(60, name));
  }
}

void expectNone(const CustomFunctions::Args& args, const std::string& name) {
  if (!args.empty()) throw CustomFunctionsException(formatCompilerMessage(63, name));
}

}  // namespace

void CustomFunctions::emitMaskWait(EvalResults& results, std::int32_t mask) {
  const std::int32_t m = newRegister();
  results.appendAsm(asmCommands_->ADDI(m, kR0, mask));
  results.appendAsm(asmCommands_->WTRIG(m, m));
}

CustomFunctions::Result CustomFunctions::triggerBit(std::int32_t mask, const std::string& labelPrefix) {
  auto results = makeEvalResults();
  const std::int32_t t = newRegister();
  const std::int32_t m = newRegister();
  const std::string zero = makeUniqueLabel(labelPrefix);
  results->appendAsm(asmCommands_->ADDI(m, kR0, mask));
  results->appendAsm(asmCommands_->LTRIG(t));
  results->appendAsm(asmCommands_->ANDR(t, m));
  results->appendAsm(asmCommands_->BRZ(t, zero, false));
  results->appendAsm(asmCommands_->setOne(t));
  results->appendAsm(asmCommands_->label(zero));
  results->setResult(VarType::var, t);
  return results;
}

CustomFunctions::Result CustomFunctions::getAnaTrigger(const Args& args, Scope scope) {
  checkDeviceSupport("getAnaTrigger", 5);
  expectOneConst(args, "getAnaTrigger");
  const std::int32_t index = args[0].value.toInt();
  if (index != 1 && index != 2) throw CustomFunctionsException(formatCompilerMessage(209, "getAnaTrigger", "1 or 2"));
  return triggerBit(readConstInt(scope, "AWG_ANA_TRIGGER" + std::to_string(index)), "atzero");
}

CustomFunctions::Result CustomFunctions::getDigTrigger(const Args& args, Scope scope) {
  expectOneConst(args, "getDigTrigger");
  const std::int32_t index = args[0].value.toInt();
  if (index != 1 && index != 2) {
    // KORAX has digital triggers 3 to 8, but no mask the sequencer can test for them: they are
    // refused rather than compiled into a test that is always false.
    const bool beyondKorax = config_.deviceCode == 2 && (index < 1 || index > 8);
    throw CustomFunctionsException(
        formatCompilerMessage(209, "getDigTrigger", beyondKorax ? "between 1 and 8" : "1 or 2"));
  }
  return triggerBit(readConstInt(scope, "AWG_DIG_TRIGGER" + std::to_string(index)), "dtzero");
}

CustomFunctions::Result CustomFunctions::getTrigger(const Args& args, Scope) {
  expectOneConst(args, "getTrigger");
  auto results = makeEvalResults();
  const std::int32_t t = newRegister();
  const std::int32_t m = newRegister();
  results->appendAsm(asmCommands_->ADDI(m, kR0, args[0].value.toInt()));
  results->appendAsm(asmCommands_->LTRIG(t));
  results->appendAsm(asmCommands_->ANDR(t, m));
  results->setResult(VarType::var, t);
  return results;
}

CustomFunctions::Result CustomFunctions::setTrigger(const Args& args, Scope) {
  if (args.size() != 1) throw CustomFunctionsException(getCompilerMessage(203));
  auto results = voidResult();
  if (args[0].varType == VarType::var) {
    results->appendAsm(asmCommands_->STRIG(args[0].reg));
  } else if (isConstOrCvar(args[0])) {
    const std::int32_t r = newRegister();
    results->appendAsm(asmCommands_->ADDI(r, kR0, args[0].value.toInt()));
    results->appendAsm(asmCommands_->STRIG(r));
  } else {
    throw CustomFunctionsException(getCompilerMessage(203));
  }
  return results;
}

CustomFunctions::Result CustomFunctions::wait(const Args& args, Scope scope) {
  if (args.size() != 1) throw CustomFunctionsException(formatCompilerMessage(64, "wait"));
  const auto& a = args[0];
  if (a.operandKind == OperandKind::bool_) warn(formatCompilerMessage(51, "wait"));
  auto results = voidResult();
  if (a.operandKind == OperandKind::arg) return results;
  if (a.varType == VarType::var) {
    if (isPelmar()) {
      results->appendAsm(asmCommands_->SUSER(a.reg, kPelmarWaitAddress));
    } else {
      const std::int32_t g = newRegister();
      results->appendAsm(asmCommands_->ADDI(g, kR0, readConstInt(scope, "AWG_WAIT_TRIGGER")));
      results->appendAsm(asmCommands_->SUSER(a.reg, kOstrandWaitAddress));
      results->appendAsm(asmCommands_->WTRIG(g, g));
    }
    return results;
  }
  if (!isConstOrCvar(a)) throw CustomFunctionsException(formatCompilerMessage(64, "wait"));
  const double n = a.value.toDouble();
  if (n < 0) throw CustomFunctionsValueException(getCompilerMessage(220), 0);
  const std::int32_t cycles = Value(n).toInt();
  if (isPelmar()) return appendWait(static_cast<std::uint32_t>(cycles), results);
  const auto overhead = static_cast<double>(deviceConstants_.waitOverheadCycles);
  if (n <= overhead) {
    for (std::int32_t i = 0; i < cycles; ++i) results->appendAsm(asmCommands_->NOP());
    return results;
  }
  const std::int32_t g = newRegister();
  results->appendAsm(asmCommands_->ADDI(g, kR0, readConstInt(scope, "AWG_WAIT_TRIGGER")));
  const std::int32_t c = newRegister();
  results->appendAsm(asmCommands_->ADDI(c, kR0, cycles - static_cast<std::int32_t>(deviceConstants_.waitOverheadCycles)));
  results->appendAsm(asmCommands_->SUSER(c, kOstrandWaitAddress));
  results->appendAsm(asmCommands_->WTRIG(g, g));
  return results;
}

CustomFunctions::Result CustomFunctions::waitTrigger(const Args& args, Scope) {
  expectTwoConsts(args, "waitTrigger");
  const std::int32_t mask = args[0].value.toInt();
  const std::int32_t level = args[1].value.toInt();
  auto results = voidResult();
  const std::int32_t m = newRegister();
  results->appendAsm(asmCommands_->ADDI(m, kR0, mask));
  if (level == mask) {
    results->appendAsm(asmCommands_->WTRIG(m, m));
    return results;
  }
  const std::int32_t l = newRegister();
  results->appendAsm(asmCommands_->ADDI(l, kR0, level));
  results->appendAsm(asmCommands_->WTRIG(m, l));
  return results;
}

CustomFunctions::Result CustomFunctions::waitAnaTrigger(const Args& args, Scope scope) {
  checkDeviceSupport("waitAnaTrigger", 5);
  expectTwoConsts(args, "waitAnaTrigger");
  auto results = voidResult();
  const std::int32_t index = args[0].value.toInt();
  if (index != 1 && index != 2) {
    if (args[0].operandKind == OperandKind::arg) return results;
    throw CustomFunctionsException(formatCompilerMessage(209, "waitAnaTrigger", "1 or 2"));
  }
  const std::int32_t mask = readConstInt(scope, "AWG_ANA_TRIGGER" + std::to_string(index));
  const std::int32_t level = args[1].value.toBool() ? mask : 0;
  const std::int32_t m = newRegister();
  results->appendAsm(asmCommands_->ADDI(m, kR0, mask));
  const std::int32_t l = newRegister();
  results->appendAsm(asmCommands_->ADDI(l, kR0, level));
  results->appendAsm(asmCommands_->WTRIG(m, l));
  return results;
}

CustomFunctions::Result CustomFunctions::waitDigTrigger(const Args& args, Scope scope) {
  auto results = voidResult();
  if (isPelmar()) {
    expectOneConst(args, "waitDigTrigger");
    const std::int32_t index = args[0].value.toInt();
    if (index != 1 && index != 2) {
      throw CustomFunctionsException(formatCompilerMessage(209, "waitDigTrigger", "either 1 or 2"));
    }
    results->appendAsm(
        asmCommands_->STOffset64(readConstInt(scope, "AWG_DIG_TRIGGER" + std::to_string(index) + "_INDEX")));
    return results;
  }
  expectTwoConsts(args, "waitDigTrigger");
  const std::int32_t index = args[0].value.toInt();
  if (index != 1 && index != 2) throw CustomFunctionsException(formatCompilerMessage(209, "waitDigTrigger", "1 or 2"));
  const std::int32_t m = newRegister();
  results->appendAsm(asmCommands_->ADDI(m, kR0, readConstInt(scope, "AWG_DIG_TRIGGER" + std::to_string(index))));
  results->appendAsm(asmCommands_->WTRIG(m, args[1].value.toBool() ? m : kR0));
  return results;
}

CustomFunctions::Result CustomFunctions::waitDIOTrigger(const Args& args, Scope scope) {
  claimExternalTrigger(1);
  expectNone(args, "waitDIOTrigger");
  auto results = voidResult();
  if (isPelmar()) {
    results->appendAsm(asmCommands_->STOffset64(readConstInt(scope, "AWG_MAP_TRIGGER_INDEX")));
  } else {
    emitMaskWait(*results, readConstInt(scope, "AWG_MAP_TRIGGER"));
  }
  return results;
}

CustomFunctions::Result CustomFunctions::waitTsyncTrigger(const Args& args, Scope scope) {
  checkDeviceSupport("waitTsyncTrigger", 62);
  claimExternalTrigger(2);
  expectNone(args, "waitTsyncTrigger");
  auto results = voidResult();
  if (config_.deviceCode == 2) {
    results->appendAsm(asmCommands_->STOffset64(readConstInt(scope, "AWG_MAP_TRIGGER_INDEX")));
  } else if (isPelmar()) {
    results->appendAsm(asmCommands_->STOffset64(readConstInt(scope, "AWG_TSYNC_TRIGGER_INDEX")));
  } else {
    emitMaskWait(*results, readConstInt(scope, "AWG_MAP_TRIGGER"));
  }
  return results;
}

CustomFunctions::Result CustomFunctions::waitCntTrigger(const Args& args, Scope scope) {
  checkDeviceSupport("waitCntTrigger", 2);
  if (args.size() != 1) throw CustomFunctionsException(formatCompilerMessage(64, "waitCntTrigger"));
  if (!isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, "waitCntTrigger"));
  const auto counter = static_cast<std::uint32_t>(args[0].value.toInt());
  if (counter > 1) throw CustomFunctionsException(formatCompilerMessage(209, "waitCntTrigger", "either 0 or 1"));
  auto results = voidResult();
  const AsmEntry entry =
      asmCommands_->nodeWtrig(readConstInt(scope, "AWG_CNT_TRIGGER" + std::to_string(counter) + "_INDEX"));
  results->appendAsm(entry);
  results->node = entry.node;
  return results;
}

CustomFunctions::Result CustomFunctions::waitDemodOscPhase(const Args& args, Scope scope) {
  checkDeviceSupport("waitDemodOscPhase", 1);
  if (args.size() == 2) {
    warn("second argument to waitDemodOscPhase is deprecated and will be ignored");
  } else if (args.size() != 1) {
    throw CustomFunctionsException(formatCompilerMessage(59, "waitDemodOscPhase"));
  }
  if (!isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, "waitDemodOscPhase"));
  auto results = voidResult();
  const std::int32_t index = args[0].value.toInt();
  if (index < 1 || index > 8) {
    if (args[0].operandKind == OperandKind::arg) return results;
    throw CustomFunctionsValueException(formatCompilerMessage(209, "waitDemodOscPhase", "between 1 and 8"), 0);
  }
  emitMaskWait(*results, readConstInt(scope, "AWG_DEMOD_TRIGGER" + std::to_string(index)));
  return results;
}

CustomFunctions::Result CustomFunctions::waitDemodSample(const Args& args, Scope scope) {
  checkDeviceSupport("waitDemodSample", 1);
  expectOneConst(args, "waitDemodSample");
  auto results = voidResult();
  const std::int32_t index = args[0].value.toInt();
  if (index < 1 || index > 8) {
    if (args[0].operandKind == OperandKind::arg) return results;
    throw CustomFunctionsValueException(formatCompilerMessage(209, "waitDemodSample", "between 1 and 8"), 0);
  }
  const std::int32_t mask = readConstInt(scope, "AWG_DEMODRATE_TRIGGER" + std::to_string(index));
  const std::int32_t a = newRegister();
  results->appendAsm(asmCommands_->ADDI(a, kR0, mask));
  const std::int32_t b = newRegister();
  results->appendAsm(asmCommands_->ADDI(b, kR0, mask));
  const std::int32_t c = newRegister();
  results->appendAsm(asmCommands_->ADDI(c, kR0, 0));
  results->appendAsm(asmCommands_->WTRIG(a, b));
  results->appendAsm(asmCommands_->WTRIG(a, c));
  return results;
}

CustomFunctions::Result CustomFunctions::waitQAResultTrigger(const Args& args, Scope scope) {
  checkDeviceSupport("waitQAResultTrigger", 4);
  expectNone(args, "waitQAResultTrigger");
  auto results = voidResult();
  emitMaskWait(*results, readConstInt(scope, "AWG_DEMOD_TRIGGER2"));
  return results;
}

CustomFunctions::Result CustomFunctions::waitSineOscPhase(const Args& args, Scope scope) {
  checkDeviceSupport("waitSineOscPhase", 50);
  if (config_.coreCount > 1) {
    throw CustomFunctionsException(formatCompilerMessage(216, "waitSineOscPhase", getChannelGroupingName(config_)));
  }
  auto results = voidResult();
  std::string constant = "AWG_DEMOD_TRIGGER1_INDEX";
  if (config_.deviceCode == 2) {
    expectOneConst(args, "waitSineOscPhase");
    const std::int32_t index = args[0].value.toInt();
    if (index != 1 && index != 2) {
      if (args[0].operandKind == OperandKind::arg) return results;
      throw CustomFunctionsValueException(formatCompilerMessage(209, "waitSineOscPhase", "1 or 2"), 0);
    }
    constant = "AWG_DEMOD_TRIGGER" + std::to_string(index) + "_INDEX";
  } else {
    expectNone(args, "waitSineOscPhase");
  }
  results->appendAsm(asmCommands_->STOffset64(readConstInt(scope, constant)));
  return results;
}

CustomFunctions::Result CustomFunctions::waitWave(const Args& args, Scope) {
  checkDeviceSupport("waitWave", 55);
  expectNone(args, "waitWave");
  auto results = voidResult();
  results->appendAsm(asmCommands_->WWVF());
  return results;
}

CustomFunctions::Result CustomFunctions::waitPlayQueueEmpty(const Args& args, Scope) {
  checkDeviceSupport("waitPlayQueueEmpty", 2);
  expectNone(args, "waitPlayQueueEmpty");
  auto results = voidResult();
  results->appendAsm(asmCommands_->WPRF());
  return results;
}

}  // namespace orvane::sequencer
