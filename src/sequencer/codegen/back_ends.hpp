#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sequencer/front/asm_entry.hpp"

namespace orvane::sequencer {

// What differs between the two sequencer core generations: the waveform-player instructions,
// the unconditional jump, the shifts, the triggered DIO input address and whether play
// configurations carry marker bits. Only AsmCommands calls it. The back ends hold no data;
// each operation builds one entry stamped with `line` and a fresh id, or refuses with
// ResourcesException "NAME is not a valid opcode" for an instruction the core lacks. They do
// not test registers for -1: the builders do that before calling.
class AsmCommandsImpl {
 public:
  virtual ~AsmCommandsImpl() = default;

  // Whether play configurations carry the waveform's marker bits.
  virtual bool usesMarkerBits() const = 0;
  // The word 0xf0000000 read as "wait for the play queue" (Pelmar core).
  virtual AsmEntry WWVFQ(std::int32_t line) const = 0;
  // The word 0xf0000000 read as "wait for the prefetch" (Ostrand core); an entry without
  // instruction on the Pelmar core. No builder calls it: AsmCommands::WPRF emits the word on
  // both cores. Kept so that each core states what the word means to it.
  virtual AsmEntry WPRF(std::int32_t line) const = 0;
  // Play with first register a, second register b (0 when none) and a 20-bit value.
  virtual AsmEntry WVF(std::int32_t a, std::int32_t b, std::int32_t value, std::int32_t line) const = 0;
  // The play-now form of WVF.
  virtual AsmEntry WVFI(std::int32_t a, std::int32_t b, std::int32_t value, std::int32_t line) const = 0;
  // Play with a 1-bit select, a register and a value.
  virtual AsmEntry WVFS(std::int32_t select, std::int32_t b, std::int32_t value, std::int32_t line) const = 0;
  // Play on trigger with a register and a value.
  virtual AsmEntry WVFT(std::int32_t a, std::int32_t value, std::int32_t line) const = 0;
  // Branch to `label` when r is zero; `flag` goes into the entry's caseExit.
  virtual AsmEntry BRZ(std::int32_t r, const std::string& label, bool flag, std::int32_t line) const = 0;
  // Shift r by one place left or right.
  virtual AsmEntry SSL(std::int32_t r, std::int32_t line) const = 0;
  virtual AsmEntry SSR(std::int32_t r, std::int32_t line) const = 0;
  // Load the triggered DIO input into r.
  virtual AsmEntry LD(std::int32_t r, std::int32_t line) const = 0;
};

// The Ostrand core (device codes 1 and 4).
class AsmCommandsImplOstrand final : public AsmCommandsImpl {
 public:
  bool usesMarkerBits() const override { return false; }
  AsmEntry WWVFQ(std::int32_t line) const override;
  AsmEntry WPRF(std::int32_t line) const override;
  AsmEntry WVF(std::int32_t a, std::int32_t b, std::int32_t value, std::int32_t line) const override;
  AsmEntry WVFI(std::int32_t a, std::int32_t b, std::int32_t value, std::int32_t line) const override;
  AsmEntry WVFS(std::int32_t select, std::int32_t b, std::int32_t value, std::int32_t line) const override;
  AsmEntry WVFT(std::int32_t a, std::int32_t value, std::int32_t line) const override;
  AsmEntry BRZ(std::int32_t r, const std::string& label, bool flag, std::int32_t line) const override;
  AsmEntry SSL(std::int32_t r, std::int32_t line) const override;
  AsmEntry SSR(std::int32_t r, std::int32_t line) const override;
  AsmEntry LD(std::int32_t r, std::int32_t line) const override;
};

// The Pelmar core (device codes 2, 8, 16 and 32).
class AsmCommandsImplPelmar final : public AsmCommandsImpl {
 public:
  bool usesMarkerBits() const override { return true; }
  AsmEntry WWVFQ(std::int32_t line) const override;
  AsmEntry WPRF(std::int32_t line) const override;
  AsmEntry WVF(std::int32_t a, std::int32_t b, std::int32_t value, std::int32_t line) const override;
  AsmEntry WVFI(std::int32_t a, std::int32_t b, std::int32_t value, std::int32_t line) const override;
  AsmEntry WVFS(std::int32_t select, std::int32_t b, std::int32_t value, std::int32_t line) const override;
  AsmEntry WVFT(std::int32_t a, std::int32_t value, std::int32_t line) const override;
  AsmEntry BRZ(std::int32_t r, const std::string& label, bool flag, std::int32_t line) const override;
  AsmEntry SSL(std::int32_t r, std::int32_t line) const override;
  AsmEntry SSR(std::int32_t r, std::int32_t line) const override;
  AsmEntry LD(std::int32_t r, std::int32_t line) const override;
};

// The back end of `deviceCode`: Pelmar for 2, 8, 16 and 32, Ostrand for every other code.
std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(std::int32_t deviceCode);

}  // namespace orvane::sequencer
