#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::sequencer {

// One instruction (or pseudo-instruction) of the program list as it travels from the builders
// through the optimiser to the assembler; a plain value, copied freely. A fresh record holds no
// instruction: opcode -1, every register -1, empty lists and texts. The record lives here
// because program-list entries hold it by value; its listing text and the rest of the
// instruction set belong to the code generator library, which defines `toString`.
struct Assembler {
  // The opcode word, a pseudo-instruction code (0 end, 1 nop, 2 label, 3 message), or -1.
  std::int32_t opcode = -1;
  // Value operands that come before the registers (only the select bit of "wvfs").
  std::vector<std::int32_t> leadValues;
  // Source register (branch operand, stored register, second operand of a register pair ...).
  std::int32_t srcReg = -1;
  // Destination register of an immediate operation or a load.
  std::int32_t destReg = -1;
  // First operand (and result) of a register-register operation; first register of a play.
  std::int32_t firstReg = -1;
  // Value operands after the registers: immediates and I/O addresses.
  std::vector<std::int32_t> immediates;
  // A branch target, the name a label defines, or the text of a message pseudo-instruction.
  std::string label;
  // Text the listing appends to the instruction's line; the builders leave it empty.
  std::string comment;

  // The listing line of the record. Defined by the code generator library (orvane_sequencer_codegen).
  std::string toString() const;

  bool operator==(const Assembler&) const = default;
};

// The play configuration of one play or table marker of the program tree; a plain value. The
// record lives here because program-tree nodes hold it by value; the code generator library
// fills it and defines `pack`.
struct PlayConfig {
  // One bit per waveform channel that is played; -1 until a play builder fills it.
  std::int32_t channelMask = -1;
  // The sample-rate setting of the play, -1 when it names none.
  std::int32_t rate = 0;
  // The 14-bit play parameter.
  std::int32_t playParam = 0;
  // Repeats the channel mask in bits 20 and 21 of the word.
  bool aux = false;
  // Two bits per channel describing its markers.
  std::int32_t markerBits = 0;
  // A 2-bit field given by the caller.
  std::int32_t extraBits = 0;
  // The precompensation flags the prefetch planner sets (bits 30 and 31 of the word).
  std::int32_t precompFlags = 0;
  // Play at once ("wvfi" instead of "wvf").
  bool playNow = false;
  // The hold play.
  bool hold = false;
  // The play has no waveform data.
  bool noWaveform = false;

  // The packed 32-bit play configuration word; `fallbackRate` stands in for a negative rate.
  // Defined by the code generator library (orvane_sequencer_codegen).
  std::uint32_t pack(std::int32_t fallbackRate) const;

  bool operator==(const PlayConfig&) const = default;
};

}  // namespace orvane::sequencer
