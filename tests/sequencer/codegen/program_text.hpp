#pragma once

// Program lists written as text, one entry per line, in the notation of record_text.hpp:
// "addi d3 s0 [5]", "wvfs <1> s2 [7]", "brz s0 @L". Besides the mnemonics, "label NAME" defines
// a label, "msg TEXT" is a message entry, "-" an entry without instruction; the tokens "tN"
// (timing statement N), "lN" (source line N) and "pin" (a protected branch) may follow.

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/codegen/instruction_set.hpp"
#include "record_text.hpp"
#include "sequencer/front/asm_entry.hpp"

namespace orvane::sequencer::testing {

inline std::vector<std::int32_t> numberList(const std::string& text) {
  std::vector<std::int32_t> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(static_cast<std::int32_t>(std::stoll(item, nullptr, 0)));
  return values;
}

inline AsmEntry entryFromText(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  Assembler r;
  if (word == "label") {
    r.opcode = pseudo::LABEL;
    in >> r.label;
  } else if (word == "msg") {
    r.opcode = pseudo::MESSAGE;
    in >> r.label;
  } else if (word != "-") {
    const auto found = mnemonicTable.find(word);
    if (found == mnemonicTable.end()) throw std::invalid_argument("unknown mnemonic " + word);
    r.opcode = static_cast<std::int32_t>(found->second);
  }
  AsmEntry entry(r, 0, false);
  auto& rec = entry.instruction;
  while (in >> word) {
    const std::string rest = word.substr(1);
    if (word == "pin") {
      entry.caseExit = true;
    } else if (word[0] == 'd') {
      rec.destReg = std::stoi(rest);
    } else if (word[0] == 's') {
      rec.srcReg = std::stoi(rest);
    } else if (word[0] == 'f') {
      rec.firstReg = std::stoi(rest);
    } else if (word[0] == 't') {
      entry.statementId = std::stoi(rest);
    } else if (word[0] == 'l') {
      entry.line = std::stoi(rest);
    } else if (word[0] == '@') {
      rec.label = rest;
    } else if (word[0] == '[') {
      rec.immediates = numberList(word.substr(1, word.size() - 2));
    } else if (word[0] == '<') {
      rec.leadValues = numberList(word.substr(1, word.size() - 2));
    } else {
      throw std::invalid_argument("unknown token " + word);
    }
  }
  return entry;
}

inline std::vector<AsmEntry> program(const std::vector<std::string>& lines) {
  std::vector<AsmEntry> list;
  for (const auto& line : lines) list.push_back(entryFromText(line));
  return list;
}

// The entries that were not deleted, as "mnemonic operands" texts (labels as "label NAME").
inline std::vector<std::string> kept(const std::vector<AsmEntry>& list) {
  std::vector<std::string> texts;
  for (const auto& e : list) {
    const auto& r = e.instruction;
    if (r.opcode == pseudo::NONE) continue;
    if (r.opcode == pseudo::LABEL) {
      texts.push_back("label " + r.label);
      continue;
    }
    texts.push_back((r.opcode == pseudo::MESSAGE ? "msg" : getMnemonic(r.opcode)) + operandText(r));
  }
  return texts;
}

}  // namespace orvane::sequencer::testing
