#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvane::sequencer {

// The sequencer's instruction set as the code generator sees it: 32-bit words whose fixed bits
// are the opcode word of a mnemonic, with operand fields ORed in by the assembler. Program-list
// records carry opcode words as signed 32-bit numbers, so 0xf3000000 is negative there.

// The opcode words. The eight register-register operations share the top nibble 6 and carry a
// function code in bits 2..0; "wvfs" differs from "wvfi" only in bit 0; "wprf" and "wwvfq" are
// one word, which each core generation reads as its own instruction.
namespace opcode {
constexpr std::int32_t word(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

inline constexpr std::int32_t END = 0x00000000;
inline constexpr std::int32_t NOP = 0x00000001;
inline constexpr std::int32_t PRF = 0x10000000;
inline constexpr std::int32_t WVF = 0x20000000;
inline constexpr std::int32_t WVFI = 0x30000000;
inline constexpr std::int32_t WVFS = 0x30000001;
inline constexpr std::int32_t ADDI = 0x40000000;
inline constexpr std::int32_t ADDIU = 0x50000000;
inline constexpr std::int32_t ADDR = 0x60000000;
inline constexpr std::int32_t SUBR = 0x60000001;
inline constexpr std::int32_t ANDR = 0x60000002;
inline constexpr std::int32_t ORR = 0x60000003;
inline constexpr std::int32_t XNORR = 0x60000004;
inline constexpr std::int32_t SSL = 0x60000005;
inline constexpr std::int32_t SSR = 0x60000006;
inline constexpr std::int32_t XORR = 0x60000007;
inline constexpr std::int32_t ANDI = 0x70000000;
inline constexpr std::int32_t ANDIU = word(0x80000000u);
inline constexpr std::int32_t ORI = word(0x90000000u);
inline constexpr std::int32_t ORIU = word(0xa0000000u);
inline constexpr std::int32_t XNORI = word(0xb0000000u);
inline constexpr std::int32_t XNORIU = word(0xc0000000u);
inline constexpr std::int32_t LD = word(0xd0000000u);
inline constexpr std::int32_t WTRIG = word(0xe0000000u);
inline constexpr std::int32_t WPRF = word(0xf0000000u);
inline constexpr std::int32_t WWVFQ = word(0xf0000000u);
inline constexpr std::int32_t WWVF = word(0xf1000000u);
inline constexpr std::int32_t CWVF = word(0xf2000000u);
inline constexpr std::int32_t BRZ = word(0xf3000000u);
inline constexpr std::int32_t BRNZ = word(0xf4000000u);
inline constexpr std::int32_t BRGZ = word(0xf5000000u);
inline constexpr std::int32_t ST = word(0xf6000000u);
inline constexpr std::int32_t TRAP = word(0xf7000000u);
inline constexpr std::int32_t IRPT = word(0xf8000000u);
inline constexpr std::int32_t CWVFR = word(0xf9000000u);
inline constexpr std::int32_t WVFE = word(0xfa000000u);
inline constexpr std::int32_t WVFEI = word(0xfb000000u);
inline constexpr std::int32_t WVFET = word(0xfc000000u);
inline constexpr std::int32_t WTRIGI = word(0xfd000000u);
inline constexpr std::int32_t JMP = word(0xfe000000u);
inline constexpr std::int32_t SYNC = word(0xff000000u);
}  // namespace opcode

// Codes of the opcode field that are not (only) machine words. END and NOP are real
// instructions too; LABEL and MESSAGE never produce a word; NONE marks an entry that carries
// only a program-tree node or that a pass deleted.
namespace pseudo {
inline constexpr std::int32_t NONE = -1;
inline constexpr std::int32_t END = 0;
inline constexpr std::int32_t NOP = 1;
// Defines the label named in the record's `label` at the address of the next instruction.
inline constexpr std::int32_t LABEL = 2;
// Carries a message built-in's text: `label` is "e" or "i" followed by the text.
inline constexpr std::int32_t MESSAGE = 3;
}  // namespace pseudo

// The general register that always reads zero.
inline constexpr std::int32_t R0 = 0;

// The 41 mnemonics and their opcode words, ordered by the mnemonic's bytes. Built before main
// runs and never changed, so any thread may read it.
extern const std::map<std::string, std::uint32_t> mnemonicTable;

// The mnemonic of an opcode word: the first key in byte order whose word equals `word` (so
// 0xf0000000 is always "wprf"); empty for a word that is not in the table (-1, 2, 3, a word
// with operand fields filled in).
const std::string& getMnemonic(std::int32_t word);

// Which register fields a record of this opcode word reads and writes: bit 1 reads srcReg
// (and firstReg where set), bit 2 writes destReg, 7 reads srcReg and reads and writes
// firstReg (the register-register operations). 0 for every word not in the table, for words
// with operand fields filled in and for the pseudo codes 2, 3 and -1.
int getOpcodeClass(std::int32_t word);

// The operand form (0, 1, 3 or 4) that fixes the bit layout of the instruction's operands;
// 0 for every word not in the table.
int getOperandForm(std::int32_t word);

// Sequencer clock cycles the instruction takes: 3 for the conditional branches, 1 for every
// other table word ("nop" and "jmp" included), 0 for "end" and any word not in the table.
int getInstructionCycles(std::int32_t word);

}  // namespace orvane::sequencer
