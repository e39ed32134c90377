#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/front/instruction_records.hpp"

namespace orvane::sequencer {

// One node of the operand tree the assembler encodes: an instruction with its operands in
// operand order, or one operand (a register, a label reference or a number). A plain value.
struct AsmExpression {
  enum Kind : std::int32_t { Instruction = 0, Register = 1, Label = 2, Value = 3 };

  Kind kind = Value;
  // The label name of a Label node.
  std::string name;
  // The opcode word of an Instruction node.
  std::int32_t opcode = 0;
  // The register number of a Register node, the number of a Value node.
  std::int32_t value = 0;
  // The operands of an Instruction node.
  std::vector<AsmExpression> args;

  static AsmExpression makeRegister(std::int32_t number) { return {Register, {}, 0, number, {}}; }
  static AsmExpression makeValue(std::int32_t number) { return {Value, {}, 0, number, {}}; }
  // No node for an empty name.
  static std::optional<AsmExpression> makeLabel(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return AsmExpression{Label, name, 0, 0, {}};
  }
  // The instruction of `record` with its operands in the order the encoder takes them: every
  // lead value, then destReg, firstReg and srcReg where they are 0 or more, every immediate,
  // and the label when it is not empty.
  static AsmExpression makeInstruction(const Assembler& record);
  // Makes this node the instruction of `record`, reusing the room of its operand list.
  void assignInstruction(const Assembler& record);
};

// Appends the listing line of `record` to `out` (what Assembler::toString returns).
void appendListingLine(const Assembler& record, std::string& out);

}  // namespace orvane::sequencer
