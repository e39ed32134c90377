// Feedback data read at run time (Tsync link, system controller, analyzer results), table
// entries chosen by it, and the plays started by a DIO or Tsync trigger, the DIO wave table and
// the play rate.
#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/builtins/play_args.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

namespace {

constexpr std::int32_t kSecondArgumentAddress = 111;

}  // namespace

CustomFunctions::Result CustomFunctions::storeSecondArgument(const Args& args, Result results) {
  if (!isPelmar() || args.size() != 2) return results;
  const auto& second = args[1];
  std::int32_t r = second.reg;
  if (second.varType != VarType::var) {
    r = newRegister();
    results->appendAsm(asmCommands_->ADDI(r, 0, static_cast<std::int32_t>(second.value.toUint())));
  }
  results->appendAsm(asmCommands_->SUSER(r, kSecondArgumentAddress));
  return results;
}

CustomFunctions::Result CustomFunctions::readFeedback(const Args& args, const Scope& scope, bool feedback) {
  const std::string name = feedback ? "getFeedback" : "getTsyncData";
  checkDeviceSupport(name, 62);
  claimExternalTrigger(2);
  const std::int32_t device = config_.deviceCode;
  if (device == 4 && args.size() != 1) throw CustomFunctionsException(formatCompilerMessage(88, name, 1, args.size()));
  if (args.empty() || args.size() > 2) throw CustomFunctionsException(formatCompilerMessage(89, name, 1, 2, args.size()));
  if (args[0].varType != VarType::const_) throw CustomFunctionsException(formatCompilerMessage(59, name));
  const std::int32_t s = args[0].value.toInt();
  const bool holvaDevice = device == 2 || device == 16 || device == 32;
  std::int32_t address = -1;  // -1: the triggered DIO input
  if (s == readConstInt(scope, "TSYNC_DATA_RAW")) {
  } else if (holvaDevice && s == readConstInt(scope, "TSYNC_DATA_HOLVA_REGISTER")) {
    address = 108;
  } else if (holvaDevice && s == readConstInt(scope, "TSYNC_DATA_HOLVA_DECODER")) {
    address = 107;
  } else if (feedback && device == 32 && s == readConstInt(scope, "QA_DATA_RAW")) {
    address = 192;
  } else if (feedback && device == 32 && s == readConstInt(scope, "QA_DATA_PROCESSED")) {
    address = 193;
  } else {
    throw CustomFunctionsException(getCompilerMessage(feedback ? 115 : 114));
  }
  auto results = storeSecondArgument(args, makeEvalResults());
  const std::int32_t g = newRegister();
  if (device == 8) {
    results->appendAsm(asmCommands_->LD(g, 106));
  } else if (address < 0) {
    results->appendAsm(asmCommands_->LDIOTRIG(g));
  } else {
    results->appendAsm(asmCommands_->LD(g, address));
  }
  results->setResult(VarType::var, g);
  return results;
}

CustomFunctions::Result CustomFunctions::getTsyncData(const Args& args, Scope scope) {
  return readFeedback(args, scope, false);
}

CustomFunctions::Result CustomFunctions::getFeedback(const Args& args, Scope scope) {
  return readFeedback(args, scope, true);
}

CustomFunctions::Result CustomFunctions::executeTableEntry(const Args& args, Scope scope) {
  checkDeviceSupport("executeTableEntry", 50);
  if (args.empty()) throw CustomFunctionsException(formatCompilerMessage(58, "executeTableEntry", 1, 0));
  // Further arguments would be dropped without a word: refuse them.
  if (args.size() > 2) throw CustomFunctionsException(formatCompilerMessage(89, "executeTableEntry", 1, 2, args.size()));
  auto results = storeSecondArgument(args, std::make_shared<EvalResults>(VarType::void_));
  const std::int32_t bits = static_cast<std::int32_t>(deviceConstants_.tsyncDataShift);
  const std::int32_t raw = 1 << bits;
  const auto& first = args[0];
  if (first.varType == VarType::var) {
    results->appendAsm(asmCommands_->WVFT(first.reg, raw << 1));
    return results;
  }
  if (!isConstOrCvar(first)) throw CustomFunctionsException(getCompilerMessage(44));
  const std::int32_t g = first.value.toInt();
  if (first.varType == VarType::const_) {
    if (g == readConstInt(scope, "TSYNC_DATA_RAW")) {
      results->appendAsm(asmCommands_->WVFT(0, raw));
      return results;
    }
    if (g == readConstInt(scope, "TSYNC_DATA_HOLVA_REGISTER") || g == readConstInt(scope, "TSYNC_DATA_HOLVA_DECODER")) {
      results->appendAsm(asmCommands_->WVFT(0, 9 * raw));
      return results;
    }
    if (config_.deviceCode == 32) {
      if (g == readConstInt(scope, "QA_DATA_RAW")) throw CustomFunctionsException(getCompilerMessage(45));
      if (g == readConstInt(scope, "QA_DATA_PROCESSED")) {
        results->appendAsm(asmCommands_->WVFT(0, 16 * raw));
        return results;
      }
    }
  }
  if (g < 0 || g > raw - 1) throw CustomFunctionsException(getCompilerMessage(46));
  results->appendAsm(asmCommands_->WVFT(0, g));
  return results;
}

CustomFunctions::Result CustomFunctions::playWaveDIO(const Args& args, Scope) {
  claimExternalTrigger(1);
  checkDeviceSupport("playWaveDIO", 50);
  if (!args.empty()) throw CustomFunctionsException(formatCompilerMessage(63, "playWaveDIO"));
  auto results = std::make_shared<EvalResults>(VarType::void_);
  results->appendAsm(asmCommands_->WVFT(0, static_cast<std::int32_t>(1u << deviceConstants_.triggerBitPosition)));
  return results;
}

CustomFunctions::Result CustomFunctions::playWaveTsync(const Args& args, Scope scope) {
  checkDeviceSupport("playWaveTsync", 50);
  claimExternalTrigger(2);
  if (args.empty() || args.size() > 2) {
    throw CustomFunctionsException(formatCompilerMessage(89, "playWaveTsync", 1, 2, args.size()));
  }
  if (args[0].varType != VarType::const_) throw CustomFunctionsException(formatCompilerMessage(59, "playWaveTsync"));
  const std::int32_t s = args[0].value.toInt();
  std::uint32_t mask = 0;
  if (s == readConstInt(scope, "TSYNC_DATA_RAW")) {
    mask = 1;
  } else if (s == readConstInt(scope, "TSYNC_DATA_HOLVA_REGISTER")) {
    mask = 9;
  } else if (s == readConstInt(scope, "TSYNC_DATA_HOLVA_DECODER")) {
    mask = 13;
  } else {
    throw CustomFunctionsException(getCompilerMessage(114));
  }
  auto results = storeSecondArgument(args, makeEvalResults());
  results->appendAsm(asmCommands_->WVFT(0, static_cast<std::int32_t>(mask << deviceConstants_.triggerBitPosition)));
  return results;
}

CustomFunctions::Result CustomFunctions::setWaveDIO(const Args& args, Scope) {
  const std::string name = "setWaveDIO";
  claimExternalTrigger(1);
  checkDeviceSupport(name, 2);
  if (args.size() < 2) throw CustomFunctionsException(formatCompilerMessage(58, name, 2, args.size()));
  if (args[0].varType == VarType::cvar) throw CustomFunctionsException(getCompilerMessage(237));
  const std::int32_t index = args[0].value.toInt();
  const Args rest(args.begin() + 1, args.end());
  PlayArgs play(config_, wavetable_, warningCallback_, name, false);
  const std::size_t trailing = play.collect(rest);
  const std::int32_t rate = readPlayRate(rest, trailing, name, false);

  auto results = std::make_shared<EvalResults>(VarType::void_);
  if (play.placeholderSeen) return results;
  const std::uint32_t length = play.playLength();
  const std::size_t current = config_.core;
  if (current >= play.perCore.size() || play.perCore[current].empty()) return results;
  const auto& records = play.perCore[current];
  std::int32_t param = kFullPlayParameter;
  for (std::size_t k = 0; k < records.size() && k < 2; ++k) {
    for (std::int32_t c : records[k].channels) {
      const std::int32_t bit = 7 * static_cast<std::int32_t>(k) + c - 1;
      if (bit < 14) param &= ~(1 << bit);
    }
  }
  const auto w = makeCoreWaveform(waveArguments(records), play.channelsPerCore, false, name, length, false);

  if (!wavetable_->reserveDioWaveform(static_cast<std::uint32_t>(index), w->getMemorySize())) {
    throw CustomFunctionsException(getCompilerMessage(238));
  }
  AsmEntry entry = asmCommands_->nodeTable(index, w, isSecondChannelOnly(records), false, rate, param, false, 0,
                                           static_cast<std::int32_t>(length));
  results->appendNode(entry.node);
  results->appendAsm(entry);
  return results;
}

CustomFunctions::Result CustomFunctions::setRate(const Args& args, Scope) {
  checkDeviceSupport("setRate", 55);
  if (args.size() != 1) throw CustomFunctionsException(getCompilerMessage(188));
  if (!isConstOrCvar(args[0])) throw CustomFunctionsException(getCompilerMessage(187));
  auto results = makeEvalResults();
  const AsmEntry entry = asmCommands_->nodeRate(args[0].value.toInt());
  results->appendAsm(entry);
  results->node = entry.node;
  return results;
}

}  // namespace orvane::sequencer
