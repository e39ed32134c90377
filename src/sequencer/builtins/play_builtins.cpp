// The waveform playback built-ins and the machinery every play shares: core waveforms, size
// warnings, play durations and the delay that stands in for a play with nothing to play.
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

constexpr std::int32_t kOstrandMask = 5;
constexpr std::int32_t kPlayWaveMask = 55;
constexpr std::int32_t kSilentPlayAddress = 30;

// Play kinds of the common body.
enum PlayKind { kPrefetch = 0, kPlay = 1, kPlayNow = 3, kPlayDigTrigger = 4 };

const char* playName(int kind) {
  switch (kind) {
    case kPrefetch: return "prefetch";
    case kPlayNow: return "playWaveNow";
    case kPlayDigTrigger: return "playWaveDigTrigger";
    default: return "playWave";
  }
}

}  // namespace

std::shared_ptr<Waveform> CustomFunctions::makeCoreWaveform(const Args& coreArgs, std::uint16_t channelsPerCore,
                                                            bool aux, const std::string& name,
                                                            std::uint32_t playLength, bool otherCore) {
  std::vector<Value> values;
  std::uint32_t longest = 0;
  try {
    for (const auto& a : coreArgs) {
      if (a.varType == VarType::const_) continue;
      const std::string text = a.value.toString();
      if (text.empty()) continue;
      values.push_back(Value(text));
      longest = std::max(longest, wavetable_->getWaveformLength(text));
    }
  } catch (const WavetableException& e) {
    throw CustomFunctionsValueException(e.what(), 0);
  }
  if (values.empty()) throw CustomFunctionsValueException(formatCompilerMessage(233, name), 0);
  const bool single = values.size() == 1;
  // The minimum length of the combination.
  const std::uint32_t minimum = longest < playLength ? playLength : 0u;
  values.emplace_back(minimum);

  std::shared_ptr<Waveform> result;
  try {
    if (single && longest >= playLength) {
      result = wavetable_->findWaveform(values.front().toString());
    } else {
      const std::string function = aux && !single ? "playWaveI" : "playWave";
      WaveformGenerator& g = *waveformGenerator_;
      WaveformGenerator::Function combine;
      if (single) {
        combine = [&g](const WaveformGenerator::Arguments& v) { return g.grow(v); };
      } else if (aux) {
        combine = [&g](const WaveformGenerator::Arguments& v) { return g.interleave(v); };
      } else {
        combine = [&g](const WaveformGenerator::Arguments& v) { return g.interleaveChannels(v); };
      }
      if (!otherCore) {
        result = waveformGenerator_->evaluate(function, values, combine);
      } else {
        result = scratchWavetable_->findGeneratedWaveform(function, values);
        if (!result) result = scratchWavetable_->newGeneratedWaveform(combine(values), function, values);
      }
    }
  } catch (const WavetableException& e) {
    throw CustomFunctionsValueException(e.what(), 0);
  } catch (const WaveformGeneratorValueException& e) {
    throw CustomFunctionsValueException(e.what(), e.position() > 0 ? static_cast<std::uint64_t>(e.position() - 1) : 0);
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsValueException(e.what(), 0);
  }
  if (result && result->getChannels() > channelsPerCore) {
    throw CustomFunctionsValueException(formatCompilerMessage(154, name, channelsPerCore, result->getChannels()), 0);
  }
  return result;
}

void CustomFunctions::checkWaveformSize(const std::shared_ptr<Waveform>& waveform, std::uint32_t minimum) const {
  if (!waveform) return;
  const auto length = static_cast<std::uint32_t>(waveform->signal.length);
  if (length < minimum) {
    warn(formatCompilerMessage(240, waveform->name, length, minimum));
    return;
  }
  const std::uint32_t g = deviceConstants_.waveLengthGranularity;
  if (g == 0 || length % g == 0) return;
  const std::uint32_t extended = length == 0 ? 0 : std::max(waveform->minLength, (length + g - 1) / g * g);
  warn(formatCompilerMessage(224, waveform->name, length, g, extended));
}

namespace {

// 2 to the power r in the arithmetic of `Word`: 0 once the power leaves the word, as the
// multiplication it feeds would wrap to 0 there.
template <class Word>
Word powerOfTwo(std::int32_t r) {
  return r >= static_cast<std::int32_t>(sizeof(Word) * 8) ? Word{0} : Word{1} << r;
}

}  // namespace

std::uint32_t CustomFunctions::playCycles(std::uint32_t length, std::int32_t rate) const {
  const std::int32_t r = rate < 0 ? 0 : rate;
  if (config_.deviceCode == 2) {
    const std::uint64_t c = (std::uint64_t{length} + 7) * powerOfTwo<std::uint64_t>(r) / 8;
    return c < 4 ? 0 : static_cast<std::uint32_t>(c - 3);
  }
  return powerOfTwo<std::uint32_t>(r) * (length + 3) / 4;
}

void CustomFunctions::emitDelay(EvalResults& results, std::uint32_t cycles) {
  storeWord(results, newRegister(), cycles, kSilentPlayAddress);
}

void CustomFunctions::emitSilentPlay(EvalResults& results, std::uint32_t length, std::uint32_t cycles,
                                     const std::vector<std::shared_ptr<Waveform>>* coreWaves) {
  waveformGenerator_->makeZeros(length);
  AsmEntry dummy = asmCommands_->nodeDummyPlay();
  if (coreWaves) dummy.node->coreWaveforms = *coreWaves;
  results.appendNode(dummy.node);
  results.appendAsm(dummy);
  emitDelay(results, cycles);
}

CustomFunctions::Result CustomFunctions::playWaveCommon(const Args& original, int kind) {
  const std::string name = playName(kind);
  if (original.empty()) throw CustomFunctionsException(formatCompilerMessage(58, name, 1, 0));
  Args args = original;
  std::int32_t triggerIndex = 0;
  if (kind == kPlayDigTrigger) {
    const auto& first = args.front();
    if (!isConstOrCvar(first)) {
      throw CustomFunctionsException(formatCompilerMessage(59, name));
    }
    triggerIndex = first.value.toInt();
    if (triggerIndex != 1 && triggerIndex != 2) throw CustomFunctionsException(formatCompilerMessage(209, name, "1 or 2"));
    args.erase(args.begin());
  }
  PlayArgs play(config_, wavetable_, warningCallback_, name, false);
  const std::size_t trailing = play.collect(args);
  const std::int32_t rate = readPlayRate(args, trailing, name, false);

  auto results = std::make_shared<EvalResults>(VarType::void_);
  if (play.placeholderSeen) return results;
  const std::uint32_t length = play.playLength();
  std::vector<std::shared_ptr<Waveform>> coreWaves(play.perCore.size());
  const std::size_t current = config_.core;
  std::int32_t param = kFullPlayParameter;
  bool secondChannel = false;
  for (std::size_t core = 0; core < play.perCore.size(); ++core) {
    const auto& records = play.perCore[core];
    if (records.empty()) continue;
    const bool isCurrent = core == current;
    if (isCurrent) param = playParameter(records);
    coreWaves[core] = makeCoreWaveform(waveArguments(records), play.channelsPerCore, false, name, length, !isCurrent);
    if (isCurrent) secondChannel = isSecondChannelOnly(records);
  }
  const auto w = current < coreWaves.size() ? coreWaves[current] : nullptr;
  if (kind == kPlayDigTrigger && w && w->signal.length < deviceConstants_.minDigTriggerWaveLength) {
    throw CustomFunctionsException(formatCompilerMessage(239, deviceConstants_.minDigTriggerWaveLength));
  }
  checkWaveformSize(w, deviceConstants_.minWaveLength);

  if (kind == kPrefetch) {
    if (!w) return results;
    if (!config_.explicitPrefetch) throw CustomFunctionsException(getCompilerMessage(161));
    AsmEntry load = asmCommands_->nodePlainLoad(w, 0, static_cast<std::int32_t>(length));
    load.node->coreWaveforms = coreWaves;
    results->appendNode(load.node);
    results->appendAsm(load);
    return results;
  }
  if (config_.explicitPrefetch || w) {
    AsmEntry entry = asmCommands_->nodePlay(w, secondChannel, kind == kPlayNow, false, rate, param, false, 0,
                                            static_cast<std::int32_t>(length), -1, triggerIndex);
    entry.node->coreWaveforms = coreWaves;
    results->appendNode(entry.node);
    results->appendAsm(entry);
    return results;
  }
  emitSilentPlay(*results, length, playCycles(length, rate), &coreWaves);
  return results;
}

CustomFunctions::Result CustomFunctions::playWave(const Args& args, Scope) {
  checkDeviceSupport("playWave", kPlayWaveMask);
  return playWaveCommon(args, kPlay);
}

CustomFunctions::Result CustomFunctions::playWaveNow(const Args& args, Scope) {
  checkDeviceSupport("playWaveNow", kOstrandMask);
  return playWaveCommon(args, kPlayNow);
}

CustomFunctions::Result CustomFunctions::playWaveDigTrigger(const Args& args, Scope) {
  checkDeviceSupport("playWaveDigTrigger", 2);
  if (config_.coreCount > 1) throw CustomFunctionsException(formatCompilerMessage(56, "playWaveDigTrigger"));
  return playWaveCommon(args, kPlayDigTrigger);
}

CustomFunctions::Result CustomFunctions::prefetch(const Args& args, Scope) {
  checkDeviceSupport("prefetch", 2);
  return playWaveCommon(args, kPrefetch);
}

CustomFunctions::Result CustomFunctions::playAuxWave(const Args& args, Scope) {
  const std::string name = "playAuxWave";
  checkDeviceSupport(name, kOstrandMask);
  if (args.empty()) throw CustomFunctionsException(formatCompilerMessage(58, name, 1, 0));
  PlayArgs play(config_, wavetable_, warningCallback_, name, true);
  const std::size_t trailing = play.collect(args);
  const std::int32_t rate = readPlayRate(args, trailing, name, true);
  if (rate < 5) throw CustomFunctionsException(formatCompilerMessage(156, name));

  auto results = std::make_shared<EvalResults>(VarType::void_);
  if (play.placeholderSeen) return results;
  const std::uint32_t length = play.playLength();
  const std::size_t current = config_.core;
  std::shared_ptr<Waveform> w;
  std::int32_t param = kFullPlayParameter;
  if (current < play.perCore.size() && !play.perCore[current].empty()) {
    const Args slots = auxSlots(play.perCore[current], play.channelsPerCore);
    w = makeCoreWaveform(slots, play.channelsPerCore, true, name, 0, false);
    param = kAuxPlayParameter;
  }
  checkWaveformSize(w, deviceConstants_.minWaveLength);
  if (config_.explicitPrefetch || w) {
    AsmEntry entry = asmCommands_->nodePlay(w, false, false, false, rate, param, true, 0, 0, -1, 0);
    results->appendNode(entry.node);
    results->appendAsm(entry);
    return results;
  }
  // The auxiliary rate is not clamped at 0: it is at least 5 here.
  const std::uint32_t cycles = 4 * (powerOfTwo<std::uint32_t>(rate) * (length + 3) / 4);
  emitSilentPlay(*results, length, cycles, nullptr);
  return results;
}

CustomFunctions::Result CustomFunctions::playDIOWave(const Args& args, Scope) {
  const std::string name = "playDIOWave";
  claimExternalTrigger(1);
  checkDeviceSupport(name, kOstrandMask);
  if (args.empty()) throw CustomFunctionsException(formatCompilerMessage(58, name, 1, 0));
  PlayArgs play(config_, wavetable_, warningCallback_, name, false);
  const std::size_t trailing = play.collect(args);
  const std::int32_t rate = readPlayRate(args, trailing, name, false);
  if (rate < 2) throw CustomFunctionsException(getCompilerMessage(157));

  auto results = std::make_shared<EvalResults>(VarType::void_);
  if (play.placeholderSeen) return results;
  const std::uint32_t length = play.playLength();
  const std::size_t current = config_.core;
  std::shared_ptr<Waveform> w;
  std::int32_t param = kFullPlayParameter;
  bool secondChannel = false;
  if (current < play.perCore.size() && !play.perCore[current].empty()) {
    const auto& records = play.perCore[current];
    for (const auto& r : records) {
      for (std::int32_t c : r.channels) {
        // Only channel 1 reaches into the 14-bit word.
        if (7 * c + 6 < 14) param &= ~(1 << (7 * c + 6));
      }
    }
    w = makeCoreWaveform(waveArguments(records), play.channelsPerCore, false, name, length, false);
    secondChannel = isSecondChannelOnly(records);
  }
  checkWaveformSize(w, deviceConstants_.minWaveLength);
  if (config_.explicitPrefetch || w) {
    AsmEntry entry = asmCommands_->nodePlay(w, secondChannel, false, false, rate, param, false, 0,
                                            static_cast<std::int32_t>(length), -1, 0);
    results->appendNode(entry.node);
    results->appendAsm(entry);
    return results;
  }
  emitSilentPlay(*results, length, playCycles(length, rate), nullptr);
  return results;
}

CustomFunctions::Args CustomFunctions::auxSlots(const std::vector<ChannelWave>& records, std::uint16_t channels) {
  Args slots(channels, EvalResultValue{VarType::notype, OperandKind::none, Value(std::string()), -1});
  try {
    for (const auto& r : records) {
      if (r.argument.varType != VarType::const_) wavetable_->checkWaveform(r.argument.value.toString());
      for (std::int32_t c : r.channels) slots[static_cast<std::size_t>(c - 1)] = r.argument;
    }
    if (records.size() != slots.size()) {
      const std::uint32_t zeroLength = wavetable_->getWaveformLength(records.front().argument.value.toString());
      const auto zeros = waveformGenerator_->call("zeros", {Value(zeroLength)});
      for (auto& slot : slots) {
        if (slot.value.toString().empty()) slot = EvalResultValue{VarType::wave, OperandKind::none, Value(zeros->name), -1};
      }
    }
  } catch (const WavetableException& e) {
    throw CustomFunctionsValueException(e.what(), 0);
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsValueException(e.what(), 0);
  }
  return slots;
}

}  // namespace orvane::sequencer
