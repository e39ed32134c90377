#include "sequencer/codegen/back_ends.hpp"

#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/codegen/io_addresses.hpp"
#include "sequencer/codegen/records.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

[[noreturn]] void notOnThisCore(const char* name) { throw ResourcesException(formatCompilerMessage(11, name)); }

AsmEntry make(const Assembler& record, std::int32_t line) { return AsmEntry(record, line, false); }

}  // namespace

// --- Ostrand ---

AsmEntry AsmCommandsImplOstrand::WWVFQ(std::int32_t) const { notOnThisCore("WWVFQ"); }

AsmEntry AsmCommandsImplOstrand::WPRF(std::int32_t line) const { return make(records::bare(opcode::WPRF), line); }

AsmEntry AsmCommandsImplOstrand::WVF(std::int32_t a, std::int32_t b, std::int32_t value, std::int32_t line) const {
  return make(records::firstSrcValue(opcode::WVF, a, b, value), line);
}

AsmEntry AsmCommandsImplOstrand::WVFI(std::int32_t a, std::int32_t b, std::int32_t value, std::int32_t line) const {
  // The play-now form takes no second register on this core.
  if (b != R0) throw ResourcesException(formatCompilerMessage(0, "WVFI"));
  return make(records::firstSrcValue(opcode::WVFI, a, R0, value), line);
}

AsmEntry AsmCommandsImplOstrand::WVFS(std::int32_t, std::int32_t, std::int32_t, std::int32_t) const {
  notOnThisCore("WVFS");
}

AsmEntry AsmCommandsImplOstrand::WVFT(std::int32_t, std::int32_t, std::int32_t) const { notOnThisCore("WVFT"); }

AsmEntry AsmCommandsImplOstrand::BRZ(std::int32_t r, const std::string& label, bool flag, std::int32_t line) const {
  return AsmEntry(records::branch(opcode::BRZ, r, label), line, flag);
}

AsmEntry AsmCommandsImplOstrand::SSL(std::int32_t r, std::int32_t line) const {
  return make(records::firstSrc(opcode::SSL, r, r), line);
}

AsmEntry AsmCommandsImplOstrand::SSR(std::int32_t r, std::int32_t line) const {
  return make(records::firstSrc(opcode::SSR, r, r), line);
}

AsmEntry AsmCommandsImplOstrand::LD(std::int32_t r, std::int32_t line) const {
  return make(records::destValue(opcode::LD, r, io::DIO_TRIGGERED_OSTRAND), line);
}

// --- Pelmar ---

AsmEntry AsmCommandsImplPelmar::WWVFQ(std::int32_t line) const { return make(records::bare(opcode::WWVFQ), line); }

AsmEntry AsmCommandsImplPelmar::WPRF(std::int32_t line) const { return AsmEntry(line); }

AsmEntry AsmCommandsImplPelmar::WVF(std::int32_t a, std::int32_t b, std::int32_t value, std::int32_t line) const {
  // Without a second register the play is the single-register form.
  if (b == R0) return make(records::srcValue(opcode::WVFE, a, value), line);
  return make(records::firstSrcValue(opcode::WVF, a, b, value), line);
}

AsmEntry AsmCommandsImplPelmar::WVFI(std::int32_t, std::int32_t, std::int32_t, std::int32_t) const {
  notOnThisCore("WVFI");
}

AsmEntry AsmCommandsImplPelmar::WVFS(std::int32_t select, std::int32_t b, std::int32_t value, std::int32_t line) const {
  Assembler record = records::srcValue(opcode::WVFS, b, value);
  record.leadValues = {select != 0 ? 1 : 0};
  return make(record, line);
}

AsmEntry AsmCommandsImplPelmar::WVFT(std::int32_t a, std::int32_t value, std::int32_t line) const {
  return make(records::srcValue(opcode::WVFET, a, value), line);
}

AsmEntry AsmCommandsImplPelmar::BRZ(std::int32_t r, const std::string& label, bool flag, std::int32_t line) const {
  // A branch on R0 always jumps: this core has a jump of its own.
  if (r == R0) return AsmEntry(records::branch(opcode::JMP, -1, label), line, flag);
  return AsmEntry(records::branch(opcode::BRZ, r, label), line, flag);
}

AsmEntry AsmCommandsImplPelmar::SSL(std::int32_t r, std::int32_t line) const {
  return make(records::firstSrc(opcode::SSL, r, R0), line);
}

AsmEntry AsmCommandsImplPelmar::SSR(std::int32_t r, std::int32_t line) const {
  return make(records::firstSrc(opcode::SSR, r, R0), line);
}

AsmEntry AsmCommandsImplPelmar::LD(std::int32_t r, std::int32_t line) const {
  return make(records::destValue(opcode::LD, r, io::DIO_TRIGGERED_PELMAR), line);
}

std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(std::int32_t deviceCode) {
  switch (deviceCode) {
    case 2:
    case 8:
    case 16:
    case 32:
      return std::make_unique<AsmCommandsImplPelmar>();
    default:
      return std::make_unique<AsmCommandsImplOstrand>();
  }
}

}  // namespace orvane::sequencer
