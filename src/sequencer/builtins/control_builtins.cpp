// Program control: error and info messages, waveform locks, synchronisation and timed execution.
#include <boost/format.hpp>

#include <cmath>
#include <string_view>

#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

namespace {

constexpr std::int32_t kNow = 28;
constexpr std::int32_t kAt = 29;
// Widths, precisions and argument numbers a format text may use: enough for any message, small
// enough that a program cannot make the formatter allocate without bound.
constexpr std::uint64_t kFormatNumberLimit = 1000;

// Reads the decimal number at `text[i]`, advancing `i`; the value saturates above the limit.
std::uint64_t readNumber(std::string_view text, std::size_t& i) {
  std::uint64_t n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (n <= kFormatNumberLimit) n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  return n;
}

// True when every directive of the format text keeps its argument numbers, widths and
// precisions within the limit. Only the numbers are looked at; the formatter judges the rest.
bool formatNumbersWithinLimit(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    ++i;
    if (i < text.size() && text[i] == '%') continue;
    if (i < text.size() && text[i] == '|') ++i;
    // An argument number ("%N%" or "%N$"), then flags, a width and a precision.
    if (readNumber(text, i) > kFormatNumberLimit) return false;
    if (i < text.size() && (text[i] == '%' || text[i] == '$')) {
      if (text[i] == '%') continue;
      ++i;
    }
    while (i < text.size() && std::string_view("-+ #0'").find(text[i]) != std::string_view::npos) ++i;
    if (readNumber(text, i) > kFormatNumberLimit) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (readNumber(text, i) > kFormatNumberLimit) return false;
    }
    if (i > 0) --i;
  }
  return true;
}

}  // namespace

std::string CustomFunctions::formatMessageText(const Args& args, const std::string& name) {
  if (args.empty()) throw CustomFunctionsException(formatCompilerMessage(132, name));
  if (args[0].varType != VarType::string) {
    throw CustomFunctionsException(formatCompilerMessage(67, varTypeToString(args[0].varType), name, 1, "string"));
  }
  const std::string text = args[0].value.toString();
  auto uninterpretable = [&name] { return CustomFunctionsValueException(formatCompilerMessage(164, name), 0); };
  if (!formatNumbersWithinLimit(text)) throw uninterpretable();
  try {
    boost::format format(text);
    for (std::size_t i = 1; i < args.size(); ++i) {
      const auto& a = args[i];
      if (isConstOrCvar(a)) {
        const double x = a.value.toDouble();
        if (std::isfinite(x) && x == std::trunc(x)) {
          format % a.value.toInt();
        } else {
          format % x;
        }
      } else if (a.varType == VarType::string) {
        format % a.value.toString();
      } else {
        throw CustomFunctionsException(formatCompilerMessage(67, varTypeToString(a.varType), name, i + 1, "string"));
      }
    }
    return format.str();
  } catch (const boost::io::too_many_args&) {
    throw CustomFunctionsException(formatCompilerMessage(163, name));
  } catch (const boost::io::too_few_args&) {
    throw CustomFunctionsException(formatCompilerMessage(162, name));
  } catch (const CustomFunctionsException&) {
    throw;
  } catch (const std::exception&) {
    // A directive the formatter rejects, or a whole number beyond 32 bits.
    throw uninterpretable();
  }
}

CustomFunctions::Result CustomFunctions::error(const Args& args, Scope) {
  return messageAtCallLine(formatMessageText(args, "error"), true);
}

CustomFunctions::Result CustomFunctions::info(const Args& args, Scope) {
  return messageAtCallLine(formatMessageText(args, "info"), false);
}

// The message entry carries the call's line, so the message the optimizer makes of it points at
// the call rather than at line 0.
CustomFunctions::Result CustomFunctions::messageAtCallLine(const std::string& text, bool isError) {
  auto results = makeEvalResults();
  AsmEntry entry = asmCommands_->message(text, isError);
  entry.line = asmCommands_->line;
  results->appendAsm(std::move(entry));
  return results;
}

CustomFunctions::Result CustomFunctions::lockOrUnlock(const Args& args, bool lock) {
  checkDeviceSupport(lock ? "lock" : "unlock", 5);
  if (args.size() != 1) throw CustomFunctionsException(getCompilerMessage(lock ? 118 : 214));
  if (args[0].varType != VarType::wave) throw CustomFunctionsException(getCompilerMessage(lock ? 119 : 215));
  const std::string waveName = args[0].value.toString();
  auto waveform = wavetable_->findWaveform(waveName);
  if (!waveform) throw CustomFunctionsValueException(formatCompilerMessage(221, waveName), 0);
  auto results = makeEvalResults();
  const AsmEntry entry = lock ? asmCommands_->nodeLock(waveform) : asmCommands_->nodeUnlock(waveform);
  results->node = entry.node;
  results->appendAsm(entry);
  return results;
}

CustomFunctions::Result CustomFunctions::lock(const Args& args, Scope) { return lockOrUnlock(args, true); }

CustomFunctions::Result CustomFunctions::unlock(const Args& args, Scope) { return lockOrUnlock(args, false); }

CustomFunctions::Result CustomFunctions::sync(const Args& args, Scope) {
  checkDeviceSupport("sync", 55);
  auto results = std::make_shared<EvalResults>(VarType::void_);
  if (!args.empty()) throw CustomFunctionsException(formatCompilerMessage(63, "sync"));
  return appendSync(results);
}

CustomFunctions::Result CustomFunctions::at(const Args& args, Scope scope) {
  checkDeviceSupport("at", 5);
  if (args.size() != 1) throw CustomFunctionsException(formatCompilerMessage(64, "at"));
  const auto& cycles = args[0];
  if (!isNumberArg(cycles)) throw CustomFunctionsException(formatCompilerMessage(64, "at"));
  if (cycles.operandKind == OperandKind::bool_) warn(formatCompilerMessage(51, "at"));
  auto results = makeEvalResults();
  if (cycles.varType == VarType::var) {
    results->appendAsm(asmCommands_->SUSER(cycles.reg, kAt));
  } else {
    const std::int32_t r = newRegister();
    results->appendAsm(asmCommands_->ADDIValue(r, 0, cycles.value));
    results->appendAsm(asmCommands_->SUSER(r, kAt));
  }
  emitMaskWait(*results, readConstInt(scope, "AWG_TIME_TRIGGER"));
  return results;
}

CustomFunctions::Result CustomFunctions::now(const Args& args, Scope) {
  checkDeviceSupport("now", 5);
  if (!args.empty()) throw CustomFunctionsException(formatCompilerMessage(63, "now"));
  auto results = makeEvalResults();
  results->appendAsm(asmCommands_->SUSER(0, kNow));
  return results;
}

}  // namespace orvane::sequencer
