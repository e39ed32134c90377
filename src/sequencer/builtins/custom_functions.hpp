#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sequencer/awg_compiler_config.hpp"
#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/eval_results.hpp"
#include "sequencer/front/math_compiler.hpp"
#include "sequencer/front/resources.hpp"

namespace orvane::sequencer {

class Wavetable;
class Waveform;
class WaveformGenerator;
class PlayArgs;
struct ChannelWave;

// "DAREV", "KORAX", "ZIVID", "TRVQA", "TRVSG" or "VOVAV (SG)" for the device codes 1 to 32;
// empty for any other code.
std::string getDeviceTypeName(std::int32_t deviceCode);
// The channel grouping of a KORAX compilation: "4x2", "2x4" or "1x8" for 1, 2 or 4 cores;
// empty for any other count or device.
std::string getChannelGroupingName(const AWGCompilerConfig& config);

// The built-in functions of the Wavik language for one compilation: the name table, the
// dispatch of a call (built-in, compile-time math, waveform function) and the built-ins
// themselves, which check their arguments against the device and emit program-list entries.
// What a caller must know: a refused call throws CustomFunctionsException or
// CustomFunctionsValueException (argument position counted from 0) with a compiler message and
// appends nothing; warnings go to the warning callback. State that accumulates over the
// compilation (external trigger mode, scratch wave table, written nodes) lives here, so one
// object serves exactly one compilation on one thread.
class CustomFunctions {
 public:
  using WarningCallback = std::function<void(const std::string&)>;
  using BuiltinFunction =
      std::function<std::shared_ptr<EvalResults>(const std::vector<EvalResultValue>&, std::shared_ptr<Resources>)>;
  using Args = std::vector<EvalResultValue>;
  using Scope = std::shared_ptr<Resources>;
  using Result = std::shared_ptr<EvalResults>;

  // `config` and `constants` must outlive the object.
  CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& constants,
                  std::shared_ptr<Wavetable> wavetable, std::shared_ptr<WaveformGenerator> generator,
                  std::shared_ptr<AsmCommands> asmCommands, WarningCallback warning);
  ~CustomFunctions();
  CustomFunctions(const CustomFunctions&) = delete;
  CustomFunctions& operator=(const CustomFunctions&) = delete;

  // Runs a call: deprecated names warn (52, 53) or fail (54), FIFO-incompatible names fail
  // (55), then the built-in, else a compile-time math function (71 for a non-constant
  // argument), else the waveform function of that name through `generate`.
  Result call(const std::string& name, const Args& args, Scope scope);
  // A name that a program may not define: a built-in (deprecated ones too), a math function of
  // any arity or a waveform function.
  bool hasFunction(const std::string& name) const;
  // Returns when the compilation's device code lies in `mask`; else 70 naming the device.
  void checkDeviceSupport(const std::string& name, std::int32_t mask) const;
  // The synchronisation step of the device appended to `results`, which is returned.
  Result appendSync(Result results, const Scope& scope);

  std::int32_t externalTriggerMode() const noexcept { return externalTriggerMode_; }
  const Wavetable& scratchWavetable() const noexcept { return *scratchWavetable_; }
  // The number of registered names.
  std::size_t functionCount() const noexcept { return functions_.size(); }

  // The static scope of the predefined constants; set by the compiler before evaluation.
  std::shared_ptr<Resources> staticResources;
  // Words of the ".nodes" section recorded by the node-writing built-ins.
  std::vector<std::uint32_t> writtenNodes;
  // Option keywords the program relies on.
  std::set<std::string> usedOptions;

  // --- Play machinery shared by every play built-in ---

  // The waveform one core plays: its named waveforms combined channel by channel (auxiliary:
  // as one channel) and extended to `playLength`. The current core's combination lives in the
  // shared table and is reused for identical calls; other cores' go to the scratch table.
  std::shared_ptr<Waveform> makeCoreWaveform(const Args& coreArgs, std::uint16_t channelsPerCore, bool aux,
                                             const std::string& name, std::uint32_t playLength, bool otherCore);
  // Warnings 240 and 224; changes nothing.
  void checkWaveformSize(const std::shared_ptr<Waveform>& waveform, std::uint32_t minimum) const;
  // Sequencer cycles a play of `length` samples at `rate` takes.
  std::uint32_t playCycles(std::uint32_t length, std::int32_t rate) const;
  // A void result holding a wait of `cycles` (addi into a fresh register, store to 30).
  Result emitDelay(std::uint32_t cycles, const Scope& scope);

 private:
  void registerFunctions();
  void bind(const std::string& name, Result (CustomFunctions::*member)(const Args&, Scope));
  Result notYetSupported(const std::string& name);
  std::int32_t readConstInt(const Scope& scope, const std::string& name) const;
  void warn(const std::string& text) const;
  bool isPelmar() const noexcept;
  // Claims the DIO (1) or Tsync (2) start mode; 76 when the other one is claimed.
  void claimExternalTrigger(std::int32_t mode);

  // Waveform playback.
  Result playWaveCommon(const Args& args, const Scope& scope, int kind);
  Result playWave(const Args& args, Scope scope);
  Result playWaveNow(const Args& args, Scope scope);
  Result playWaveDigTrigger(const Args& args, Scope scope);
  Result prefetch(const Args& args, Scope scope);
  Result playAuxWave(const Args& args, Scope scope);
  Result playDIOWave(const Args& args, Scope scope);
  // Indexed plays, hold, zero, prefetch and fixed waveform indices.
  Result playWaveIndexedCommon(const Args& args, const Scope& scope, int kind);
  Result playWaveIndexed(const Args& args, Scope scope);
  Result playWaveIndexedNow(const Args& args, Scope scope);
  Result playAuxWaveIndexed(const Args& args, Scope scope);
  Result playHoldOrZero(const Args& args, bool hold);
  Result playHold(const Args& args, Scope scope);
  Result playZero(const Args& args, Scope scope);
  Result prefetchIndexed(const Args& args, Scope scope);
  Result assignWaveIndex(const Args& args, Scope scope);
  // Raised to the minimum waveform length (241), then to the granularity (225).
  std::uint32_t applyMinimumPlayLength(std::uint32_t length) const;
  std::uint32_t alignPlayLength(std::uint32_t length) const;
  // The auxiliary slot list of the current core's records: one argument per auxiliary channel,
  // empty slots filled with zeros of the first record's length.
  Args auxSlots(const std::vector<ChannelWave>& records, std::uint16_t channels);

  // Feedback data and table entries.
  // The second argument stored to I/O 111 on the Pelmar core (two arguments only).
  Result storeSecondArgument(const Args& args, Result results, const Scope& scope);
  Result readFeedback(const Args& args, const Scope& scope, bool feedback);
  Result getTsyncData(const Args& args, Scope scope);
  Result getFeedback(const Args& args, Scope scope);
  Result executeTableEntry(const Args& args, Scope scope);
  // Trigger-started plays, the DIO wave table and the play rate.
  Result playWaveDIO(const Args& args, Scope scope);
  Result playWaveTsync(const Args& args, Scope scope);
  Result setWaveDIO(const Args& args, Scope scope);
  Result setRate(const Args& args, Scope scope);

  // Emits the dummy play and the delay that stand in for a play without waveform.
  void emitSilentPlay(EvalResults& results, std::uint32_t length, std::uint32_t cycles,
                      const std::vector<std::shared_ptr<Waveform>>* coreWaves, const Scope& scope);

  // Triggers and waits.
  Result getAnaTrigger(const Args& args, Scope scope);
  Result getDigTrigger(const Args& args, Scope scope);
  Result getTrigger(const Args& args, Scope scope);
  Result setTrigger(const Args& args, Scope scope);
  Result wait(const Args& args, Scope scope);
  Result waitTrigger(const Args& args, Scope scope);
  Result waitAnaTrigger(const Args& args, Scope scope);
  Result waitDigTrigger(const Args& args, Scope scope);
  Result waitDIOTrigger(const Args& args, Scope scope);
  Result waitTsyncTrigger(const Args& args, Scope scope);
  Result waitCntTrigger(const Args& args, Scope scope);
  Result waitDemodOscPhase(const Args& args, Scope scope);
  Result waitDemodSample(const Args& args, Scope scope);
  Result waitQAResultTrigger(const Args& args, Scope scope);
  Result waitSineOscPhase(const Args& args, Scope scope);
  Result waitWave(const Args& args, Scope scope);
  Result waitPlayQueueEmpty(const Args& args, Scope scope);
  Result generate(const Args& args, Scope scope);
  // Trigger load, mask test and 0/1 result shared by getAnaTrigger and getDigTrigger.
  Result triggerBit(std::int32_t mask, const std::string& labelPrefix);
  // wtrig on a mask register against itself.
  void emitMaskWait(EvalResults& results, std::int32_t mask);

  const AWGCompilerConfig& config_;
  const DeviceConstants& deviceConstants_;
  std::shared_ptr<Wavetable> wavetable_;
  std::shared_ptr<Wavetable> scratchWavetable_;
  std::shared_ptr<WaveformGenerator> waveformGenerator_;
  std::shared_ptr<AsmCommands> asmCommands_;
  std::unordered_map<std::string, BuiltinFunction> functions_;
  std::unordered_map<std::string, std::vector<std::string>> deprecatedFunctions_;
  std::set<std::string> fifoIncompatibleFunctions_;
  MathCompiler mathCompiler_;
  WarningCallback warningCallback_;
  std::int32_t externalTriggerMode_ = 0;
};

}  // namespace orvane::sequencer
