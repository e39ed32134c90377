#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sequencer/awg_compiler_config.hpp"
#include "sequencer/builtins/node_tables.hpp"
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
// The 23-bit two's-complement phase word of a finite phase in degrees (units of 360 / 2^23
// degree, sign-extended): the phase wraps into -180 .. +180, with +180 kept as +0x400000.
std::int32_t degreesToPhaseWord(float degrees);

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
  // Supplies the 32-bit numbers randomSeed seeds the waveform random engine with.
  using RandomSource = std::function<std::uint32_t()>;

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
  Result appendSync(Result results);

  // Replaces the source randomSeed draws from; the default is the system's non-deterministic
  // source, opened on the first randomSeed call.
  void setRandomSource(RandomSource source);

  std::int32_t externalTriggerMode() const noexcept { return externalTriggerMode_; }
  const Wavetable& scratchWavetable() const noexcept { return *scratchWavetable_; }
  // The number of registered names.
  std::size_t functionCount() const noexcept { return functions_.size(); }

  // The static scope of the predefined constants; set by the compiler before evaluation.
  std::shared_ptr<Resources> staticResources;
  // Words of the ".nodes" section recorded by the node-writing built-ins: pairs of node
  // address and word count, in the order of each node's first write.
  std::vector<std::uint32_t> writtenNodes;
  // Option keywords the program relies on.
  std::set<std::string> usedOptions;

  // --- Node tables and node writes ---

  // Builds the device's node table unless it exists; 211 for a device code without a table.
  void getNodeTable();
  // The entry of exactly `path` (no normalisation); 128 naming the path, position 0, when the
  // device has no such node.
  NodeTableEntry findNode(const std::string& path);
  // Lists the node once, with the word count of its first write: a node whose address is
  // already listed is not added again (only addresses are compared, never word counts).
  void recordNodeWrite(std::uint32_t address, std::uint32_t words);
  // True when `keyword` is an installed option; then it is also recorded as used.
  bool useOption(const std::string& keyword);
  // Writes `value` (and, for command writes of numeric nodes, `third` as a single-precision
  // word) to the node named by `path`, optionally prefixed "/CORE/": a path prefixed with
  // another core's position produces no code. The result is void and holds the write.
  Result setNode(const EvalResultValue& path, const EvalResultValue& value, const EvalResultValue& third);
  // The oscillator frequency base: the predefined DEVICE_SAMPLE_RATE, else the sample clock.
  double getSampleRate() const;
  // The 64-bit word stored low word first (to `lowAddress`, then `highAddress`) through one
  // fresh register.
  Result storeWord64(std::uint64_t word, std::int32_t lowAddress, std::int32_t highAddress, Result results);
  // A pause of `cycles` through the wait register.
  Result appendWait(std::uint32_t cycles, Result results);
  // KORAX: `mask` lies within the oscillators of the compiled channel group; false for a
  // group outside the layout of its core count.
  bool isValidOscMask(std::uint32_t mask);
  // The signed 64-bit oscillator word of `hertz` (48 fraction bits of the sample rate); beyond
  // the 64-bit range it is clamped with warning 5, NaN is refused with 5 at `position`.
  std::int64_t frequencyWord(double hertz, std::uint64_t position);
  // The phase word of `degrees` narrowed to single precision; a phase without a word (NaN,
  // infinite, beyond single precision) is refused with 5 at `position`.
  std::int32_t phaseWord(double degrees, std::uint64_t position);
  // The node table once a look-up has built it; nullptr before.
  const NodeTable* nodeTable() const noexcept { return nodeTable_.get(); }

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

 private:
  void registerFunctions();
  void bind(const std::string& name, Result (CustomFunctions::*member)(const Args&, Scope));
  std::int32_t readConstInt(const Scope& scope, const std::string& name) const;
  void warn(const std::string& text) const;
  bool isPelmar() const noexcept;
  // Claims the DIO (1) or Tsync (2) start mode; 76 when the other one is claimed.
  void claimExternalTrigger(std::int32_t mode);
  // `word` through `reg` (addi, then store to I/O `address`).
  void storeWord(EvalResults& results, std::int32_t reg, std::uint32_t word, std::int32_t address);

  // Waveform playback.
  Result playWaveCommon(const Args& args, int kind);
  Result playWave(const Args& args, Scope scope);
  Result playWaveNow(const Args& args, Scope scope);
  Result playWaveDigTrigger(const Args& args, Scope scope);
  Result prefetch(const Args& args, Scope scope);
  Result playAuxWave(const Args& args, Scope scope);
  Result playDIOWave(const Args& args, Scope scope);
  // Indexed plays, hold, zero, prefetch and fixed waveform indices.
  Result playWaveIndexedCommon(const Args& args, int kind);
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
  Result storeSecondArgument(const Args& args, Result results);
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
                      const std::vector<std::shared_ptr<Waveform>>* coreWaves);
  // A wait of `cycles`: addi into a fresh register, store to 30.
  void emitDelay(EvalResults& results, std::uint32_t cycles);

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

  // Oscillators, sine phases and sweeps.
  Result configFreqSweep(const Args& args, Scope scope);
  Result setOscFreq(const Args& args, Scope scope);
  Result setSweepStep(const Args& args, Scope scope);
  Result setSinePhase(const Args& args, Scope scope);
  Result incrementSinePhase(const Args& args, Scope scope);
  Result sinePhase(const Args& args, const std::string& name, std::int32_t address);
  Result resetOscPhase(const Args& args, Scope scope);
  Result getSweeperLength(const Args& args, Scope scope);
  // The default oscillator mask of the compiled KORAX group; 197 for a group outside the
  // layout of its core count.
  std::uint32_t defaultOscMask();
  // Checks the oscillator index of a frequency built-in against the device's oscillators.
  void checkOscIndex(const EvalResultValue& index, const std::string& name);
  // Records the node the oscillator built-ins changed; a path the device table lacks warns.
  void recordNamedNode(const std::string& path);
  // Selects oscillator `osc` for the words just stored and waits for it to take them; returns
  // the register that holds the selection.
  std::int32_t selectOscillator(const Result& results, std::int32_t osc);
  // Records the frequency node of oscillator `osc` of the compiled channel.
  void recordOscFreqNode(std::int32_t osc);

  // Quantum-analyzer start and result.
  Result startQA(const Args& args, Scope scope);
  Result startQAMonitor(const Args& args, Scope scope);
  Result startQAResult(const Args& args, Scope scope);
  Result getQAResult(const Args& args, Scope scope);
  // 70 naming `name` unless the device is ZIVID.
  void requireZivid(const std::string& name) const;

  // The run-time generator's seed, range and value, and the compiler's own random engine.
  Result getPRNGValue(const Args& args, Scope scope);
  Result setPRNGRange(const Args& args, Scope scope);
  Result setPRNGSeed(const Args& args, Scope scope);
  Result randomSeed(const Args& args, Scope scope);

  // Program control.
  // The text of an error or info message: the format text and the values fed to it.
  std::string formatMessageText(const Args& args, const std::string& name);
  Result error(const Args& args, Scope scope);
  Result info(const Args& args, Scope scope);
  Result messageAtCallLine(const std::string& text, bool isError);
  Result lockOrUnlock(const Args& args, bool lock);
  Result lock(const Args& args, Scope scope);
  Result unlock(const Args& args, Scope scope);
  Result sync(const Args& args, Scope scope);
  Result at(const Args& args, Scope scope);
  Result now(const Args& args, Scope scope);

  // Counters, DIO, ID, user registers, logger time stamp, precompensation flag.
  Result getCnt(const Args& args, Scope scope);
  Result getDIO(const Args& args, Scope scope);
  Result getDIOTriggered(const Args& args, Scope scope);
  Result readDio(const Args& args, bool triggered);
  Result setDIO(const Args& args, Scope scope);
  Result setID(const Args& args, Scope scope);
  Result getUserReg(const Args& args, Scope scope);
  Result setUserReg(const Args& args, Scope scope);
  Result resetRTLoggerTimestamp(const Args& args, Scope scope);
  Result setPrecompClear(const Args& args, Scope scope);

  // Node writes.
  Result setInt(const Args& args, Scope scope);
  Result setDouble(const Args& args, Scope scope);
  // The value words of a constant for a node of `kind` (warnings 125 and 5 name `path`).
  std::vector<std::uint32_t> constantWords(const EvalResultValue& value, NodeValueKind kind,
                                           const std::string& path);
  void emitCommandWrite(EvalResults& results, const NodeTableEntry& entry, const EvalResultValue& value,
                        const EvalResultValue& third, const std::string& written, const std::string& path);
  void emitDirectWrite(EvalResults& results, const NodeTableEntry& entry, const EvalResultValue& value,
                       const std::string& written, const std::string& path);
  // The value of a node write to I/O `word0` (and `word1` for a second word): a register as it
  // is (Long: a zero high word), a constant as its words through `reg`.
  void emitValueWords(EvalResults& results, std::int32_t reg, NodeValueKind kind, const EvalResultValue& value,
                      const std::string& path, std::int32_t word0, std::int32_t word1);

  const AWGCompilerConfig& config_;
  const DeviceConstants& deviceConstants_;
  std::shared_ptr<Wavetable> wavetable_;
  std::shared_ptr<Wavetable> scratchWavetable_;
  std::shared_ptr<WaveformGenerator> waveformGenerator_;
  std::shared_ptr<AsmCommands> asmCommands_;
  std::unordered_map<std::string, BuiltinFunction> functions_;
  MathCompiler mathCompiler_;
  WarningCallback warningCallback_;
  std::int32_t externalTriggerMode_ = 0;
  std::unique_ptr<NodeTable> nodeTable_;
  RandomSource randomSource_;
};

}  // namespace orvane::sequencer
