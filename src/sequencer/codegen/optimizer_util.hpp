#pragma once

// Small questions the optimiser passes ask of program-list records.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/asm_entry.hpp"

namespace orvane::sequencer {

// A conditional branch or the unconditional jump: the record names its target in `label`.
inline bool isBranch(std::int32_t word) {
  return word == opcode::BRZ || word == opcode::BRNZ || word == opcode::BRGZ || word == opcode::JMP;
}

// An instruction that takes part in register use: neither deleted nor a label.
inline bool isLive(std::int32_t word) { return word != pseudo::NONE && word != pseudo::LABEL; }

// Whether the record reads or writes register `r` (with its register-use class `cls`).
inline bool readsRegister(const Assembler& record, int cls, std::int32_t r) {
  return (record.srcReg == r && (cls & 1)) || (record.firstReg == r && (cls == 1 || cls == 7));
}
inline bool writesRegister(const Assembler& record, int cls, std::int32_t r) {
  return (record.destReg == r && (cls & 2)) || (record.firstReg == r && cls == 7);
}

// The highest register number live entries name, at least 0.
inline std::int32_t highestRegister(const std::vector<AsmEntry>& list) {
  std::int32_t highest = 0;
  for (const auto& entry : list) {
    const auto& r = entry.instruction;
    if (isLive(r.opcode)) highest = std::max({highest, r.srcReg, r.destReg, r.firstReg});
  }
  return highest;
}

}  // namespace orvane::sequencer
