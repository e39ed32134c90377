#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sequencer/front/instruction_records.hpp"
#include "sequencer/front/program_node.hpp"

namespace orvane::sequencer {

// One entry of the generated program list: an instruction record with its source line, an
// optional program-tree node and bookkeeping ids. The two constructors draw a fresh `asmId`
// from a per-thread counter that every compilation resets; copies keep the id and share the
// node, so a node changed through a copy is changed for the original too.
struct AsmEntry {
  // An entry holding a copy of `record` for `line`; `caseExit` marks the jumps that end a switch
  // case body.
  AsmEntry(const Assembler& record, std::int32_t line, bool caseExit);
  // An entry without instruction (opcode -1) for `line`; it exists to carry a node.
  explicit AsmEntry(std::int32_t line);

  AsmEntry(const AsmEntry&) = default;
  AsmEntry(AsmEntry&&) noexcept = default;
  AsmEntry& operator=(const AsmEntry&) = default;
  AsmEntry& operator=(AsmEntry&&) noexcept = default;

  // True when the entry holds an instruction or pseudo-instruction.
  bool hasInstruction() const noexcept { return instruction.opcode != -1; }

  std::int32_t asmId;
  Assembler instruction;
  std::int32_t line;
  std::shared_ptr<Node> node;
  // The optimiser's merge of an add-immediate pair leaves marked entries alone.
  bool caseExit = false;
  // The timing statement the entry belongs to; -1 none.
  std::int32_t statementId = -1;
};

// The next value the per-thread asm-id counter hands out, then advances it.
std::int32_t takeAsmId() noexcept;
// Sets the per-thread asm-id counter to 0; a compilation does this when it starts.
void resetAsmIdCounter() noexcept;

// Inserts copies of `entries`, in order, in front of position `at` of `list` (`at` may be
// `list.size()`).
void insertAsmList(std::vector<AsmEntry>& list, std::size_t at, const std::vector<AsmEntry>& entries);

}  // namespace orvane::sequencer
