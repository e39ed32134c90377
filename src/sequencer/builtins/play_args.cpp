#include "sequencer/builtins/play_args.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "sequencer/builtins/argument_types.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer {

namespace {

bool isWaveArgument(const EvalResultValue& v) { return v.varType == VarType::string || v.varType == VarType::wave; }

// Marks a channel taken by a further channel of a multi-channel waveform.
EvalResultValue channelPlaceholder() { return EvalResultValue{VarType::const_, OperandKind::none, Value(-1), -1}; }

}  // namespace

PlayArgs::PlayArgs(const AWGCompilerConfig& config, std::shared_ptr<Wavetable> wavetable, WarningCallback warning,
                   std::string name, bool aux)
    : name(std::move(name)),
      channelsPerCore(aux ? config.auxChannelsPerCore : config.signalChannelsPerCore),
      maxChannels(static_cast<std::uint16_t>(channelsPerCore * static_cast<std::uint16_t>(config.coreCount))),
      perCore(config.coreCount),
      wavetable_(std::move(wavetable)),
      warning_(std::move(warning)) {}

std::size_t PlayArgs::collect(const std::vector<EvalResultValue>& args) {
  if (args.empty()) throw CustomFunctionsException(formatCompilerMessage(153, name));
  // One past the last waveform; the whole list when there is none.
  std::size_t trailing = args.size();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].operandKind == OperandKind::arg) placeholderSeen = true;
    if (isWaveArgument(args[i])) trailing = i + 1;
  }
  const std::size_t count =
      isWaveArgument(args[0]) ? collectUnnumbered(args, trailing) : collectNumbered(args, trailing);
  if (count > maxChannels) throw CustomFunctionsValueException(formatCompilerMessage(154, name, maxChannels, count), 0);
  return trailing;
}

bool PlayArgs::assignChannel(std::size_t channel, const EvalResultValue& argument) {
  if (channel >= maxChannels || channelsPerCore == 0) return false;
  const std::size_t core = channel / channelsPerCore;
  const auto within = static_cast<std::int32_t>(channel % channelsPerCore + 1);
  perCore[core].push_back(ChannelWave{argument, {within}});
  return true;
}

std::size_t PlayArgs::collectUnnumbered(const std::vector<EvalResultValue>& args, std::size_t end) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < end; ++k) {
    const auto& a = args[k];
    if (isNumberArg(a)) throw CustomFunctionsValueException(formatCompilerMessage(232, name), k);
    if (!assignChannel(i, a)) throw CustomFunctionsValueException(formatCompilerMessage(230, i + 1, maxChannels), k);
    ++i;
    if (a.operandKind == OperandKind::arg) continue;
    // Its further channels follow its first, up to the last channel the play has.
    const std::size_t first = i - 1;
    const auto w = findWaveform(a.value.toString(), k, [&](std::uint16_t channels) -> std::optional<std::string> {
      if (first + channels <= maxChannels) return std::nullopt;
      return formatCompilerMessage(230, maxChannels + 1, maxChannels);
    });
    for (std::uint16_t c = 1; c < w->getChannels(); ++c) assignChannel(i++, channelPlaceholder());
  }
  return i;
}

std::size_t PlayArgs::collectNumbered(const std::vector<EvalResultValue>& args, std::size_t end) {
  std::size_t records = 0;
  std::size_t k = 0;
  while (k < end) {
    if (!isNumberArg(args[k])) throw CustomFunctionsValueException(formatCompilerMessage(232, name), k);
    std::map<std::size_t, std::vector<std::int32_t>> group;
    while (args[k].varType == VarType::const_) {
      const auto& a = args[k];
      if (a.operandKind != OperandKind::arg) {
        const auto b = static_cast<std::uint32_t>(a.value.toInt());
        if (b < 1 || b > maxChannels || channelsPerCore == 0) {
          throw CustomFunctionsValueException(formatCompilerMessage(230, b, maxChannels), k);
        }
        const std::size_t core = (b - 1) / channelsPerCore;
        const auto within = static_cast<std::int32_t>((b - 1) % channelsPerCore + 1);
        auto& channels = group[core];
        if (std::find(channels.begin(), channels.end(), within) != channels.end()) {
          throw CustomFunctionsValueException(formatCompilerMessage(234, b), k);
        }
        channels.push_back(within);
      }
      if (k + 1 >= end) throw CustomFunctionsValueException(formatCompilerMessage(233, name), k);
      ++k;
    }
    const auto& wave = args[k];
    const std::string text = wave.value.toString();
    if (wave.operandKind != OperandKind::arg && !text.empty()) {
      // A numbered channel plays one channel of a waveform.
      findWaveform(text, k, [&](std::uint16_t channels) -> std::optional<std::string> {
        if (channels <= 1) return std::nullopt;
        return formatCompilerMessage(231, text, 1, channels);
      });
    }
    for (auto& [core, channels] : group) {
      perCore[core].push_back(ChannelWave{wave, std::move(channels)});
      ++records;
    }
    ++k;
  }
  return records;
}

std::shared_ptr<Waveform> PlayArgs::findWaveform(const std::string& waveName, std::size_t position,
                                                 const ChannelsRefusal& refusal) const {
  auto w = wavetable_->findWaveform(waveName);
  if (!w) throw CustomFunctionsValueException(formatCompilerMessage(221, waveName), position);
  if (w->notUnique && warning_) {
    warning_(formatCompilerMessage(229, waveName, w->file ? w->file->path : std::string()));
  }
  // A file is refused once its channels are known, before its samples are made.
  const CsvLayoutCheck use = [&](const Waveform& scanned, std::uint64_t) {
    if (auto refused = refusal(scanned.getChannels())) throw CsvException(*refused);
  };
  try {
    wavetable_->loadWaveformData(w, use);
  } catch (const WavetableException& e) {
    throw CustomFunctionsValueException(e.what(), position);
  }
  if (auto refused = refusal(w->getChannels())) throw CustomFunctionsValueException(*refused, position);
  return w;
}

std::uint32_t PlayArgs::playLength() const {
  std::uint32_t length = 0;
  for (const auto& core : perCore) {
    for (const auto& record : core) {
      if (record.argument.varType == VarType::const_) continue;
      const std::string text = record.argument.value.toString();
      if (text.empty()) continue;
      try {
        length = std::max(length, wavetable_->getWaveformLength(text));
      } catch (const WavetableException& e) {
        throw CustomFunctionsValueException(e.what(), 0);
      }
    }
  }
  return length;
}

std::int32_t rateFromArgument(const EvalResultValue& argument, const std::string& name, bool aux) {
  if (!isConstOrCvar(argument)) {
    throw CustomFunctionsException(formatCompilerMessage(155, name, varTypeToString(argument.varType)));
  }
  const std::int32_t rate = argument.value.toInt();
  return aux ? rate - 2 : rate;
}

std::int32_t readPlayRate(const std::vector<EvalResultValue>& args, std::size_t trailing, const std::string& name,
                          bool aux) {
  const std::size_t count = args.size() - std::min(trailing, args.size());
  if (count == 0) return aux ? 5 : -1;
  if (count > 1) throw CustomFunctionsValueException(formatCompilerMessage(232, name), trailing + 1);
  return rateFromArgument(args[trailing], name, aux);
}

std::int32_t playParameter(const std::vector<ChannelWave>& records) {
  std::int32_t param = kFullPlayParameter;
  for (std::size_t k = 0; k < records.size() && k < 2; ++k) {
    // A channel taken by a multi-channel waveform counts as named.
    if (records[k].argument.value.toString().empty()) continue;
    for (std::int32_t c : records[k].channels) {
      const std::int32_t bit = 7 * static_cast<std::int32_t>(k) + c - 1;
      if (bit < 14) param &= ~(1 << bit);
    }
  }
  return param;
}

std::vector<EvalResultValue> waveArguments(const std::vector<ChannelWave>& records) {
  std::vector<EvalResultValue> out;
  for (const auto& r : records) {
    if (r.argument.varType != VarType::const_) out.push_back(r.argument);
  }
  return out;
}

bool isSecondChannelOnly(const std::vector<ChannelWave>& records) {
  const auto waves = waveArguments(records);
  return waves.size() >= 2 && waves.front().value.toString().empty();
}

}  // namespace orvane::sequencer
