// The sequencer's run-time pseudo-random generator and the compiler's own random engine.
#include <random>

#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

constexpr std::int32_t kSeed = 116;
constexpr std::int32_t kRangeLower = 117;
constexpr std::int32_t kRangeSize = 118;
constexpr std::int32_t kValue = 119;

}  // namespace

void CustomFunctions::setRandomSource(RandomSource source) { randomSource_ = std::move(source); }

CustomFunctions::Result CustomFunctions::getPRNGValue(const Args& args, Scope) {
  checkDeviceSupport("getPRNGValue", 50);
  if (!args.empty()) throw CustomFunctionsException(formatCompilerMessage(63, "getPRNGValue"));
  const std::int32_t r = newRegister();
  auto results = makeEvalResults();
  results->appendAsm(asmCommands_->LUSER(r, kValue));
  results->setResult(VarType::var, r);
  return results;
}

CustomFunctions::Result CustomFunctions::setPRNGRange(const Args& args, Scope) {
  checkDeviceSupport("setPRNGRange", 50);
  const std::string message = getCompilerMessage(202);
  if (args.size() != 2) throw CustomFunctionsException(message);
  for (const auto& a : args) {
    if (!isConstOrCvar(a)) throw CustomFunctionsException(message);
  }
  // Bounds are truncated toward zero: a value in (-1, 65535) is a bound of 0 to 65534.
  for (const auto& a : args) {
    const double d = a.value.toDouble();
    if (!(d > -1 && d < 65535)) throw CustomFunctionsValueException(message, 0);
  }
  const std::int32_t lower = args[0].value.toInt();
  const std::int32_t upper = args[1].value.toInt();
  if (lower > upper) throw CustomFunctionsException(message);
  auto results = std::make_shared<EvalResults>(VarType::void_);
  const std::int32_t r = newRegister();
  results->appendAsm(asmCommands_->ADDI(r, 0, lower));
  results->appendAsm(asmCommands_->SUSER(r, kRangeLower));
  results->appendAsm(asmCommands_->ADDI(r, 0, upper - lower + 1));
  results->appendAsm(asmCommands_->SUSER(r, kRangeSize));
  return results;
}

CustomFunctions::Result CustomFunctions::setPRNGSeed(const Args& args, Scope) {
  checkDeviceSupport("setPRNGSeed", 50);
  const std::string wrongArguments = formatCompilerMessage(64, "setPRNGSeed");
  if (args.size() != 1) throw CustomFunctionsException(wrongArguments);
  const auto& seed = args[0];
  auto results = std::make_shared<EvalResults>(VarType::void_);
  if (seed.varType == VarType::var) {
    results->appendAsm(asmCommands_->SUSER(seed.reg, kSeed));
    return results;
  }
  if (!isConstOrCvar(seed)) throw CustomFunctionsException(wrongArguments);
  const double x = seed.value.toDouble();
  if (!(x >= 0)) throw CustomFunctionsValueException(getCompilerMessage(199), 0);
  // The generator stores the whole part: a seed below 1 would store the invalid 0.
  if (x < 1) throw CustomFunctionsValueException(getCompilerMessage(200), 0);
  if (x > 65535.0) throw CustomFunctionsValueException(getCompilerMessage(201), 0);
  const std::int32_t r = newRegister();
  results->appendAsm(asmCommands_->ADDI(r, 0, seed.value.toInt()));
  results->appendAsm(asmCommands_->SUSER(r, kSeed));
  return results;
}

CustomFunctions::Result CustomFunctions::randomSeed(const Args& args, Scope) {
  checkDeviceSupport("randomSeed", 55);
  if (!args.empty()) throw CustomFunctionsException(formatCompilerMessage(165, "randomSeed", 0, args.size()));
  if (!randomSource_) {
    auto device = std::make_shared<std::random_device>();
    randomSource_ = [device] { return static_cast<std::uint32_t>((*device)()); };
  }
  const std::uint64_t d1 = randomSource_();
  const std::uint64_t d2 = randomSource_();
  waveformRandomEngine().seed((d1 << 32) | d2);
  return makeEvalResults();
}

}  // namespace orvane::sequencer
