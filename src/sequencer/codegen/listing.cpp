#include <string>

#include "sequencer/codegen/asm_expression.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/instruction_records.hpp"

namespace orvane::sequencer {

AsmExpression AsmExpression::makeInstruction(const Assembler& record) {
  AsmExpression node{Instruction, {}, record.opcode, 0, {}};
  node.args.reserve(record.leadValues.size() + 3 + record.immediates.size() + 1);
  for (const std::int32_t v : record.leadValues) node.args.push_back(makeValue(v));
  for (const std::int32_t reg : {record.destReg, record.firstReg, record.srcReg}) {
    if (reg >= 0) node.args.push_back(makeRegister(reg));
  }
  for (const std::int32_t v : record.immediates) node.args.push_back(makeValue(v));
  if (auto label = makeLabel(record.label)) node.args.push_back(std::move(*label));
  return node;
}

std::string Assembler::toString() const {
  if (opcode == pseudo::LABEL) return label + ":";

  // Operands in encoding order, each but the label followed by a comma; the last comma goes.
  std::string text = "\t" + getMnemonic(opcode);
  for (const std::int32_t v : leadValues) text += " " + std::to_string(v) + ",";
  for (const std::int32_t reg : {destReg, firstReg, srcReg}) {
    if (reg >= 0) text += " R" + std::to_string(reg) + ",";
  }
  for (const std::int32_t v : immediates) text += " " + std::to_string(v) + ",";
  if (!label.empty()) text += " " + label;
  if (!text.empty() && text.back() == ',') text.pop_back();

  if (!comment.empty()) {
    constexpr std::size_t kCommentColumn = 25;
    if (text.size() < kCommentColumn) text.resize(kCommentColumn, ' ');
    text += "// " + comment;
  }
  return text;
}

}  // namespace orvane::sequencer
