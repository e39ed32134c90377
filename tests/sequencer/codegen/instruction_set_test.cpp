#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sequencer/codegen/instruction_set.hpp"

namespace orvane::sequencer {
namespace {

struct Row {
  const char* mnemonic;
  std::uint32_t word;
  int form;
  int registerClass;
  int cycles;
};

// The whole instruction set in mnemonic order.
const Row kRows[] = {
    {"addi", 0x40000000, 3, 3, 1},   {"addiu", 0x50000000, 3, 3, 1},  {"addr", 0x60000000, 3, 7, 1},
    {"andi", 0x70000000, 3, 3, 1},   {"andiu", 0x80000000, 3, 3, 1},  {"andr", 0x60000002, 3, 7, 1},
    {"brgz", 0xf5000000, 4, 1, 3},   {"brnz", 0xf4000000, 4, 1, 3},   {"brz", 0xf3000000, 4, 1, 3},
    {"cwvf", 0xf2000000, 4, 0, 1},   {"cwvfr", 0xf9000000, 4, 1, 1},  {"end", 0x00000000, 0, 0, 0},
    {"irpt", 0xf8000000, 4, 0, 1},   {"jmp", 0xfe000000, 4, 0, 1},    {"ld", 0xd0000000, 1, 2, 1},
    {"nop", 0x00000001, 3, 0, 1},    {"ori", 0x90000000, 3, 3, 1},    {"oriu", 0xa0000000, 3, 3, 1},
    {"orr", 0x60000003, 3, 7, 1},    {"prf", 0x10000000, 3, 1, 1},    {"ssl", 0x60000005, 3, 7, 1},
    {"ssr", 0x60000006, 3, 7, 1},    {"st", 0xf6000000, 4, 1, 1},     {"subr", 0x60000001, 3, 7, 1},
    {"sync", 0xff000000, 4, 0, 1},   {"trap", 0xf7000000, 4, 0, 1},   {"wprf", 0xf0000000, 4, 0, 1},
    {"wtrig", 0xe0000000, 3, 1, 1},  {"wtrigi", 0xfd000000, 4, 0, 1}, {"wvf", 0x20000000, 3, 1, 1},
    {"wvfe", 0xfa000000, 4, 1, 1},   {"wvfei", 0xfb000000, 4, 1, 1},  {"wvfet", 0xfc000000, 4, 1, 1},
    {"wvfi", 0x30000000, 3, 1, 1},   {"wvfs", 0x30000001, 3, 1, 1},   {"wwvf", 0xf1000000, 4, 0, 1},
    {"wwvfq", 0xf0000000, 4, 0, 1},  {"xnori", 0xb0000000, 3, 3, 1},  {"xnoriu", 0xc0000000, 3, 3, 1},
    {"xnorr", 0x60000004, 3, 7, 1},  {"xorr", 0x60000007, 3, 7, 1},
};

TEST(InstructionSet, TableHoldsTheFortyOneMnemonicsInByteOrder) {
  ASSERT_EQ(mnemonicTable.size(), std::size(kRows));
  auto it = mnemonicTable.begin();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.mnemonic);
    EXPECT_EQ(it->first, row.mnemonic);
    EXPECT_EQ(it->second, row.word);
    ++it;
  }
}

TEST(InstructionSet, LookupsByWord) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.mnemonic);
    const auto word = static_cast<std::int32_t>(row.word);
    // The one shared word is named by the mnemonic that sorts first.
    EXPECT_EQ(getMnemonic(word), std::string(row.mnemonic) == "wwvfq" ? "wprf" : row.mnemonic);
    EXPECT_EQ(getOperandForm(word), row.form);
    EXPECT_EQ(getOpcodeClass(word), row.registerClass);
    EXPECT_EQ(getInstructionCycles(word), row.cycles);
  }
}

TEST(InstructionSet, WordsOutsideTheTable) {
  // Pseudo codes, the deleted-entry code, filled-in words and unused function codes.
  for (const std::uint32_t word : {0xffffffffu, 2u, 3u, 0x43000005u, 0x60000008u, 0xf6200022u, 0xf0000001u}) {
    SCOPED_TRACE(word);
    const auto w = static_cast<std::int32_t>(word);
    EXPECT_EQ(getMnemonic(w), "");
    EXPECT_EQ(getOperandForm(w), 0);
    EXPECT_EQ(getOpcodeClass(w), 0);
    EXPECT_EQ(getInstructionCycles(w), 0);
  }
}

TEST(InstructionSet, NamedOpcodesMatchTheTable) {
  for (const auto& [mnemonic, word] : mnemonicTable) {
    SCOPED_TRACE(mnemonic);
    EXPECT_EQ(static_cast<std::uint32_t>(opcode::word(word)), word);
  }
  EXPECT_EQ(opcode::WPRF, opcode::WWVFQ);
  EXPECT_EQ(static_cast<std::uint32_t>(opcode::BRZ), mnemonicTable.at("brz"));
  EXPECT_EQ(static_cast<std::uint32_t>(opcode::WVFS), mnemonicTable.at("wvfs"));
  EXPECT_EQ(static_cast<std::uint32_t>(opcode::SYNC), mnemonicTable.at("sync"));
  EXPECT_EQ(static_cast<std::uint32_t>(opcode::XNORIU), mnemonicTable.at("xnoriu"));
}

}  // namespace
}  // namespace orvane::sequencer
