#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/awg_compiler_config.hpp"
#include "sequencer/front/eval_results.hpp"

namespace orvane::sequencer {

class Wavetable;
class Waveform;

// One waveform argument placed on channels (counted from 1) of one core.
struct ChannelWave {
  EvalResultValue argument;
  std::vector<std::int32_t> channels;
};

// The waveform arguments of one play call sorted into cores and channels. Both forms are
// accepted: unnumbered (w1, w2, ...: consecutive channels from channel 1 of core 0) and numbered
// (channel, ..., waveform groups: 1, w1, 2, w2). What a caller must know: `collect` throws
// CustomFunctionsException / CustomFunctionsValueException with the built-in's name, and an
// argument of kind arg is collected but only noted in `placeholderSeen`.
class PlayArgs {
 public:
  using WarningCallback = std::function<void(const std::string&)>;

  PlayArgs(const AWGCompilerConfig& config, std::shared_ptr<Wavetable> wavetable, WarningCallback warning,
           std::string name, bool aux);

  // Sorts the waveform arguments into `perCore`; returns the position one past the last string
  // or wave argument (the first trailing argument). 153 for no arguments, 154 for more channels
  // than the cores have, and the channel errors 230 to 234.
  std::size_t collect(const std::vector<EvalResultValue>& args);
  // The longest per-channel length of the named waveforms of all cores; 0 when none.
  std::uint32_t playLength() const;

  std::string name;
  std::uint16_t channelsPerCore;
  std::uint16_t maxChannels;
  std::vector<std::vector<ChannelWave>> perCore;
  bool placeholderSeen = false;

 private:
  std::size_t collectUnnumbered(const std::vector<EvalResultValue>& args, std::size_t end);
  std::size_t collectNumbered(const std::vector<EvalResultValue>& args, std::size_t end);
  bool assignChannel(std::size_t channel, const EvalResultValue& argument);
  // Why a waveform of so many channels cannot be played where the play puts it; empty when it can.
  using ChannelsRefusal = std::function<std::optional<std::string>(std::uint16_t channels)>;
  // The waveform `waveName` with its samples read (221 when there is none); `refusal` of its
  // channels refuses it, a file before its samples are made. `position` is the argument's.
  std::shared_ptr<Waveform> findWaveform(const std::string& waveName, std::size_t position,
                                         const ChannelsRefusal& refusal) const;

  std::shared_ptr<Wavetable> wavetable_;
  WarningCallback warning_;
};

// The rate code of a play: the one trailing argument, or -1 (auxiliary plays: 5) when there is
// none; 232 for more than one.
std::int32_t readPlayRate(const std::vector<EvalResultValue>& args, std::size_t trailing, const std::string& name,
                          bool aux);
// A const or cvar rate code (155 otherwise), less 2 for the auxiliary plays.
std::int32_t rateFromArgument(const EvalResultValue& argument, const std::string& name, bool aux);
// The play parameter that names no channel, and that of every auxiliary play.
constexpr std::int32_t kFullPlayParameter = 0x3FFF;
constexpr std::int32_t kAuxPlayParameter = 0x3FC3;

// The play parameter of one core's records: kFullPlayParameter less, for record k (k < 2)
// naming a waveform, bit 7k + c - 1 per channel c.
std::int32_t playParameter(const std::vector<ChannelWave>& records);
// True when the core's waveform arguments (placeholders excluded) are at least two and the
// first is empty: a single waveform on the second channel.
bool isSecondChannelOnly(const std::vector<ChannelWave>& records);
// The waveform arguments of a core's records (placeholder channel values removed).
std::vector<EvalResultValue> waveArguments(const std::vector<ChannelWave>& records);

}  // namespace orvane::sequencer
