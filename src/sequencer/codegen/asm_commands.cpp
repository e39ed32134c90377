#include "sequencer/codegen/asm_commands.hpp"

#include <boost/numeric/conversion/converter_policies.hpp>

#include "sequencer/codegen/back_ends.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/codegen/io_addresses.hpp"
#include "sequencer/codegen/records.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

// Refuses unless `reg` names a register.
void requireRegister(std::int32_t reg, const std::string& name) {
  if (reg == -1) throw ResourcesException(formatCompilerMessage(0, name));
}

// The register-register operation that combines a split constant for each logic immediate.
std::int32_t splitPartner(std::int32_t immediateOpcode) {
  switch (immediateOpcode) {
    case opcode::ANDI: return opcode::ANDR;
    case opcode::ORI: return opcode::ORR;
    case opcode::XNORI: return opcode::XNORR;
    default: return -1;
  }
}

}  // namespace

AsmCommands::AsmCommands(std::int32_t deviceCode, WarningCallback warning, RegisterSource newRegister)
    : impl_(makeAsmCommandsImpl(deviceCode)), warning_(std::move(warning)), newRegister_(std::move(newRegister)) {}

AsmCommands::~AsmCommands() = default;

AsmEntry AsmCommands::entry(const Assembler& record, bool flag) const { return AsmEntry(record, line, flag); }

// --- Generic helpers ---

std::vector<AsmEntry> AsmCommands::immediateOp(std::int32_t op, std::int32_t dest, std::int32_t src, std::int32_t value) {
  const std::string& mnemonic = getMnemonic(op);
  requireRegister(dest, mnemonic);
  requireRegister(src, mnemonic);
  // One field holds [-0x7ffff, 0x7fffe]; the test runs on unsigned numbers so that it cannot
  // overflow.
  if (static_cast<std::uint32_t>(value) + 0x7ffffu <= 0xffffdu) return {immediateWord(op, dest, src, value)};

  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) & 0xfffu);
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) >> 12);
  std::vector<AsmEntry> out;
  if (op == opcode::ADDI) {
    out.push_back(immediateWord(opcode::ADDI, dest, src, low));
    if (high != 0) out.push_back(immediateWord(opcode::ADDIU, dest, dest, high));
    return out;
  }
  const std::int32_t partner = splitPartner(op);
  if (partner == -1) throw ResourcesException(formatCompilerMessage(210, mnemonic));
  // The constant is built in the destination, which must then not be the source: that would
  // be overwritten before it is read.
  const std::int32_t constant = dest == src ? newRegister_() : dest;
  out.push_back(immediateWord(opcode::ADDI, constant, R0, low));
  if (high != 0) out.push_back(immediateWord(opcode::ADDIU, constant, constant, high));
  out.push_back(registerOp(partner, dest, constant == dest ? src : constant));
  return out;
}

AsmEntry AsmCommands::immediateWord(std::int32_t op, std::int32_t dest, std::int32_t src, std::int32_t value) {
  const std::string& mnemonic = getMnemonic(op);
  requireRegister(dest, mnemonic);
  requireRegister(src, mnemonic);
  return entry(records::destSrcValue(op, dest, src, value));
}

AsmEntry AsmCommands::registerOp(std::int32_t op, std::int32_t a, std::int32_t b) {
  const std::string& mnemonic = getMnemonic(op);
  requireRegister(a, mnemonic);
  requireRegister(b, mnemonic);
  return entry(records::firstSrc(op, a, b));
}

std::int32_t AsmCommands::valueToImmediate(const Value& value) {
  std::int32_t clamped;
  try {
    return value.toInt();
  } catch (const boost::numeric::positive_overflow&) {
    clamped = 0x7fffffff;
  } catch (const boost::numeric::negative_overflow&) {
    clamped = static_cast<std::int32_t>(0x80000000u);
  }
  warning_(formatCompilerMessage(5, value.toDouble(), 32));
  return clamped;
}

// --- Arithmetic and logic ---

std::vector<AsmEntry> AsmCommands::ADDI(std::int32_t dest, std::int32_t src, std::int32_t value) {
  return immediateOp(opcode::ADDI, dest, src, value);
}

std::vector<AsmEntry> AsmCommands::ADDIValue(std::int32_t dest, std::int32_t src, const Value& value) {
  return ADDI(dest, src, valueToImmediate(value));
}

std::vector<AsmEntry> AsmCommands::ANDI(std::int32_t dest, std::int32_t src, std::int32_t value) {
  return immediateOp(opcode::ANDI, dest, src, value);
}

std::vector<AsmEntry> AsmCommands::ANDIValue(std::int32_t dest, std::int32_t src, const Value& value) {
  return ANDI(dest, src, valueToImmediate(value));
}

std::vector<AsmEntry> AsmCommands::ORIValue(std::int32_t dest, std::int32_t src, const Value& value) {
  return immediateOp(opcode::ORI, dest, src, valueToImmediate(value));
}

std::vector<AsmEntry> AsmCommands::XNORI(std::int32_t dest, std::int32_t src, std::int32_t value) {
  return immediateOp(opcode::XNORI, dest, src, value);
}

AsmEntry AsmCommands::ADDR(std::int32_t a, std::int32_t b) { return registerOp(opcode::ADDR, a, b); }
AsmEntry AsmCommands::SUBR(std::int32_t a, std::int32_t b) { return registerOp(opcode::SUBR, a, b); }
AsmEntry AsmCommands::ANDR(std::int32_t a, std::int32_t b) { return registerOp(opcode::ANDR, a, b); }
AsmEntry AsmCommands::ORR(std::int32_t a, std::int32_t b) { return registerOp(opcode::ORR, a, b); }

AsmEntry AsmCommands::SSL(std::int32_t r) {
  requireRegister(r, "SSL");
  return impl_->SSL(r, line);
}

AsmEntry AsmCommands::SSR(std::int32_t r) {
  requireRegister(r, "SSR");
  return impl_->SSR(r, line);
}

AsmEntry AsmCommands::setZero(std::int32_t r) { return entry(records::destSrcValue(opcode::ADDI, r, R0, 0)); }
AsmEntry AsmCommands::setOne(std::int32_t r) { return entry(records::destSrcValue(opcode::ADDI, r, R0, 1)); }

// --- Loads and stores ---

AsmEntry AsmCommands::LD(std::int32_t r, std::int32_t address) {
  requireRegister(r, "LD");
  return entry(records::destValue(opcode::LD, r, address));
}

AsmEntry AsmCommands::ST(std::int32_t r, std::int32_t address) {
  requireRegister(r, "ST");
  return entry(records::srcValue(opcode::ST, r, address));
}

AsmEntry AsmCommands::LUSER(std::int32_t r, std::int32_t address) {
  requireRegister(r, "LUSER");
  return LD(r, address);
}

AsmEntry AsmCommands::SUSER(std::int32_t r, std::int32_t address) {
  requireRegister(r, "SUSER");
  return ST(r, address);
}

AsmEntry AsmCommands::LDIO(std::int32_t r) {
  requireRegister(r, "LDIO");
  return LD(r, io::DIO);
}

AsmEntry AsmCommands::SDIO(std::int32_t r) {
  requireRegister(r, "SDIO");
  return ST(r, io::DIO);
}

AsmEntry AsmCommands::SDI(std::int32_t r) {
  requireRegister(r, "SDI");
  return ST(r, io::ID);
}

AsmEntry AsmCommands::LTRIG(std::int32_t r) {
  requireRegister(r, "LTRIG");
  return LD(r, io::TRIGGER);
}

AsmEntry AsmCommands::STRIG(std::int32_t r) {
  requireRegister(r, "STRIG");
  return ST(r, io::TRIGGER);
}

AsmEntry AsmCommands::LCNT(std::int32_t r, std::int32_t n) {
  requireRegister(r, "LCNT");
  return LD(r, io::COUNTER_BASE + n);
}

AsmEntry AsmCommands::LDIOTRIG(std::int32_t r) {
  requireRegister(r, "LDIOTRIG");
  return impl_->LD(r, line);
}

AsmEntry AsmCommands::STOffset64(std::int32_t n) {
  return entry(records::srcValue(opcode::ST, R0, io::TRIGGER_INDEX_WAIT_BASE + n));
}

AsmEntry AsmCommands::syncStore() { return ST(R0, io::PELMAR_SYNC); }

std::vector<AsmEntry> AsmCommands::SMAP(std::int32_t a, std::int32_t b, std::int32_t value) {
  requireRegister(a, "SMAP");
  requireRegister(b, "SMAP");
  std::vector<AsmEntry> out = immediateOp(opcode::ADDI, a, R0, value);
  out.push_back(ST(a, io::MAP_ENTRY_ADDRESS));
  out.push_back(ST(b, io::MAP_ENTRY_VALUE));
  return out;
}

// --- Branches ---

AsmEntry AsmCommands::BRZ(std::int32_t r, const std::string& target, bool flag) {
  requireRegister(r, "BRZ");
  return impl_->BRZ(r, target, flag, line);
}

AsmEntry AsmCommands::JUMP(const std::string& target, bool flag) { return impl_->BRZ(R0, target, flag, line); }

AsmEntry AsmCommands::BRNZ(std::int32_t r, const std::string& target, bool flag) {
  requireRegister(r, "BRNZ");
  return entry(records::branch(opcode::BRNZ, r, target), flag);
}

AsmEntry AsmCommands::BRGZ(std::int32_t r, const std::string& target, bool flag) {
  requireRegister(r, "BRGZ");
  return entry(records::branch(opcode::BRGZ, r, target), flag);
}

// --- Waveform player and triggers ---

AsmEntry AsmCommands::PRF(std::int32_t a, std::int32_t b, std::int32_t value) {
  requireRegister(a, "PRF");
  requireRegister(b, "PRF");
  return entry(records::firstSrcValue(opcode::PRF, a, b, value));
}

AsmEntry AsmCommands::WPRF() { return entry(records::bare(opcode::WPRF)); }
AsmEntry AsmCommands::WWVF() { return entry(records::bare(opcode::WWVF)); }
AsmEntry AsmCommands::CWVF(std::int32_t value) { return entry(records::value(opcode::CWVF, value)); }

AsmEntry AsmCommands::CWVFR(std::int32_t r) {
  Assembler record = records::bare(opcode::CWVFR);
  record.srcReg = r;
  return entry(record);
}

AsmEntry AsmCommands::WVF(std::int32_t a, std::int32_t b, std::int32_t value) {
  requireRegister(a, "WVF");
  return impl_->WVF(a, b, value, line);
}

AsmEntry AsmCommands::WVFI(std::int32_t a, std::int32_t b, std::int32_t value) {
  requireRegister(a, "WVFI");
  return impl_->WVFI(a, b, value, line);
}

AsmEntry AsmCommands::WVFS(std::int32_t select, std::int32_t b, std::int32_t value) {
  if (select > 1) throw ResourcesException(formatCompilerMessage(5, select, 1));
  return impl_->WVFS(select, b > 0 ? b : R0, value, line);
}

AsmEntry AsmCommands::WVFT(std::int32_t a, std::int32_t value) { return impl_->WVFT(a, value, line); }

AsmEntry AsmCommands::WTRIG(std::int32_t a, std::int32_t b) {
  requireRegister(a, "WTRIG");
  requireRegister(b, "WTRIG");
  return entry(records::firstSrc(opcode::WTRIG, a, b));
}

AsmEntry AsmCommands::WTRIGI(std::int32_t value) { return entry(records::value(opcode::WTRIGI, value)); }
AsmEntry AsmCommands::TRAP() { return entry(records::bare(opcode::TRAP)); }
AsmEntry AsmCommands::NOP() { return entry(records::bare(pseudo::NOP)); }
AsmEntry AsmCommands::END() { return entry(records::bare(pseudo::END)); }

// --- Program-list markers ---

AsmEntry AsmCommands::label(const std::string& name) {
  Assembler record = records::bare(pseudo::LABEL);
  record.label = name;
  return AsmEntry(record, 0, false);
}

AsmEntry AsmCommands::message(const std::string& text, bool isError) {
  Assembler record = records::bare(pseudo::MESSAGE);
  record.label = (isError ? "e" : "i") + text;
  return AsmEntry(record, 0, false);
}

// --- Synchronisation of Ostrand cores ---

std::vector<AsmEntry> AsmCommands::syncHandshake(std::int32_t a, std::int32_t b, bool flag) {
  std::vector<AsmEntry> out;
  const auto append = [&out](std::vector<AsmEntry> entries) {
    out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  };
  // b holds the trigger mask that both sides finally wait on; a the strobe and the other mask.
  append(ADDI(b, R0, 0x400000));
  if (flag) {
    append(ADDI(a, R0, 1));
    out.push_back(ST(a, io::OSTRAND_SYNC_MASTER));
    append(ADDI(a, R0, 0x800000));
    out.push_back(WTRIG(a, a));
    out.push_back(ST(R0, io::OSTRAND_SYNC_MASTER));
    out.push_back(WTRIG(b, b));
    out.push_back(ST(R0, io::OSTRAND_SYNC_MASTER));
  } else {
    append(ADDI(a, R0, 0x800000));
    out.push_back(WTRIG(a, a));
    append(ADDI(a, R0, 1));
    out.push_back(ST(a, io::OSTRAND_SYNC_SLAVE));
    out.push_back(WTRIG(b, b));
    out.push_back(ST(R0, io::OSTRAND_SYNC_SLAVE));
  }
  return out;
}

std::vector<AsmEntry> AsmCommands::syncPrologue() {
  std::vector<AsmEntry> out;
  out.push_back(ST(R0, io::OSTRAND_SYNC_MASTER));
  out.push_back(ST(R0, io::OSTRAND_SYNC_SLAVE));
  return out;
}

}  // namespace orvane::sequencer
