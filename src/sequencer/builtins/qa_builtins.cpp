// Quantum-analyzer start and result built-ins.
#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

constexpr std::int32_t kQaResult = 97;
constexpr std::int32_t kGeneratorStart = 120;
constexpr std::int32_t kIntegrationStart = 121;
// Bits of the ZIVID start word that a trigger value would carry into: the integration (4)
// and monitor (5) flags.
constexpr std::int32_t kZividFlagBits = 0x30;

}  // namespace

void CustomFunctions::requireZivid(const std::string& name) const {
  if (config_.deviceCode != 4) {
    throw CustomFunctionsException(formatCompilerMessage(70, name, getDeviceTypeName(config_.deviceCode)));
  }
}

CustomFunctions::Result CustomFunctions::startQA(const Args& args, Scope scope) {
  const std::string name = "startQA";
  checkDeviceSupport(name, 12);
  const bool trvqa = config_.deviceCode == 8;
  const std::size_t base = trvqa ? 1 : 0;
  if (args.size() < base || args.size() > base + 4) {
    throw CustomFunctionsException(formatCompilerMessage(90, name, base, base + 4, args.size()));
  }
  for (const auto& a : args) {
    if (!isConstOrCvar(a)) throw CustomFunctionsException(formatCompilerMessage(59, name));
  }
  auto invalid = [&name](std::size_t position) {
    return CustomFunctionsException(formatCompilerMessage(107, position, name));
  };
  // Positions are one-based, as the messages give them.
  auto present = [&args](std::size_t position) { return args.size() >= position; };
  auto at = [&args](std::size_t position) { return args[position - 1].value.toInt(); };

  std::int32_t g = 0;
  if (trvqa) {
    const std::int32_t all = readConstInt(scope, "QA_GEN_ALL");
    g = at(1);
    if ((g & ~all) != 0) throw invalid(1);
  }
  std::size_t p = base + 1;
  std::int32_t i = readConstInt(scope, "QA_INT_ALL");
  if (present(p)) {
    const std::int32_t all = i;
    i = at(p);
    if ((i & ~all) != 0) throw invalid(p);
  }
  ++p;
  std::int32_t m = 0;
  if (present(p)) m = at(p) != 0 ? 1 : 0;
  ++p;
  std::int32_t a = 0;
  if (present(p)) {
    a = at(p);
    // A negative address would set the flag bits above its field.
    if (a < 0 || a > 31) throw invalid(p);
  }
  ++p;
  std::int32_t t = 0;
  if (present(p)) {
    t = at(p);
    if (t < 0 || t > 255) throw invalid(p);
    // On ZIVID the trigger value shares the start word with the flags: it must not reach them.
    if (!trvqa && (t & kZividFlagBits) != 0) throw invalid(p);
  }

  auto results = std::make_shared<EvalResults>(VarType::void_);
  const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  if (trvqa) {
    const std::uint32_t generator = (u(t) << 24) | u(g);
    const std::uint32_t integration = (u(m) << 31) | (i != 0 ? 1u << 30 : 0u) | (u(a) << 22) | u(i);
    const std::int32_t r1 = newRegister();
    results->appendAsm(asmCommands_->ADDI(r1, 0, static_cast<std::int32_t>(generator)));
    results->appendAsm(asmCommands_->SUSER(r1, kGeneratorStart));
    const std::int32_t r2 = newRegister();
    results->appendAsm(asmCommands_->ADDI(r2, 0, static_cast<std::int32_t>(integration)));
    results->appendAsm(asmCommands_->SUSER(r2, kIntegrationStart));
    return results;
  }
  const std::uint32_t start = u(t) + (u(i) << 16) + (u(m) << 5) + (i != 0 ? 16u : 0u);
  const std::int32_t r = newRegister();
  results->appendAsm(asmCommands_->ADDI(r, 0, a));
  results->appendAsm(asmCommands_->SDI(r));
  results->appendAsm(asmCommands_->ADDI(r, 0, static_cast<std::int32_t>(start)));
  results->appendAsm(asmCommands_->STRIG(r));
  results->appendAsm(asmCommands_->ADDI(r, 0, t));
  results->appendAsm(asmCommands_->STRIG(r));
  return results;
}

CustomFunctions::Result CustomFunctions::startQAMonitor(const Args& args, Scope) {
  const std::string name = "startQAMonitor";
  requireZivid(name);
  if (args.size() > 1) throw CustomFunctionsException(formatCompilerMessage(66, name, 1, args.size()));
  std::int32_t t = 0;
  if (!args.empty()) {
    if (!isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, name));
    t = args[0].value.toInt();
  }
  auto results = makeEvalResults();
  const std::int32_t r = newRegister();
  results->appendAsm(asmCommands_->ADDI(r, 0, static_cast<std::int32_t>(static_cast<std::uint32_t>(t) + 32u)));
  results->appendAsm(asmCommands_->STRIG(r));
  results->appendAsm(asmCommands_->ADDI(r, 0, t));
  results->appendAsm(asmCommands_->STRIG(r));
  return results;
}

CustomFunctions::Result CustomFunctions::startQAResult(const Args& args, Scope scope) {
  const std::string name = "startQAResult";
  requireZivid(name);
  if (args.size() > 2) throw CustomFunctionsException(formatCompilerMessage(66, name, 2, args.size()));
  std::int32_t i = readConstInt(scope, "QA_INT_ALL");
  if (!args.empty()) {
    if (!isConstOrCvar(args[0])) throw CustomFunctionsException(formatCompilerMessage(59, name));
    i = args[0].value.toInt();
  }
  std::int32_t t = 0;
  if (args.size() == 2) {
    if (!isConstOrCvar(args[1])) throw CustomFunctionsException(formatCompilerMessage(59, name));
    t = args[1].value.toInt();
    // The trigger value must not reach the integration and monitor flags of the start word.
    if ((t & kZividFlagBits) != 0) throw CustomFunctionsException(formatCompilerMessage(107, 2, name));
  }
  const auto word = (static_cast<std::uint32_t>(i) << 16) + 16u + static_cast<std::uint32_t>(t);
  auto results = makeEvalResults();
  const std::int32_t r = newRegister();
  results->appendAsm(asmCommands_->ADDI(r, 0, static_cast<std::int32_t>(word)));
  results->appendAsm(asmCommands_->STRIG(r));
  results->appendAsm(asmCommands_->ADDI(r, 0, t));
  results->appendAsm(asmCommands_->STRIG(r));
  return results;
}

CustomFunctions::Result CustomFunctions::getQAResult(const Args& args, Scope) {
  const std::string name = "getQAResult";
  requireZivid(name);
  if (!args.empty()) throw CustomFunctionsException(formatCompilerMessage(63, name));
  auto results = makeEvalResults();
  const std::int32_t r = newRegister();
  results->appendAsm(asmCommands_->LD(r, kQaResult));
  results->setResult(VarType::var, r);
  return results;
}

}  // namespace orvane::sequencer
