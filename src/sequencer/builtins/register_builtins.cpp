// Event counters, the DIO port, the ID output, user registers, the logger time stamp and the
// precompensation flag.
#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

// User registers a program may write: I/O addresses 0 to 15. Higher addresses belong to the
// node-write, synchronisation and oscillator interfaces, which a store must not reach. Reads may
// name any address below the device's user-register limit (the sweep counters among them).
constexpr std::uint64_t kWritableUserRegisters = 16;
constexpr std::int32_t kNodeWriteCommand = 16;
constexpr std::int32_t kNodeWriteAddress = 17;
// Command code announcing a user-register write to the instrument.
constexpr std::int32_t kUserRegisterWritten = 11;
// Cycles waited after a user-register read on KORAX.
constexpr std::uint32_t kUserRegReadSync = 1165;
constexpr const char* kDioNode = "__setDIO/dios/0/output";

bool isPlaceholder(const EvalResultValue& v) { return v.operandKind == OperandKind::arg; }

// The register number of a constant argument; -1 when it is not below `count`.
std::int32_t userRegister(const EvalResultValue& v, std::uint64_t count) {
  const double n = v.value.toDouble();
  if (!(n >= 0 && n < static_cast<double>(count))) return -1;
  return static_cast<std::int32_t>(n);
}

std::shared_ptr<EvalResults> varResult(std::int32_t reg) {
  auto results = makeEvalResults();
  results->setResult(VarType::var, reg);
  return results;
}

}  // namespace

CustomFunctions::Result CustomFunctions::getCnt(const Args& args, Scope) {
  const std::string name = "getCnt";
  checkDeviceSupport(name, 2);
  if (args.size() != 1) throw CustomFunctionsException(formatCompilerMessage(64, name));
  if (!isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, name));
  const double n = args[0].value.toDouble();
  const bool inRange = n >= 0 && n < static_cast<double>(deviceConstants_.counterCount);
  if (!inRange && !isPlaceholder(args[0])) throw CustomFunctionsValueException(getCompilerMessage(104), 0);
  const std::int32_t r = newRegister();
  auto results = varResult(r);
  // A placeholder's counter is not known yet: it stands for a read of the first counter.
  results->appendAsm(asmCommands_->LCNT(r, inRange ? static_cast<std::int32_t>(n) : 0));
  return results;
}

CustomFunctions::Result CustomFunctions::readDio(const Args& args, bool triggered) {
  claimExternalTrigger(1);
  if (!args.empty()) {
    throw CustomFunctionsException(formatCompilerMessage(63, triggered ? "getDIOTriggered" : "getDIO"));
  }
  const std::int32_t r = newRegister();
  auto results = varResult(r);
  results->appendAsm(triggered ? asmCommands_->LDIOTRIG(r) : asmCommands_->LDIO(r));
  return results;
}

CustomFunctions::Result CustomFunctions::getDIO(const Args& args, Scope) { return readDio(args, false); }

CustomFunctions::Result CustomFunctions::getDIOTriggered(const Args& args, Scope) { return readDio(args, true); }

CustomFunctions::Result CustomFunctions::setDIO(const Args& args, Scope) {
  const std::string name = "setDIO";
  claimExternalTrigger(1);
  if (args.size() != 1) throw CustomFunctionsException(formatCompilerMessage(64, name));
  auto results = std::make_shared<EvalResults>(VarType::void_);
  const auto& v = args[0];
  if (v.varType == VarType::var) {
    results->appendAsm(asmCommands_->SDIO(v.reg));
  } else if (isConstOrCvar(v)) {
    const std::int32_t r = newRegister();
    results->appendAsm(asmCommands_->ADDIValue(r, 0, v.value));
    results->appendAsm(asmCommands_->SDIO(r));
  } else {
    throw CustomFunctionsException(formatCompilerMessage(64, name));
  }
  // Only the DAREV and KORAX tables list the DIO output; elsewhere there is nothing to record.
  if (const std::int32_t table = nodeTableForDevice(config_.deviceCode); table == 1 || table == 2) {
    const NodeTableEntry entry = findNode(kDioNode);
    recordNodeWrite(entry.address, nodeValueWords(entry.kind));
  }
  return results;
}

CustomFunctions::Result CustomFunctions::setID(const Args& args, Scope) {
  const std::string name = "setID";
  checkDeviceSupport(name, 55);
  if (args.size() != 1) throw CustomFunctionsException(formatCompilerMessage(64, name));
  auto results = makeEvalResults();
  const auto& v = args[0];
  if (v.varType == VarType::var) {
    results->appendAsm(asmCommands_->SDI(v.reg));
  } else if (isConstOrCvar(v)) {
    const std::int32_t r = newRegister();
    results->appendAsm(asmCommands_->ADDIValue(r, 0, v.value));
    results->appendAsm(asmCommands_->SDI(r));
  } else {
    throw CustomFunctionsException(formatCompilerMessage(64, name));
  }
  return results;
}

CustomFunctions::Result CustomFunctions::getUserReg(const Args& args, Scope) {
  checkDeviceSupport("getUserReg", 63);
  if (args.size() != 1) throw CustomFunctionsException(getCompilerMessage(101));
  if (!isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, "getUserReg"));
  const std::int32_t n = userRegister(args[0], deviceConstants_.userRegisterLimit);
  const bool placeholder = isPlaceholder(args[0]);
  if (n < 0 && !placeholder) throw CustomFunctionsValueException(getCompilerMessage(102), 0);
  const std::int32_t r = newRegister();
  auto results = varResult(r);
  // A placeholder's register is not known yet: the stand-in reads nothing.
  if (placeholder && n < 0) return results;
  results->appendAsm(asmCommands_->LUSER(r, n));
  if (config_.deviceCode == 2) appendWait(kUserRegReadSync, results);
  if (config_.coreCount > 1) appendSync(results);
  return results;
}

CustomFunctions::Result CustomFunctions::setUserReg(const Args& args, Scope) {
  checkDeviceSupport("setUserReg", 63);
  if (args.size() != 2) throw CustomFunctionsException(getCompilerMessage(195));
  if (!isConstOrCvar(args[0])) throw CustomFunctionsException(getCompilerMessage(193));
  const std::int32_t n = userRegister(args[0], kWritableUserRegisters);
  const bool placeholder = isPlaceholder(args[0]);
  if (n < 0 && !placeholder) throw CustomFunctionsValueException(getCompilerMessage(194), 0);
  const auto& v = args[1];
  if (!isNumberArg(v)) throw CustomFunctionsException(getCompilerMessage(196));
  auto results = std::make_shared<EvalResults>(VarType::void_);
  // A placeholder's register is not known yet: the stand-in writes nothing.
  if (placeholder && n < 0) return results;
  const std::int32_t c = newRegister();
  if (v.varType == VarType::var) {
    results->appendAsm(asmCommands_->SUSER(v.reg, n));
  } else {
    results->appendAsm(asmCommands_->ADDIValue(c, 0, v.value));
    results->appendAsm(asmCommands_->SUSER(c, n));
  }
  results->appendAsm(asmCommands_->ADDI(c, 0, kUserRegisterWritten));
  results->appendAsm(asmCommands_->SUSER(c, kNodeWriteCommand));
  results->appendAsm(asmCommands_->ADDI(c, 0, n));
  results->appendAsm(asmCommands_->SUSER(c, kNodeWriteAddress));
  if (config_.deviceCode == 2) {
    const std::int32_t k = newRegister();
    results->appendAsm(asmCommands_->LUSER(k, 0));
    results->appendAsm(asmCommands_->SUSER(k, 0));
  }
  results->appendAsm(asmCommands_->TRAP());
  if (config_.coreCount > 1) appendSync(results);
  return results;
}

CustomFunctions::Result CustomFunctions::resetRTLoggerTimestamp(const Args& args, Scope) {
  const std::string name = "resetRTLoggerTimestamp";
  checkDeviceSupport(name, 54);
  if (!args.empty()) throw CustomFunctionsException(formatCompilerMessage(63, name));
  auto results = std::make_shared<EvalResults>(VarType::void_);
  results->appendAsm(asmCommands_->ST(0, config_.deviceCode == 4 ? 98 : 109));
  return results;
}

CustomFunctions::Result CustomFunctions::setPrecompClear(const Args& args, Scope) {
  checkDeviceSupport("setPrecompClear", 2);
  if (args.size() != 1) throw CustomFunctionsException(getCompilerMessage(190));
  if (!isConstOrCvar(args[0])) throw CustomFunctionsException(getCompilerMessage(189));
  auto results = makeEvalResults();
  const AsmEntry entry = asmCommands_->nodeSetPrecomp(args[0].value.toDouble() != 0 ? 1 : 0);
  results->appendAsm(entry);
  results->node = entry.node;
  return results;
}

}  // namespace orvane::sequencer
