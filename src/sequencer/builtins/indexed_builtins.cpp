// Indexed plays (a section of a waveform), plays of a held value or of zeros, and fixed
// waveform indices.
#include <algorithm>

#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/builtins/play_args.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

namespace {

// Kinds of the indexed play body.
enum IndexedKind { kIndexed = 1, kAuxIndexed = 2, kIndexedNow = 3 };

// The offset, length and rate that follow the waveforms of an indexed play.
struct IndexedPlayArgs {
  EvalResultValue offset;
  EvalResultValue length;
  std::int32_t rate = -1;
};

IndexedPlayArgs readIndexedPlayArgs(const std::vector<EvalResultValue>& args, std::size_t trailing,
                                    const std::string& name, bool aux) {
  if (args.size() < trailing + 2) throw CustomFunctionsException(formatCompilerMessage(148, name));
  IndexedPlayArgs out{args[trailing], args[trailing + 1], -1};
  if (!isNumberArg(out.offset) || !isNumberArg(out.length)) {
    throw CustomFunctionsException(formatCompilerMessage(148, name));
  }
  out.rate = readPlayRate(args, trailing + 2, name, aux);
  if (aux && out.rate < 5) throw CustomFunctionsException(formatCompilerMessage(156, name));
  if (!isConstOrCvar(out.length)) throw CustomFunctionsException(formatCompilerMessage(150, name));
  return out;
}

const char* indexedName(int kind) {
  switch (kind) {
    case kAuxIndexed: return "playAuxWaveIndexed";
    case kIndexedNow: return "playWaveIndexedNow";
    default: return "playWaveIndexed";
  }
}

}  // namespace

CustomFunctions::Result CustomFunctions::playWaveIndexedCommon(const Args& args, int kind) {
  const std::string name = indexedName(kind);
  const bool aux = kind == kAuxIndexed;
  if (args.size() < 3) throw CustomFunctionsException(formatCompilerMessage(58, name, 3, args.size()));
  PlayArgs play(config_, wavetable_, warningCallback_, name, aux);
  const std::size_t trailing = play.collect(args);
  const IndexedPlayArgs indexed = readIndexedPlayArgs(args, trailing, name, aux);

  auto results = std::make_shared<EvalResults>(VarType::void_);
  const auto m = static_cast<std::uint32_t>(indexed.length.value.toInt());
  if (m == 0) {
    warn(formatCompilerMessage(152, name));
    return results;
  }
  if (play.placeholderSeen) return results;

  const std::size_t current = config_.core;
  std::shared_ptr<Waveform> w;
  std::int32_t param = kFullPlayParameter;
  bool secondChannel = false;
  std::int32_t offsetRegister = 0;
  if (current < play.perCore.size() && !play.perCore[current].empty()) {
    const auto& records = play.perCore[current];
    const Args list = aux ? auxSlots(records, play.channelsPerCore) : waveArguments(records);
    param = aux ? kAuxPlayParameter : playParameter(records);
    w = makeCoreWaveform(list, play.channelsPerCore, aux, name, 0, false);
    secondChannel = list.size() >= 2 && list.front().value.toString().empty();
    const std::size_t lengthPosition = args.size() - 1;
    const auto waveLength = static_cast<std::uint32_t>(w->signal.length);
    if (waveLength < m) throw CustomFunctionsValueException(formatCompilerMessage(149, name), lengthPosition);
    try {
      wavetable_->loadWaveformData(w);
    } catch (const WavetableException& e) {
      throw CustomFunctionsValueException(e.what(), 0);
    }
    if (isConstOrCvar(indexed.offset)) {
      const auto p = static_cast<std::uint32_t>(indexed.offset.value.toInt());
      if (waveLength < p) throw CustomFunctionsValueException(formatCompilerMessage(147, name), args.size() - 2);
      if (static_cast<std::uint64_t>(waveLength) < std::uint64_t{m} + p) {
        throw CustomFunctionsValueException(formatCompilerMessage(149, name), lengthPosition);
      }
      offsetRegister = newRegister();
      results->appendAsm(asmCommands_->ADDI(offsetRegister, 0, static_cast<std::int32_t>(p)));
      const AsmEntry setVar = asmCommands_->nodeSetVar(offsetRegister);
      results->appendNode(setVar.node);
      results->appendAsm(setVar);
    } else {
      offsetRegister = indexed.offset.reg;
    }
  }
  checkWaveformSize(w, deviceConstants_.minWaveLength);
  if (config_.explicitPrefetch || w) {
    AsmEntry entry = asmCommands_->nodePlay(w, secondChannel, kind == kIndexedNow, false, indexed.rate, param, aux,
                                            offsetRegister, static_cast<std::int32_t>(m), -1, 0);
    results->appendNode(entry.node);
    results->appendAsm(entry);
    return results;
  }
  const std::uint32_t c = playCycles(m, indexed.rate);
  emitSilentPlay(*results, m, aux ? 4 * c + 12 : c + 3, nullptr);
  return results;
}

CustomFunctions::Result CustomFunctions::playWaveIndexed(const Args& args, Scope) {
  checkDeviceSupport("playWaveIndexed", 5);
  return playWaveIndexedCommon(args, kIndexed);
}

CustomFunctions::Result CustomFunctions::playWaveIndexedNow(const Args& args, Scope) {
  checkDeviceSupport("playWaveIndexedNow", 5);
  return playWaveIndexedCommon(args, kIndexedNow);
}

CustomFunctions::Result CustomFunctions::playAuxWaveIndexed(const Args& args, Scope) {
  checkDeviceSupport("playAuxWaveIndexed", 5);
  return playWaveIndexedCommon(args, kAuxIndexed);
}

std::uint32_t CustomFunctions::applyMinimumPlayLength(std::uint32_t length) const {
  const std::uint32_t minimum = deviceConstants_.minWaveLength;
  if (length >= minimum) return length;
  warn(formatCompilerMessage(241, length, minimum));
  return minimum;
}

std::uint32_t CustomFunctions::alignPlayLength(std::uint32_t length) const {
  const std::uint32_t g = deviceConstants_.waveLengthGranularity;
  if (g == 0 || length % g == 0) return length;
  const std::uint32_t aligned = (length + g - 1) / g * g;
  warn(formatCompilerMessage(225, length, g, aligned));
  return aligned;
}

CustomFunctions::Result CustomFunctions::playHoldOrZero(const Args& args, bool hold) {
  const std::string name = hold ? "playHold" : "playZero";
  checkDeviceSupport(name, hold ? 50 : 63);
  if (args.empty()) throw CustomFunctionsException(formatCompilerMessage(58, name, 1, args.size()));
  if (args.size() >= 3) throw CustomFunctionsException(formatCompilerMessage(66, name, 2, args.size()));
  auto results = std::make_shared<EvalResults>(VarType::void_);
  const auto& first = args[0];
  if (first.operandKind == OperandKind::arg) return results;
  std::uint32_t length = 0;
  std::int32_t lengthRegister = 0;
  if (first.varType == VarType::var) {
    const std::int32_t accepted = hold ? 50 : 62;
    if ((config_.deviceCode & accepted) != config_.deviceCode) {
      throw CustomFunctionsException(formatCompilerMessage(100, name));
    }
    lengthRegister = first.reg;
  } else {
    length = alignPlayLength(applyMinimumPlayLength(first.value.toUint()));
  }
  // On codes 1 and 4 the zeros are played out of the waveform cache: the length, in samples,
  // must stay below the samples the cache holds (its size in bytes at the device's sample width).
  if (!hold && (config_.deviceCode == 1 || config_.deviceCode == 4)) {
    const std::uint64_t cacheSamples =
        std::uint64_t{deviceConstants_.cacheSize} * 8 / std::max<std::uint32_t>(deviceConstants_.bitsPerSample, 1);
    if (length >= cacheSamples) throw CustomFunctionsException(formatCompilerMessage(75, name, 1, cacheSamples));
  }
  const std::int32_t rate = args.size() > 1 ? rateFromArgument(args[1], name, false) : -1;
  AsmEntry entry = asmCommands_->nodePlay(nullptr, false, false, hold, rate, kFullPlayParameter, false, 0,
                                          static_cast<std::int32_t>(length), lengthRegister, 0);
  results->appendNode(entry.node);
  results->appendAsm(entry);
  return results;
}

CustomFunctions::Result CustomFunctions::playHold(const Args& args, Scope) { return playHoldOrZero(args, true); }

CustomFunctions::Result CustomFunctions::playZero(const Args& args, Scope) { return playHoldOrZero(args, false); }

CustomFunctions::Result CustomFunctions::prefetchIndexed(const Args&, Scope) {
  throw CustomFunctionsException(formatCompilerMessage(70, "prefetchIndexed", getDeviceTypeName(config_.deviceCode)));
}

CustomFunctions::Result CustomFunctions::assignWaveIndex(const Args& args, Scope) {
  const std::string name = "assignWaveIndex";
  checkDeviceSupport(name, 55);
  if (args.empty()) throw CustomFunctionsException(formatCompilerMessage(58, name, 2, args.size()));
  PlayArgs play(config_, wavetable_, warningCallback_, name, false);
  const std::size_t trailing = play.collect(args);
  if (trailing >= args.size() || !isConstOrCvar(args[trailing])) {
    throw CustomFunctionsException(formatCompilerMessage(145, name));
  }
  const std::int32_t index = args[trailing].value.toInt();
  if (trailing + 1 < args.size()) throw CustomFunctionsException(formatCompilerMessage(146, name));

  auto results = std::make_shared<EvalResults>(VarType::void_);
  if (play.placeholderSeen) return results;
  const std::uint32_t length = play.playLength();
  const std::size_t current = config_.core;
  std::shared_ptr<Waveform> w;
  if (current < play.perCore.size() && !play.perCore[current].empty()) {
    const auto& records = play.perCore[current];
    const std::int32_t param = playParameter(records);
    w = makeCoreWaveform(waveArguments(records), play.channelsPerCore, false, name, length, false);
    w->markedForLoad = true;
    const bool secondChannel = isSecondChannelOnly(records);
    w->playConfig = static_cast<std::int32_t>(
        asmCommands_->makePlayConfig(w, secondChannel, false, false, false, -1, param, false, 0).pack(-1));
    wavetable_->assignWaveIndex(w, index);
    w->minLength = deviceConstants_.minIndexedWaveLength;
  }
  checkWaveformSize(w, deviceConstants_.minIndexedWaveLength);
  AsmEntry load = asmCommands_->nodeLoad();
  load.node->waveform = w;
  results->appendNode(load.node);
  results->appendAsm(load);
  return results;
}

}  // namespace orvane::sequencer
