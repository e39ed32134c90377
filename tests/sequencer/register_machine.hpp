#pragma once

// A small machine for tests that runs a program list the way the sequencer runs its words:
// general registers (any number, so lists with virtual registers run too; R0 reads 0),
// the immediate and register-pair operations, shifts, branches and the jump, loads that take
// scripted values and stores that are recorded in order. Player, trigger and wait
// instructions take no time and change nothing here. Labels, messages and deleted entries are
// skipped; "end" or the end of the list stops the program.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/asm_entry.hpp"

namespace orvane::sequencer::testing {

struct MachineStore {
  std::int32_t address;
  std::int32_t value;
  bool operator==(const MachineStore&) const = default;
};

inline void PrintTo(const MachineStore& store, std::ostream* out) {
  *out << "st [" << store.address << "] = " << store.value;
}

struct MachineRun {
  std::vector<MachineStore> stores;
  std::uint64_t steps = 0;
  // Empty when the program ran to its end; otherwise why it stopped.
  std::string error;
};

class RegisterMachine {
 public:
  // The value a load from `address` gives; `index` counts the program's loads from 0.
  using LoadSource = std::function<std::int32_t(std::int32_t address, std::uint64_t index)>;

  // `pelmar`: shifts shift their first register (the Pelmar core); otherwise the first
  // register takes the shifted source register (the Ostrand core).
  explicit RegisterMachine(LoadSource load, bool pelmar = true, std::uint64_t stepLimit = 10'000'000)
      : load_(std::move(load)), pelmar_(pelmar), stepLimit_(stepLimit) {}

  MachineRun run(const std::vector<AsmEntry>& list) const {
    MachineRun result;
    std::unordered_map<std::string, std::size_t> labels;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].instruction.opcode == pseudo::LABEL) labels.try_emplace(list[i].instruction.label, i);
    }
    std::unordered_map<std::int32_t, std::int32_t> regs;
    std::uint64_t loads = 0;
    auto get = [&](std::int32_t r) -> std::int32_t {
      if (r < 0) throw std::string("register -1 read");
      if (r == 0) return 0;
      const auto found = regs.find(r);
      return found == regs.end() ? 0 : found->second;
    };
    auto set = [&](std::int32_t r, std::uint32_t v) {
      if (r < 0) throw std::string("register -1 written");
      if (r != 0) regs[r] = static_cast<std::int32_t>(v);
    };
    try {
      std::size_t i = 0;
      while (i < list.size()) {
        if (++result.steps > stepLimit_) throw std::string("step limit");
        const Assembler& a = list[i].instruction;
        const auto imm = static_cast<std::uint32_t>(a.immediates.empty() ? 0 : a.immediates.front());
        const std::uint32_t upper = imm << 12;
        auto src = [&] { return static_cast<std::uint32_t>(get(a.srcReg)); };
        auto first = [&] { return static_cast<std::uint32_t>(get(a.firstReg)); };
        std::size_t next = i + 1;
        auto jump = [&] {
          const auto target = labels.find(a.label);
          if (target == labels.end()) throw "label " + a.label + " not found";
          next = target->second;
        };
        switch (a.opcode) {
          case opcode::END: return result;
          case opcode::ADDI: set(a.destReg, src() + imm); break;
          case opcode::ADDIU: set(a.destReg, src() + upper); break;
          case opcode::ANDI: set(a.destReg, src() & imm); break;
          case opcode::ANDIU: set(a.destReg, src() & upper); break;
          case opcode::ORI: set(a.destReg, src() | imm); break;
          case opcode::ORIU: set(a.destReg, src() | upper); break;
          case opcode::XNORI: set(a.destReg, ~(src() ^ imm)); break;
          case opcode::XNORIU: set(a.destReg, ~(src() ^ upper)); break;
          case opcode::ADDR: set(a.firstReg, first() + src()); break;
          case opcode::SUBR: set(a.firstReg, first() - src()); break;
          case opcode::ANDR: set(a.firstReg, first() & src()); break;
          case opcode::ORR: set(a.firstReg, first() | src()); break;
          case opcode::XNORR: set(a.firstReg, ~(first() ^ src())); break;
          case opcode::XORR: set(a.firstReg, first() ^ src()); break;
          case opcode::SSL: set(a.firstReg, (pelmar_ ? first() : src()) << 1); break;
          case opcode::SSR:
            set(a.firstReg, static_cast<std::uint32_t>(static_cast<std::int32_t>(pelmar_ ? first() : src()) >> 1));
            break;
          case opcode::LD: set(a.destReg, static_cast<std::uint32_t>(load_(static_cast<std::int32_t>(imm), loads++))); break;
          case opcode::ST: result.stores.push_back({static_cast<std::int32_t>(imm), static_cast<std::int32_t>(src())}); break;
          case opcode::BRZ:
            if (src() == 0) jump();
            break;
          case opcode::BRNZ:
            if (src() != 0) jump();
            break;
          case opcode::BRGZ:
            if (static_cast<std::int32_t>(src()) > 0) jump();
            break;
          case opcode::JMP: jump(); break;
          default: break;
        }
        i = next;
      }
    } catch (const std::string& error) {
      result.error = error;
    }
    return result;
  }

 private:
  LoadSource load_;
  bool pelmar_;
  std::uint64_t stepLimit_;
};

}  // namespace orvane::sequencer::testing
