#pragma once

// A test-only interpreter of the register instructions the evaluator emits: 32-bit registers
// that wrap, R0 reads 0, the immediate operations (with their upper-half partners) and the
// register pairs, one-place shifts of the first register, brz/brnz/brgz (greater than zero,
// signed) and jmp to labels. Node entries and labels do nothing; any other instruction is
// refused, so a sequence that strays from the arithmetic shows up. Registers start from the
// values given; others read 0.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/asm_entry.hpp"

namespace orvane::sequencer::testing {

class RegisterInterpreter {
 public:
  explicit RegisterInterpreter(std::map<std::int32_t, std::int32_t> initial) : regs_(std::move(initial)) {}

  // Runs `list` to its end; throws std::runtime_error on a refused instruction, a missing label,
  // a write to register -1 or more than `stepLimit` steps.
  void run(const std::vector<AsmEntry>& list, std::uint64_t stepLimit = 100000) {
    std::unordered_map<std::string, std::size_t> labels;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].instruction.opcode == pseudo::LABEL) labels.emplace(list[i].instruction.label, i);
    }
    std::uint64_t steps = 0;
    for (std::size_t i = 0; i < list.size();) {
      if (++steps > stepLimit) throw std::runtime_error("step limit");
      const Assembler& a = list[i].instruction;
      const std::uint32_t imm = a.immediates.empty() ? 0u : static_cast<std::uint32_t>(a.immediates.front());
      const std::uint32_t upper = imm << 12;
      std::size_t next = i + 1;
      const auto jump = [&] {
        const auto found = labels.find(a.label);
        if (found == labels.end()) throw std::runtime_error("no label " + a.label);
        next = found->second;
      };
      const auto src = [&] { return get(a.srcReg); };
      const auto first = [&] { return get(a.firstReg); };
      switch (a.opcode) {
        case pseudo::NONE:
        case pseudo::LABEL:
        case pseudo::NOP:
          break;
        case opcode::ADDI:
          set(a.destReg, src() + imm);
          break;
        case opcode::ADDIU:
          set(a.destReg, src() + upper);
          break;
        case opcode::ANDI:
          set(a.destReg, src() & imm);
          break;
        case opcode::ANDIU:
          set(a.destReg, src() & upper);
          break;
        case opcode::ORI:
          set(a.destReg, src() | imm);
          break;
        case opcode::ORIU:
          set(a.destReg, src() | upper);
          break;
        case opcode::XNORI:
          set(a.destReg, ~(src() ^ imm));
          break;
        case opcode::XNORIU:
          set(a.destReg, ~(src() ^ upper));
          break;
        case opcode::ADDR:
          set(a.firstReg, first() + src());
          break;
        case opcode::SUBR:
          set(a.firstReg, first() - src());
          break;
        case opcode::ANDR:
          set(a.firstReg, first() & src());
          break;
        case opcode::ORR:
          set(a.firstReg, first() | src());
          break;
        case opcode::XNORR:
          set(a.firstReg, ~(first() ^ src()));
          break;
        case opcode::SSL:
          set(a.firstReg, first() << 1);
          break;
        case opcode::SSR:
          set(a.firstReg, static_cast<std::uint32_t>(static_cast<std::int32_t>(first()) >> 1));
          break;
        case opcode::BRZ:
          if (src() == 0) jump();
          break;
        case opcode::BRNZ:
          if (src() != 0) jump();
          break;
        case opcode::BRGZ:
          if (static_cast<std::int32_t>(src()) > 0) jump();
          break;
        case opcode::JMP:
          jump();
          break;
        default:
          throw std::runtime_error("refused instruction " + a.toString());
      }
      i = next;
    }
  }

  std::int32_t reg(std::int32_t r) const { return static_cast<std::int32_t>(get(r)); }

 private:
  std::uint32_t get(std::int32_t r) const {
    if (r < 0) throw std::runtime_error("register -1 read");
    if (r == 0) return 0;
    const auto found = regs_.find(r);
    return found == regs_.end() ? 0u : static_cast<std::uint32_t>(found->second);
  }
  void set(std::int32_t r, std::uint32_t v) {
    if (r < 0) throw std::runtime_error("register -1 written");
    if (r != 0) regs_[r] = static_cast<std::int32_t>(v);
  }

  std::map<std::int32_t, std::int32_t> regs_;
};

}  // namespace orvane::sequencer::testing
