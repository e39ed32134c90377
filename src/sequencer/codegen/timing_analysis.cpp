#include "sequencer/codegen/timing_analysis.hpp"

#include <bit>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

bool isPlay(std::int32_t word) { return word == opcode::WVF || word == opcode::WVFI || word == opcode::WVFS; }

std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

TimingDelay delayOf(DelayKind kind, std::int64_t min) { return {min, 0, kind, 0}; }

}  // namespace

TimingAnalysis::TimingAnalysis(const DeviceConstants& constants, const std::vector<AsmEntry>& program)
    : program_(program),
      pelmar_(constants.deviceCode != 1 && constants.deviceCode != 4),
      branchBudget_(program.size(), 1000) {
  state_.registers.assign(static_cast<std::size_t>(constants.registerCount) + 1, RegisterState{});
  state_.registers[0] = {0, false};
  cycles_.reserve(program.size());
  plays_.assign(program.size(), 0);
  for (std::size_t i = 0; i < program.size(); ++i) {
    cycles_.push_back(static_cast<std::uint8_t>(getInstructionCycles(program[i].instruction.opcode)));
    if (program[i].instruction.opcode == pseudo::LABEL) labels_.try_emplace(program[i].instruction.label, i);
  }
}

TimingDelay TimingAnalysis::combine(const TimingDelay& acc, const TimingDelay& d) {
  using K = DelayKind;
  const K e = acc.kind;
  const K f = d.kind;
  const std::int64_t sum = acc.min + d.min;
  if (e == f) return {sum, e == K::range ? acc.max + d.max : 0, e, 0};
  if (e == K::exact) return f == K::range ? TimingDelay{sum, acc.min + d.max, K::range, 0} : delayOf(f, sum);
  if (f == K::exact) return e == K::range ? TimingDelay{sum, acc.max + d.min, K::range, 0} : delayOf(e, sum);
  if (e == K::range && f == K::atLeast) return {sum, acc.max + d.min, K::range, 0};
  if (e == K::atLeast && f == K::range) return {sum, acc.min + d.max, K::range, 0};
  if (e == K::approximate && f == K::range) return delayOf(K::approximate, acc.min + (d.min + d.max) / 2);
  if (e == K::range && f == K::approximate) return delayOf(K::approximate, (acc.min + acc.max) / 2 + d.min);
  // Approximate with at least, either way round.
  return delayOf(K::approximate, sum);
}

RegisterState& TimingAnalysis::reg(const Assembler& record, std::int32_t number) {
  // A register the device does not have (absent, or a virtual one left over) cannot be simulated.
  if (number < 0 || static_cast<std::size_t>(number) >= state_.registers.size()) {
    throw TimingAnalysisException(record.toString());
  }
  return state_.registers[static_cast<std::size_t>(number)];
}

std::int64_t TimingAnalysis::playLength(std::int32_t value) const {
  // A "cwvf" without channel bits leaves 0 channels; it counts as one, never as a division by 0.
  const std::int32_t channels = state_.playChannels == 0 ? 1 : state_.playChannels;
  const std::int32_t perChannel = value / (2 * channels);
  const std::uint32_t product =
      static_cast<std::uint32_t>(perChannel) * static_cast<std::uint32_t>(state_.playRateDivider + 1);
  return product >> 3;
}

bool TimingAnalysis::executeArithmetic(const Assembler& r) {
  const std::int32_t imm = r.immediates.empty() ? 0 : r.immediates.front();
  const auto upper = static_cast<std::int32_t>(static_cast<std::uint32_t>(imm) << 12);
  auto immediate = [&](auto op, std::int32_t operand) {
    const RegisterState src = reg(r, r.srcReg);
    reg(r, r.destReg) = {op(src.value, operand), src.undetermined};
  };
  auto pair = [&](auto op) {
    const RegisterState src = reg(r, r.srcReg);
    RegisterState& first = reg(r, r.firstReg);
    first = {op(first.value, src.value), first.undetermined || src.undetermined};
  };
  const auto add = [](std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} + b); };
  const auto sub = [](std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} - b); };
  const auto band = [](std::int32_t a, std::int32_t b) { return a & b; };
  const auto bor = [](std::int32_t a, std::int32_t b) { return a | b; };
  const auto bxor = [](std::int32_t a, std::int32_t b) { return a ^ b; };
  const auto bxnor = [](std::int32_t a, std::int32_t b) { return ~(a ^ b); };
  switch (r.opcode) {
    case opcode::ADDI: immediate(add, imm); return true;
    case opcode::ADDIU: immediate(add, upper); return true;
    case opcode::ANDI: immediate(band, imm); return true;
    case opcode::ANDIU: immediate(band, upper); return true;
    case opcode::ORI: immediate(bor, imm); return true;
    case opcode::ORIU: immediate(bor, upper); return true;
    case opcode::XNORI: immediate(bxnor, imm); return true;
    case opcode::XNORIU: immediate(bxnor, upper); return true;
    case opcode::ADDR: pair(add); return true;
    case opcode::SUBR: pair(sub); return true;
    case opcode::ANDR: pair(band); return true;
    case opcode::ORR: pair(bor); return true;
    case opcode::XNORR: pair(bxnor); return true;
    case opcode::XORR: pair(bxor); return true;
    case opcode::SSL:
    case opcode::SSR: {
      // The Pelmar back end names R0 as the source of a shift and shifts the first register.
      const RegisterState src = pelmar_ ? reg(r, r.firstReg) : reg(r, r.srcReg);
      reg(r, r.srcReg);
      const std::int32_t shifted =
          r.opcode == opcode::SSL ? wrap(static_cast<std::int64_t>(static_cast<std::uint32_t>(src.value) << 1))
                                  : (src.value >> 1);
      reg(r, r.firstReg) = {shifted, src.undetermined};
      return true;
    }
    default: return false;
  }
}

TimingDelay TimingAnalysis::execute(std::size_t i) {
  const Assembler& r = program_[i].instruction;
  const std::int64_t c = cycles_[i];
  if (executeArithmetic(r)) return TimingDelay::exactly(c);
  const std::int32_t imm = r.immediates.empty() ? 0 : r.immediates.front();
  switch (r.opcode) {
    case opcode::LD: reg(r, r.destReg) = {0, true}; break;
    case opcode::ST: {
      const RegisterState src = reg(r, r.srcReg);
      if (imm == 26) {
        state_.waitRemaining = std::int64_t{src.value} + 4;
        state_.waitUndetermined = src.undetermined;
      }
      break;
    }
    case opcode::WTRIG: {
      const RegisterState a = reg(r, r.srcReg);
      const RegisterState b = reg(r, r.firstReg);
      if (a.value == 0x20000000 && b.value == 0x20000000 && !state_.waitUndetermined) {
        std::int64_t w = 0;
        if (state_.waitRemaining > 0) {
          w = state_.waitRemaining;
          state_.waitRemaining = 0;
        }
        return TimingDelay::exactly(c + w);
      }
      return delayOf(DelayKind::atLeast, c);
    }
    case opcode::PRF:
      reg(r, r.firstReg);
      reg(r, r.srcReg);
      state_.prefetchRemaining = imm / 16;
      break;
    case opcode::WPRF:
      return delayOf(DelayKind::approximate, c + std::max<std::int64_t>(state_.prefetchRemaining, 0));
    case opcode::CWVF:
      state_.playChannels = static_cast<std::uint16_t>(std::popcount(static_cast<std::uint32_t>(imm) & 3u));
      state_.playRateDivider = (imm >> 2) & 0xF;
      break;
    case opcode::WVF: {
      reg(r, r.firstReg);
      const std::int64_t w = std::max<std::int64_t>(state_.playRemaining, 0);
      state_.playRemaining = playLength(imm);
      return TimingDelay::exactly(c + w);
    }
    case opcode::WVFI:
      reg(r, r.firstReg);
      state_.playRemaining = playLength(imm);
      break;
    case opcode::WVFS: {
      const RegisterState src = reg(r, r.srcReg);
      if (r.leadValues.empty() || (r.leadValues.front() != 0 && r.leadValues.front() != 1)) {
        throw TimingAnalysisException(r.toString());
      }
      state_.playRemaining = playLength(wrap(std::int64_t{src.value} + imm));
      break;
    }
    case opcode::WWVF: return TimingDelay::exactly(c + std::max<std::int64_t>(state_.playRemaining, 0));
    case opcode::BRZ:
    case opcode::BRNZ:
    case opcode::BRGZ: reg(r, r.srcReg); break;
    default: break;
  }
  return TimingDelay::exactly(c);
}

std::size_t TimingAnalysis::findLabel(const std::string& name) const {
  const auto found = labels_.find(name);
  if (found == labels_.end()) throw TimingAnalysisException(formatCompilerMessage(117, name));
  return found->second;
}

bool TimingAnalysis::inPlayStatement(std::size_t i) {
  if (!plays_[i] && playStatements_.contains(program_[i].statementId)) plays_[i] = 1;
  return plays_[i] != 0;
}

bool TimingAnalysis::forceUndetermined(std::size_t i, const Assembler& record) {
  if (inPlayStatement(i)) return false;
  return record.label.find("true") != std::string::npos ||
         (record.label.find("end") != std::string::npos && record.srcReg != 0);
}

std::size_t TimingAnalysis::next(std::size_t i, const TimingDelay& acc, std::int32_t statement) {
  const Assembler& r = program_[i].instruction;
  if (branchBudget_[i] <= 0) return program_.size();
  const bool branch = r.opcode == opcode::BRZ || r.opcode == opcode::BRNZ || r.opcode == opcode::BRGZ;
  if (branch || r.opcode == opcode::JMP) {
    if (!inPlayStatement(i)) --branchBudget_[i];
  }
  if (r.opcode == opcode::JMP || (r.opcode == opcode::BRZ && r.srcReg == R0)) return findLabel(r.label);
  if (!branch) return i + 1;
  RegisterState& tested = reg(r, r.srcReg);
  tested.undetermined = tested.undetermined || forceUndetermined(i, r);
  if (tested.undetermined) {
    // The taken way waits with the state of this moment; the fall-through way goes first.
    pending_.push_back({state_, i, acc, statement});
    return i + 1;
  }
  bool taken = false;
  if (r.opcode == opcode::BRZ) taken = tested.value == 0;
  if (r.opcode == opcode::BRNZ) taken = tested.value != 0;
  // Greater than zero, as the code shapes of repeat, the comparisons and the prefetch planner
  // rely on: a known 0 falls through.
  if (r.opcode == opcode::BRGZ) taken = tested.value > 0;
  return taken ? findLabel(r.label) : i + 1;
}

void TimingAnalysis::run(TimingRecorder& recorder, std::size_t start, TimingDelay accumulated,
                         std::int32_t statement) {
  if (statement < 0) statement = recorder.statements().empty() ? 0 : recorder.statements().front().id;
  const std::size_t basePending = pending_.size();
  std::size_t i = start;
  TimingDelay acc = accumulated;
  std::int32_t s = statement;
  for (;;) {
    while (i < program_.size()) {
      const AsmEntry& entry = program_[i];
      const std::int32_t t = entry.statementId;
      if (t > 0 && t != s && entry.instruction.opcode != pseudo::NONE) {
        if (!recorder.recordDelay(s, t, acc)) break;
        acc = TimingDelay::exactly(0);
        s = t;
      }
      if (isPlay(entry.instruction.opcode) && !plays_[i]) {
        playStatements_.insert(t);
        plays_[i] = 1;
      }
      const TimingDelay d = execute(i);
      state_.prefetchRemaining -= d.min;
      state_.playRemaining -= d.min;
      state_.waitRemaining -= d.min;
      if (acc.kind == DelayKind::exact && d.kind == DelayKind::exact) {
        acc.min += d.min;  // the common case, without building a new delay
        acc.max = 0;
        acc.merges = 0;
      } else {
        acc = combine(acc, d);
      }
      i = next(i, acc, s);
      if (++steps_ >= stepLimit_) throw TimingAnalysisException("Ops! Sorry, your simulation didn't reach an end");
    }
    if (pending_.size() <= basePending) return;
    PendingWay way = std::move(pending_.back());
    pending_.pop_back();
    state_ = std::move(way.state);
    i = findLabel(program_[way.branch].instruction.label);
    acc = way.accumulated;
    s = way.statement;
  }
}

}  // namespace orvane::sequencer
