#include "sequencer/codegen/instruction_set.hpp"

#include <array>
#include <string_view>
#include <unordered_map>

namespace orvane::sequencer {

namespace {

// One mnemonic with its word, operand form and register-use class.
struct InstructionInfo {
  std::string_view mnemonic;
  std::uint32_t word;
  int form;
  int registerClass;
};

// In the order the table has always been built; the map sorts them by mnemonic.
constexpr std::array<InstructionInfo, 41> kInstructions{{
    {"prf", 0x10000000u, 3, 1},    {"wprf", 0xf0000000u, 4, 0},   {"wvf", 0x20000000u, 3, 1},
    {"wvfi", 0x30000000u, 3, 1},   {"wvfs", 0x30000001u, 3, 1},   {"wvfe", 0xfa000000u, 4, 1},
    {"wvfei", 0xfb000000u, 4, 1},  {"wvfet", 0xfc000000u, 4, 1},  {"wwvf", 0xf1000000u, 4, 0},
    {"cwvf", 0xf2000000u, 4, 0},   {"cwvfr", 0xf9000000u, 4, 1},  {"brz", 0xf3000000u, 4, 1},
    {"brnz", 0xf4000000u, 4, 1},   {"brgz", 0xf5000000u, 4, 1},   {"addi", 0x40000000u, 3, 3},
    {"addiu", 0x50000000u, 3, 3},  {"addr", 0x60000000u, 3, 7},   {"subr", 0x60000001u, 3, 7},
    {"andi", 0x70000000u, 3, 3},   {"andiu", 0x80000000u, 3, 3},  {"andr", 0x60000002u, 3, 7},
    {"ori", 0x90000000u, 3, 3},    {"oriu", 0xa0000000u, 3, 3},   {"orr", 0x60000003u, 3, 7},
    {"xnori", 0xb0000000u, 3, 3},  {"xnoriu", 0xc0000000u, 3, 3}, {"xnorr", 0x60000004u, 3, 7},
    {"ssl", 0x60000005u, 3, 7},    {"ssr", 0x60000006u, 3, 7},    {"xorr", 0x60000007u, 3, 7},
    {"ld", 0xd0000000u, 1, 2},     {"st", 0xf6000000u, 4, 1},     {"wtrig", 0xe0000000u, 3, 1},
    {"wtrigi", 0xfd000000u, 4, 0}, {"jmp", 0xfe000000u, 4, 0},    {"trap", 0xf7000000u, 4, 0},
    {"irpt", 0xf8000000u, 4, 0},   {"end", 0x00000000u, 0, 0},    {"nop", 0x00000001u, 3, 0},
    {"wwvfq", 0xf0000000u, 4, 0},  {"sync", 0xff000000u, 4, 0},
}};

std::map<std::string, std::uint32_t> buildMnemonicTable() {
  std::map<std::string, std::uint32_t> table;
  for (const InstructionInfo& info : kInstructions) table.emplace(info.mnemonic, info.word);
  return table;
}

// What a lookup by word needs; for a word two mnemonics share, the name that sorts first.
struct WordInfo {
  std::string mnemonic;
  int form;
  int registerClass;
};

const WordInfo* findWord(std::int32_t word) {
  // Built from the constant array, not from mnemonicTable, so that it works whatever the order
  // of static initialisation.
  static const std::unordered_map<std::uint32_t, WordInfo> byWord = [] {
    std::unordered_map<std::uint32_t, WordInfo> map;
    for (const InstructionInfo& info : kInstructions) {
      auto [it, inserted] = map.try_emplace(info.word, WordInfo{std::string(info.mnemonic), info.form, info.registerClass});
      if (!inserted && std::string_view(it->second.mnemonic) > info.mnemonic) it->second.mnemonic = info.mnemonic;
    }
    return map;
  }();
  const auto it = byWord.find(static_cast<std::uint32_t>(word));
  return it == byWord.end() ? nullptr : &it->second;
}

}  // namespace

const std::map<std::string, std::uint32_t> mnemonicTable = buildMnemonicTable();

const std::string& getMnemonic(std::int32_t word) {
  static const std::string none;
  const WordInfo* info = findWord(word);
  return info ? info->mnemonic : none;
}

int getOpcodeClass(std::int32_t word) {
  const WordInfo* info = findWord(word);
  return info ? info->registerClass : 0;
}

int getOperandForm(std::int32_t word) {
  const WordInfo* info = findWord(word);
  return info ? info->form : 0;
}

int getInstructionCycles(std::int32_t word) {
  switch (word) {
    case opcode::BRZ:
    case opcode::BRNZ:
    case opcode::BRGZ:
      return 3;
    case opcode::END:
      return 0;
    default:
      return findWord(word) ? 1 : 0;
  }
}

}  // namespace orvane::sequencer
