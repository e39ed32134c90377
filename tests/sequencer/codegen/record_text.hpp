#pragma once

#include <string>
#include <vector>

#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/asm_entry.hpp"

namespace orvane::sequencer::testing {

// The fields of a record that are set, each after a space, e.g. " d3 s0 [5]", " <1> s2 [7]", " s0 @L".
inline std::string operandText(const Assembler& r) {
  std::string text;
  if (!r.leadValues.empty()) {
    text += " <";
    for (std::size_t i = 0; i < r.leadValues.size(); ++i) text += (i ? "," : "") + std::to_string(r.leadValues[i]);
    text += ">";
  }
  if (r.destReg != -1) text += " d" + std::to_string(r.destReg);
  if (r.firstReg != -1) text += " f" + std::to_string(r.firstReg);
  if (r.srcReg != -1) text += " s" + std::to_string(r.srcReg);
  if (!r.immediates.empty()) {
    text += " [";
    for (std::size_t i = 0; i < r.immediates.size(); ++i) text += (i ? "," : "") + std::to_string(r.immediates[i]);
    text += "]";
  }
  if (!r.label.empty()) text += " @" + r.label;
  return text;
}

// A record as one line naming every field that is set, e.g. "addi d3 s0 [5]",
// "wvfs <1> s2 [7]", "brz s0 @L", "-" for an entry without instruction.
inline std::string recordText(const Assembler& r) {
  if (r.opcode == -1 && r.destReg == -1 && r.srcReg == -1 && r.firstReg == -1) return "-";
  std::string text = getMnemonic(r.opcode);
  if (text.empty()) text = "#" + std::to_string(r.opcode);
  return text + operandText(r);
}

inline std::vector<std::string> recordTexts(const std::vector<AsmEntry>& entries) {
  std::vector<std::string> texts;
  for (const AsmEntry& e : entries) texts.push_back(recordText(e.instruction));
  return texts;
}

}  // namespace orvane::sequencer::testing
