// wavik-asm FILE --device CODE: assembles instruction records given as text, one per line, for
// the sequencer of device CODE and prints the machine code with its listing. An assembly error
// prints the assembler's report and the exception text ("failed: ...") and exits 1; a usage,
// file, record or device-code error exits 2 with a message on the error stream.
//
// One record per line; a line that is blank or starts with ';' is skipped:
//   NAME:              a label record
//   OP FIELD...        OP is a mnemonic or #N (a raw opcode, decimal or 0x hex: #-1, #3)
// with the fields, in any order:
//   dN fN sN           destReg, firstReg, srcReg (N a number, "R" optional: d3, sR3)
//   <N,...>            leadValues
//   [N,...]            immediates
//   @TEXT              label (a branch target, or the text of a message record)
//   // TEXT            comment, to the end of the line
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "sequencer/codegen/awg_assembler.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"

namespace {

using orvane::sequencer::Assembler;

struct BadRecord : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A 32-bit number: decimal or 0x hexadecimal, signed, or unsigned up to 0xffffffff (kept as the
// same 32 bits).
std::int32_t number(const std::string& text) {
  std::size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used, 0);
  } catch (const std::exception&) {
    throw BadRecord("not a number: '" + text + "'");
  }
  if (used != text.size() || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) {
    throw BadRecord("not a 32-bit number: '" + text + "'");
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::vector<std::int32_t> numberList(const std::string& text) {
  std::vector<std::int32_t> out;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) out.push_back(number(item));
  return out;
}

std::int32_t reg(const std::string& text) { return number(!text.empty() && text[0] == 'R' ? text.substr(1) : text); }

// The record of one line; nothing for a skipped line.
std::optional<Assembler> parseRecord(std::string line) {
  Assembler record;
  if (const auto comment = line.find("//"); comment != std::string::npos) {
    std::size_t start = comment + 2;
    if (start < line.size() && line[start] == ' ') ++start;
    record.comment = line.substr(start);
    line.erase(comment);
  }
  std::istringstream tokens(line);
  std::string op;
  if (!(tokens >> op) || op[0] == ';') return std::nullopt;

  if (op.back() == ':') {
    std::string extra;
    if (tokens >> extra) throw BadRecord("a label line holds only the label: '" + extra + "'");
    record.opcode = orvane::sequencer::pseudo::LABEL;
    record.label = op.substr(0, op.size() - 1);
    return record;
  }
  if (op[0] == '#') {
    record.opcode = number(op.substr(1));
  } else {
    const auto it = orvane::sequencer::mnemonicTable.find(op);
    if (it == orvane::sequencer::mnemonicTable.end()) throw BadRecord("unknown mnemonic '" + op + "'");
    record.opcode = static_cast<std::int32_t>(it->second);
  }

  std::string field;
  while (tokens >> field) {
    const char kind = field[0];
    const std::string rest = field.substr(1);
    if (kind == 'd') {
      record.destReg = reg(rest);
    } else if (kind == 'f') {
      record.firstReg = reg(rest);
    } else if (kind == 's') {
      record.srcReg = reg(rest);
    } else if (kind == '<' && field.back() == '>') {
      record.leadValues = numberList(field.substr(1, field.size() - 2));
    } else if (kind == '[' && field.back() == ']') {
      record.immediates = numberList(field.substr(1, field.size() - 2));
    } else if (kind == '@') {
      record.label = rest;
    } else {
      throw BadRecord("unknown field '" + field + "'");
    }
  }
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::sequencer;
  if (argc != 4 || std::string(argv[2]) != "--device") {
    std::cerr << "usage: wavik-asm FILE --device CODE\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  if (!file) {
    std::cerr << "wavik-asm: cannot read " << argv[1] << "\n";
    return 2;
  }

  std::vector<Assembler> records;
  std::string line;
  for (int lineNumber = 1; std::getline(file, line); ++lineNumber) {
    try {
      if (auto record = parseRecord(line)) records.push_back(std::move(*record));
    } catch (const BadRecord& e) {
      std::cerr << argv[1] << ":" << lineNumber << ": " << e.what() << "\n";
      return 2;
    }
  }

  DeviceConstants constants;
  try {
    constants = getDeviceConstants(static_cast<std::uint32_t>(number(argv[3])));
  } catch (const std::exception& e) {
    std::cerr << "wavik-asm: " << e.what() << "\n";
    return 2;
  }

  AWGAssembler assembler(constants);
  try {
    assembler.assembleAsmList(records, std::cout);
  } catch (const orvane::VQAWGCompilerException& e) {
    std::cout << "failed: " << e.what() << "\n";
    return 1;
  }
  assembler.printMachineCode(0, std::cout);
  return 0;
}
