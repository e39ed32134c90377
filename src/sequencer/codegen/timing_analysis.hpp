#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sequencer/codegen/timing_recorder.hpp"
#include "sequencer/front/asm_entry.hpp"
#include "sequencer/front/compiler_exceptions.hpp"

namespace orvane::sequencer {

struct DeviceConstants;

// A sequencer register as far as it is known when compiling.
struct RegisterState {
  std::int32_t value = -1;
  bool undetermined = true;
};

// Estimates how long the sequencer takes from each recorded statement to the next by
// simulating the final program list instruction by instruction, and stores the cycles on the
// recorder's links. Known register values steer loops and branches as the sequencer would; a
// branch on an undetermined value explores the fall-through way completely, then the taken
// way. What a caller must know: run throws TimingAnalysisException at the step limit, for a
// branch to an undefined label and for an instruction without a register it needs; the delays
// stored until then stay in the recorder. Pending branches wait on an explicit work stack, so a
// program of any shape runs in constant stack depth.
class TimingAnalysis {
 public:
  // Both must outlive the analysis.
  TimingAnalysis(const DeviceConstants& constants, const std::vector<AsmEntry>& program);

  // Simulates from entry `start` with `accumulated` cycles since statement `statement` began
  // (below 0: the recorder's first statement) until every path has ended.
  void run(TimingRecorder& recorder, std::size_t start = 0, TimingDelay accumulated = TimingDelay::exactly(0),
           std::int32_t statement = -1);

  // Instructions simulated so far, over all paths.
  std::uint32_t steps() const noexcept { return steps_; }

  // The delay of `acc` followed by `d`.
  static TimingDelay combine(const TimingDelay& acc, const TimingDelay& d);

 private:
  struct MachineState {
    std::vector<RegisterState> registers;
    std::int64_t prefetchRemaining = 0;
    std::int64_t playRemaining = 0;
    std::int64_t waitRemaining = 0;
    bool waitUndetermined = false;
    std::int32_t playRateDivider = 0;
    std::uint16_t playChannels = 1;
  };
  // The taken way of a branch on an undetermined value, explored once the fall-through way
  // has ended.
  struct PendingWay {
    MachineState state;
    std::size_t branch;
    TimingDelay accumulated;
    std::int32_t statement;
  };

  TimingDelay execute(std::size_t i);
  // The register arithmetic of `execute` (immediates, register pairs, shifts), which takes no
  // more time than its cycles; false for an instruction that is none of it.
  bool executeArithmetic(const Assembler& r);
  std::size_t next(std::size_t i, const TimingDelay& acc, std::int32_t statement);
  bool forceUndetermined(std::size_t i, const Assembler& record);
  // Whether entry i's statement contains a wave play.
  bool inPlayStatement(std::size_t i);
  std::size_t findLabel(const std::string& name) const;
  std::int64_t playLength(std::int32_t value) const;
  RegisterState& reg(const Assembler& record, std::int32_t number);

  const std::vector<AsmEntry>& program_;
  bool pelmar_;
  std::uint32_t steps_ = 0;
  std::uint32_t stepLimit_ = 1'000'000;
  MachineState state_;
  std::vector<std::int32_t> branchBudget_;
  // Clock cycles of each entry's instruction, looked up once.
  std::vector<std::uint8_t> cycles_;
  // Per entry: its statement is known to play (playStatements_ only grows, so a yes stays).
  std::vector<std::uint8_t> plays_;
  std::unordered_set<std::int32_t> playStatements_;
  std::unordered_map<std::string, std::size_t> labels_;
  std::vector<PendingWay> pending_;
};

}  // namespace orvane::sequencer
