#include <charconv>
#include <string>

#include "sequencer/codegen/asm_expression.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/instruction_records.hpp"

namespace orvane::sequencer {

void AsmExpression::assignInstruction(const Assembler& record) {
  kind = Instruction;
  name.clear();
  opcode = record.opcode;
  value = 0;
  args.clear();
  for (const std::int32_t v : record.leadValues) args.push_back(makeValue(v));
  for (const std::int32_t reg : {record.destReg, record.firstReg, record.srcReg}) {
    if (reg >= 0) args.push_back(makeRegister(reg));
  }
  for (const std::int32_t v : record.immediates) args.push_back(makeValue(v));
  if (!record.label.empty()) args.push_back(AsmExpression{Label, record.label, 0, 0, {}});
}

AsmExpression AsmExpression::makeInstruction(const Assembler& record) {
  AsmExpression node;
  node.assignInstruction(record);
  return node;
}

namespace {

void appendNumber(std::string& out, std::int32_t v) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

}  // namespace

void appendListingLine(const Assembler& record, std::string& out) {
  if (record.opcode == pseudo::LABEL) {
    out += record.label;
    out += ':';
    return;
  }
  const std::size_t start = out.size();
  // Operands in encoding order, each but the label followed by a comma; the last comma goes.
  out += '\t';
  out += getMnemonic(record.opcode);
  for (const std::int32_t v : record.leadValues) {
    out += ' ';
    appendNumber(out, v);
    out += ',';
  }
  for (const std::int32_t reg : {record.destReg, record.firstReg, record.srcReg}) {
    if (reg < 0) continue;
    out += " R";
    appendNumber(out, reg);
    out += ',';
  }
  for (const std::int32_t v : record.immediates) {
    out += ' ';
    appendNumber(out, v);
    out += ',';
  }
  if (!record.label.empty()) {
    out += ' ';
    out += record.label;
  }
  if (out.back() == ',') out.pop_back();

  if (!record.comment.empty()) {
    constexpr std::size_t kCommentColumn = 25;
    if (out.size() - start < kCommentColumn) out.resize(start + kCommentColumn, ' ');
    out += "// ";
    out += record.comment;
  }
}

std::string Assembler::toString() const {
  std::string text;
  appendListingLine(*this, text);
  return text;
}

}  // namespace orvane::sequencer
