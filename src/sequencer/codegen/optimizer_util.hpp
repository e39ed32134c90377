#pragma once

// Small questions the optimiser passes ask of program-list records.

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

}  // namespace orvane::sequencer
