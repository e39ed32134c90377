#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/front/asm_entry.hpp"
#include "sequencer/front/instruction_records.hpp"
#include "sequencer/front/program_node.hpp"
#include "sequencer/front/value.hpp"

namespace orvane::sequencer {

class AsmCommandsImpl;
class Waveform;

// The one place where the compiler, the built-in functions and the prefetch planner create
// machine instructions and program-tree markers. Each builder returns one program-list entry
// (or a short list, in program order) for the caller to append; it checks register operands,
// splits constants that do not fit one immediate field and leaves what differs between the two
// core generations to the back end chosen from the device code.
//
// What a caller must know: every entry takes `line` and a fresh id from the per-thread entry
// counter; a register of -1 means "no valid register" and makes a builder that tests it throw
// ResourcesException "NAME command without valid register" before it builds anything. One
// object serves one compilation on one thread.
class AsmCommands {
 public:
  // Receives the text of the one warning the builders issue (a clamped immediate).
  using WarningCallback = std::function<void(const std::string&)>;
  // Hands out a register that nothing else uses yet (the compilation's register counter).
  using RegisterSource = std::function<std::int32_t()>;

  // Builders for `deviceCode`: 2, 8, 16 and 32 get the Pelmar back end, any other code the
  // Ostrand back end. `warning` and `newRegister` must be set: the builders call the first for
  // clamped immediates and the second for the scratch register of a split logic immediate whose
  // destination is its source.
  AsmCommands(std::int32_t deviceCode, WarningCallback warning, RegisterSource newRegister);
  ~AsmCommands();
  AsmCommands(const AsmCommands&) = delete;
  AsmCommands& operator=(const AsmCommands&) = delete;

  // The source line stamped into every entry (label and message entries take 0); the compiler
  // sets it before each statement.
  std::int32_t line = 0;

  // --- Generic helpers ---

  // The immediate operation `opcode` (addi, andi, ori or xnori) of dest and src with `value`.
  // A value in [-0x7ffff, 0x7fffe] gives one entry; any other is split into its low 12 bits and
  // its upper 20 bits ("addi" then "addiu" when the upper bits are not 0); andi, ori and xnori
  // then combine the constant with src through their register-register partner. When dest is
  // src the constant goes into a fresh register so that src is read before it is overwritten.
  // Refuses a split for any other opcode with "calling unknown function 'MNEMONIC'".
  std::vector<AsmEntry> immediateOp(std::int32_t opcode, std::int32_t dest, std::int32_t src, std::int32_t value);
  // One instruction `opcode` with destReg dest, srcReg src and the value as it is.
  AsmEntry immediateWord(std::int32_t opcode, std::int32_t dest, std::int32_t src, std::int32_t value);
  // The register-register operation `opcode`: firstReg a (also the result), srcReg b.
  AsmEntry registerOp(std::int32_t opcode, std::int32_t a, std::int32_t b);
  // The value as a signed 32-bit immediate; a number beyond the 32-bit range is clamped to
  // 0x7fffffff or -0x80000000 with warning "value V is out of range for 32 bits". Other
  // conversion failures propagate.
  std::int32_t valueToImmediate(const Value& value);

  // --- Arithmetic and logic ---

  std::vector<AsmEntry> ADDI(std::int32_t dest, std::int32_t src, std::int32_t value);
  std::vector<AsmEntry> ADDIValue(std::int32_t dest, std::int32_t src, const Value& value);
  std::vector<AsmEntry> ANDI(std::int32_t dest, std::int32_t src, std::int32_t value);
  std::vector<AsmEntry> ANDIValue(std::int32_t dest, std::int32_t src, const Value& value);
  std::vector<AsmEntry> ORIValue(std::int32_t dest, std::int32_t src, const Value& value);
  std::vector<AsmEntry> XNORI(std::int32_t dest, std::int32_t src, std::int32_t value);
  AsmEntry ADDR(std::int32_t a, std::int32_t b);
  AsmEntry SUBR(std::int32_t a, std::int32_t b);
  AsmEntry ANDR(std::int32_t a, std::int32_t b);
  AsmEntry ORR(std::int32_t a, std::int32_t b);
  // Shift register r by one place; the back end picks the source register.
  AsmEntry SSL(std::int32_t r);
  AsmEntry SSR(std::int32_t r);
  // "addi" r, R0, 0 and "addi" r, R0, 1; r is not tested.
  AsmEntry setZero(std::int32_t r);
  AsmEntry setOne(std::int32_t r);

  // --- Loads and stores (I/O addresses) ---

  AsmEntry LD(std::int32_t r, std::int32_t address);
  AsmEntry ST(std::int32_t r, std::int32_t address);
  // As LD and ST, named LUSER and SUSER in their refusal.
  AsmEntry LUSER(std::int32_t r, std::int32_t address);
  AsmEntry SUSER(std::int32_t r, std::int32_t address);
  AsmEntry LDIO(std::int32_t r);
  AsmEntry SDIO(std::int32_t r);
  AsmEntry SDI(std::int32_t r);
  AsmEntry LTRIG(std::int32_t r);
  AsmEntry STRIG(std::int32_t r);
  // Load event counter n (address 100 + n); n is not tested.
  AsmEntry LCNT(std::int32_t r, std::int32_t n);
  // Load the triggered DIO input (the address depends on the core).
  AsmEntry LDIOTRIG(std::int32_t r);
  // Store R0 to 64 + n: wait for trigger index n on the Pelmar core.
  AsmEntry STOffset64(std::int32_t n);
  // Store R0 to the multi-core synchronisation address.
  AsmEntry syncStore();
  // A map entry: address `value` into a (via "addi" from R0), stored to the entry address, then
  // register b stored as the entry value.
  std::vector<AsmEntry> SMAP(std::int32_t a, std::int32_t b, std::int32_t value);

  // --- Branches (the flag is kept in the entry's caseExit) ---

  AsmEntry BRZ(std::int32_t r, const std::string& label, bool flag);
  // Unconditional jump: a branch-if-zero on R0 (a "jmp" on the Pelmar core).
  AsmEntry JUMP(const std::string& label, bool flag);
  AsmEntry BRNZ(std::int32_t r, const std::string& label, bool flag);
  AsmEntry BRGZ(std::int32_t r, const std::string& label, bool flag);

  // --- Waveform player and triggers ---

  AsmEntry PRF(std::int32_t a, std::int32_t b, std::int32_t value);
  // The word 0xf0000000 on both cores: "wprf" on the Ostrand core, the same word read as
  // "wwvfq" (wait for the play queue) on the Pelmar core.
  AsmEntry WPRF();
  AsmEntry WWVF();
  // Play configuration word in the 24-bit field (not range-tested here).
  AsmEntry CWVF(std::int32_t value);
  AsmEntry CWVFR(std::int32_t r);
  // Play with first register a, second register b (0 when there is none) and a 20-bit value.
  AsmEntry WVF(std::int32_t a, std::int32_t b, std::int32_t value);
  // The play-now form; only the Ostrand core has it, and only with b = 0.
  AsmEntry WVFI(std::int32_t a, std::int32_t b, std::int32_t value);
  // Play with a 1-bit select (any non-zero select is 1; above 1 is refused), register b (R0 when
  // b is not above 0) and a value; Pelmar core only.
  AsmEntry WVFS(std::int32_t select, std::int32_t b, std::int32_t value);
  // Play on trigger with register a and a 20-bit value; Pelmar core only.
  AsmEntry WVFT(std::int32_t a, std::int32_t value);
  AsmEntry WTRIG(std::int32_t a, std::int32_t b);
  // Wait for trigger value in the 5-bit field (not range-tested here).
  AsmEntry WTRIGI(std::int32_t value);
  AsmEntry TRAP();
  AsmEntry NOP();
  AsmEntry END();

  // --- Program-list markers (line 0) ---

  // Defines label `name` at the next instruction.
  AsmEntry label(const std::string& name);
  // Carries the text of an error (isError) or information message.
  AsmEntry message(const std::string& text, bool isError);

  // --- Synchronisation of Ostrand cores ---

  // The handshake of several Ostrand sequencers over addresses 68 and 69, using scratch
  // registers a and b; `flag` selects the master's side.
  std::vector<AsmEntry> syncHandshake(std::int32_t a, std::int32_t b, bool flag);
  // Store R0 to 68, then to 69: the program's start on device codes 1 and 4.
  std::vector<AsmEntry> syncPrologue();

  // --- Program-tree markers: one entry without instruction carrying a new node ---

  AsmEntry nodeLoad();
  AsmEntry nodeBranch();
  AsmEntry nodeLoop();
  AsmEntry nodeSyncOstrand();
  AsmEntry nodeDummyPlay();
  // setvar node; value in setvarRegister.
  AsmEntry nodeSetVar(std::int32_t value);
  // rate node; rate in globalRate.
  AsmEntry nodeRate(std::int32_t rate);
  // setprecomp node; value in the node's play settings' precompFlags.
  AsmEntry nodeSetPrecomp(std::int32_t value);
  // wtrig node; value in wtrigValue.
  AsmEntry nodeWtrig(std::int32_t value);
  AsmEntry nodeLock(std::shared_ptr<Waveform> waveform);
  AsmEntry nodeUnlock(std::shared_ptr<Waveform> waveform);
  // plainload node with p1 in setvarRegister and p2 in sizeOverride; a waveform (may be empty)
  // is marked for load.
  AsmEntry nodePlainLoad(std::shared_ptr<Waveform> waveform, std::int32_t p1, std::int32_t p2);
  // play node: its play settings from makePlayConfig (a play without waveform is a no-waveform
  // play), p1, p2, p3 in setvarRegister, sizeOverride and lengthRegister. A waveform (may be
  // empty) is marked for load, and, while it has no index, takes the packed play word.
  AsmEntry nodePlay(std::shared_ptr<Waveform> waveform, bool onSecondChannel, bool playNow, bool hold,
                    std::int32_t rate, std::int32_t playParam, bool aux, std::int32_t p1, std::int32_t p2,
                    std::int32_t p3, std::int32_t extraBits);
  // table node: play settings as nodePlay (never no-waveform, never hold), selector in
  // tableIndex.
  AsmEntry nodeTable(std::int32_t selector, std::shared_ptr<Waveform> waveform, bool onSecondChannel, bool playNow,
                     std::int32_t rate, std::int32_t playParam, bool aux, std::int32_t p1, std::int32_t p2);

  // The play configuration of a play of `waveform` (may be null): the channel mask from its
  // channel count (a one-channel wave on the second channel plays on mask 2) and, on the Pelmar
  // core, two marker bits per channel; the rest copied.
  PlayConfig makePlayConfig(const std::shared_ptr<Waveform>& waveform, bool onSecondChannel, bool noWaveform,
                            bool playNow, bool hold, std::int32_t rate, std::int32_t playParam, bool aux,
                            std::int32_t extraBits) const;

 private:
  AsmEntry entry(const Assembler& record, bool flag = false) const;
  AsmEntry nodeEntry(NodeType type) const;

  std::unique_ptr<AsmCommandsImpl> impl_;
  WarningCallback warning_;
  RegisterSource newRegister_;
};

}  // namespace orvane::sequencer
