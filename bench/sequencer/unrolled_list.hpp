#pragma once

// The unrolled program lists the optimiser's benchmark works on, also checked entry for entry
// by the optimiser's tests: a label every few entries, a fresh virtual register for every
// temporary, and fifteen constants loaded at the start and read all along the list, so that
// the first register allocation fails and constant rematerialisation and the second
// allocation run too.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/asm_entry.hpp"

namespace orvane::bench {

using sequencer::AsmEntry;

inline AsmEntry entry(std::int32_t op, std::int32_t dest, std::int32_t src, std::int32_t first,
                      std::vector<std::int32_t> immediates = {}, std::string label = {}) {
  sequencer::Assembler r;
  r.opcode = op;
  r.destReg = dest;
  r.srcReg = src;
  r.firstReg = first;
  r.immediates = std::move(immediates);
  r.label = std::move(label);
  return AsmEntry(r, 1, false);
}

inline std::vector<AsmEntry> makeList(std::int64_t count) {
  std::vector<AsmEntry> list;
  list.reserve(static_cast<std::size_t>(count) + 32);
  std::int32_t next = 1;
  std::vector<std::int32_t> longLived;
  for (int k = 0; k < 15; ++k) {
    longLived.push_back(next++);
    list.push_back(entry(sequencer::opcode::ADDI, longLived.back(), sequencer::R0, -1, {1000 + k}));
  }
  for (std::int64_t block = 0; static_cast<std::int64_t>(list.size()) < count; ++block) {
    const std::string here = std::string("L").append(std::to_string(block));
    const std::string after = std::string("L").append(std::to_string(block + 1));
    const auto imm = static_cast<std::int32_t>(block % 2000);
    list.push_back(entry(sequencer::pseudo::LABEL, -1, -1, -1, {}, here));
    if (block % 3 == 0) list.push_back(entry(sequencer::pseudo::LABEL, -1, -1, -1, {}, std::string(here).append("b")));
    const std::int32_t a = next++;
    const std::int32_t b = next++;
    const std::int32_t c = next++;
    const std::int32_t d = next++;
    list.push_back(entry(sequencer::opcode::LD, a, -1, -1, {119}));
    list.push_back(entry(sequencer::opcode::ADDI, b, sequencer::R0, -1, {imm}));
    list.push_back(entry(sequencer::opcode::ADDR, -1, b, a));
    list.push_back(entry(sequencer::opcode::ST, -1, a, -1, {imm % 1024}));
    list.push_back(entry(sequencer::opcode::ADDI, c, a, -1, {0}));
    list.push_back(entry(sequencer::opcode::ST, -1, c, -1, {(imm + 1) % 1024}));
    list.push_back(entry(sequencer::opcode::ADDI, d, sequencer::R0, -1, {0}));
    list.push_back(entry(sequencer::opcode::ADDIU, d, d, -1, {imm}));
    list.push_back(entry(sequencer::opcode::ST, -1, d, -1, {(imm + 2) % 1024}));
    list.push_back(entry(sequencer::opcode::BRNZ, -1, a, -1, {}, after));
    if (block % 7 == 0) list.push_back(entry(sequencer::opcode::BRZ, -1, a, -1, {}, here));
    if (block % 25 == 0) list.push_back(entry(sequencer::opcode::ST, -1, longLived[static_cast<std::size_t>(block / 25 % 15)], -1, {3}));
    list.push_back(entry(sequencer::opcode::JMP, -1, -1, -1, {}, after));
  }
  list.push_back(entry(sequencer::pseudo::LABEL, -1, -1, -1, {}, "L_end"));
  for (const std::int32_t r : longLived) list.push_back(entry(sequencer::opcode::ST, -1, r, -1, {5}));
  list.push_back(entry(sequencer::opcode::END, -1, -1, -1));
  return list;
}

}  // namespace orvane::bench
