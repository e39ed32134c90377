// Register preparation, allocation and constant rematerialisation of the optimiser.

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/optimizer.hpp"
#include "sequencer/codegen/optimizer_util.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/front/resources.hpp"

namespace orvane::sequencer {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// For every index, the index of the first backward branch after it (the list's size when
// there is none): a value read on the next pass of a loop is read after any later write.
std::vector<std::size_t> nextBackwardBranch(const std::vector<AsmEntry>& list) {
  std::unordered_map<std::string_view, std::size_t> labelAt;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].instruction.opcode == pseudo::LABEL) labelAt.try_emplace(list[i].instruction.label, i);
  }
  std::vector<std::size_t> next(list.size() + 1, list.size());
  for (std::size_t i = list.size(); i-- > 0;) {
    next[i] = next[i + 1];
    const auto& r = list[i].instruction;
    if (!isBranch(r.opcode)) continue;
    const auto target = labelAt.find(r.label);
    if (target != labelAt.end() && target->second <= i) next[i] = i;
  }
  return next;
}

// The entries of each register, grouped by register in one flat array: those of register r
// are items[offsets[r]] up to items[offsets[r + 1]], ascending.
struct RegisterIndex {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> items;

  std::span<const std::uint32_t> of(std::int32_t r) const {
    return {items.data() + offsets[r], items.data() + offsets[r + 1]};
  }
};

// Indexes, for registers 1..highest, the entries for which `wants`(entry index, register)
// holds; each entry once per register.
template <class Wants>
RegisterIndex indexRegisters(const std::vector<AsmEntry>& list, std::int32_t highest, Wants wants) {
  RegisterIndex index;
  index.offsets.assign(static_cast<std::size_t>(highest) + 2, 0);
  auto each = [&](auto visit) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& r = list[i].instruction;
      const std::int32_t regs[3] = {r.srcReg, r.destReg, r.firstReg};
      for (int k = 0; k < 3; ++k) {
        const std::int32_t reg = regs[k];
        if (reg <= 0 || reg > highest || (k > 0 && reg == regs[0]) || (k > 1 && reg == regs[1])) continue;
        if (wants(i, reg)) visit(i, reg);
      }
    }
  };
  each([&](std::size_t, std::int32_t reg) { ++index.offsets[reg + 1]; });
  for (std::size_t r = 1; r < index.offsets.size(); ++r) index.offsets[r] += index.offsets[r - 1];
  index.items.resize(index.offsets.back());
  std::vector<std::uint32_t> fill(index.offsets.begin(), index.offsets.end() - 1);
  each([&](std::size_t i, std::int32_t reg) { index.items[fill[reg]++] = static_cast<std::uint32_t>(i); });
  return index;
}

}  // namespace

std::int32_t Optimizer::prepareRegisters() {
  const std::int32_t highest = highestRegister(list_);
  const bool removeWrites = (flags_ & 8) != 0;
  RegisterIndex uses;
  std::vector<std::size_t> backward;
  std::vector<std::size_t> lastRead(static_cast<std::size_t>(highest) + 1, 0);
  std::vector<bool> examined(static_cast<std::size_t>(highest) + 1, false);
  if (removeWrites) {
    uses = indexRegisters(list_, highest, [](std::size_t, std::int32_t) { return true; });
    backward = nextBackwardBranch(list_);
    for (std::size_t i = 0; i < list_.size(); ++i) {
      const auto& r = list_[i].instruction;
      if (r.srcReg > 0 && r.srcReg <= highest) lastRead[r.srcReg] = i;
      if (r.firstReg > 0 && r.firstReg <= highest) lastRead[r.firstReg] = i;
    }
  }
  for (std::size_t i = 0; i < list_.size(); ++i) {
    pollCancel();
    auto& record = list_[i].instruction;
    if (!removeWrites || !(getOpcodeClass(record.opcode) & 2)) continue;
    const std::int32_t reg = record.destReg > 0 ? record.destReg : record.firstReg;
    if (reg <= 0 || reg > highest || examined[reg]) continue;
    examined[reg] = true;
    bool read = false;
    bool written = false;
    const auto regUses = uses.of(reg);
    auto it = std::upper_bound(regUses.begin(), regUses.end(), static_cast<std::uint32_t>(i));
    const std::size_t loopEnd = backward[i + 1];
    for (; it != regUses.end() && !(read && written); ++it) {
      if (*it >= loopEnd) break;
      const auto& next = list_[*it].instruction;
      if (next.srcReg == reg) {
        if (isBranch(next.opcode)) {
          read = written = true;
          break;
        }
        read = true;
      }
      if (next.destReg == reg) written = true;
      if (next.firstReg == reg) read = written = true;
    }
    // An undecided scan that reaches a backward branch keeps the write.
    if (!(read && written) && loopEnd < list_.size()) read = written = true;
    if (!read) {
      // A load has side effects (the random generator, counters): it stays even when unread.
      if (record.opcode != opcode::LD) {
        record.opcode = pseudo::NONE;
        record.destReg = -1;
      }
      continue;
    }
    if (written || i + 1 >= list_.size()) continue;
    auto& copy = list_[i + 1].instruction;
    if (copy.opcode == opcode::ADDI && !copy.immediates.empty() && copy.immediates[0] == 0 &&
        copy.srcReg == record.destReg && record.destReg > 0 && lastRead[record.destReg] <= i + 1) {
      record.destReg = copy.destReg;
      copy.opcode = pseudo::NONE;
    }
  }
  return highest;
}

void Optimizer::allocateRegisters(std::int32_t highest) {
  if (highest < 1) return;
  const auto limit = static_cast<std::int32_t>(std::min<std::uint64_t>(constants_.registerCount, INT32_MAX));
  const std::size_t n = list_.size();
  // First and last use of every register, over live entries.
  std::vector<std::size_t> first(static_cast<std::size_t>(highest) + 1, kNone);
  std::vector<std::size_t> last(static_cast<std::size_t>(highest) + 1, kNone);
  // Label names as small numbers: for each label and branch entry the number of the name it
  // defines or names (-1 for a branch to a name no label defines), and for each name the first
  // live entry that names it.
  std::unordered_map<std::string_view, std::int32_t> nameIds;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& r = list_[i].instruction;
    if (r.opcode == pseudo::LABEL) nameIds.try_emplace(r.label, static_cast<std::int32_t>(nameIds.size()));
  }
  auto nameId = [&](const std::string& name) {
    const auto found = nameIds.find(name);
    return found == nameIds.end() ? -1 : found->second;
  };
  std::vector<std::pair<std::size_t, std::int32_t>> labels;
  std::vector<std::pair<std::size_t, std::int32_t>> branches;
  std::vector<std::size_t> firstNamer(nameIds.size(), kNone);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& r = list_[i].instruction;
    if (r.opcode == pseudo::LABEL) labels.emplace_back(i, nameId(r.label));
    if (!isLive(r.opcode)) continue;
    if (!r.label.empty()) {
      const std::int32_t id = nameId(r.label);
      if (id >= 0 && firstNamer[id] == kNone) firstNamer[id] = i;
      if (isBranch(r.opcode)) branches.emplace_back(i, id);
    }
    for (const std::int32_t reg : {r.srcReg, r.destReg, r.firstReg}) {
      if (reg <= 0 || reg > highest) continue;
      if (first[reg] == kNone) first[reg] = i;
      last[reg] = i;
    }
  }
  // A register live across a loop label keeps its number up to the branch that jumps there,
  // and back to a branch that jumps into its range from before. Names are marked with the
  // number of the register being looked at, so nothing is cleared between registers.
  std::vector<std::int32_t> namedInRange(nameIds.size(), 0);
  const auto byIndex = [](const std::pair<std::size_t, std::int32_t>& e, std::size_t i) { return e.first < i; };
  for (std::int32_t reg = 1; reg <= highest; ++reg) {
    if (first[reg] == kNone) continue;
    const std::size_t f = first[reg];
    const std::size_t b = last[reg];
    const auto labelsFrom = std::lower_bound(labels.begin(), labels.end(), f, byIndex);
    if (labelsFrom == labels.end() || labelsFrom->first >= b) continue;
    for (auto it = std::lower_bound(branches.begin(), branches.end(), f, byIndex);
         it != branches.end() && it->first < b; ++it) {
      if (it->second >= 0) namedInRange[it->second] = reg;
    }
    for (auto it = labelsFrom; it != labels.end() && it->first < b; ++it) {
      const std::int32_t id = it->second;
      if (namedInRange[id] == reg || firstNamer[id] == kNone) continue;
      first[reg] = std::min(first[reg], firstNamer[id]);
      last[reg] = std::max(last[reg], firstNamer[id]);
    }
  }
  // First fit in register order: each register moves to the lowest register whose live
  // ranges leave a gap for its whole range; registers that moved leave theirs free.
  std::vector<std::map<std::size_t, std::size_t>> slots(static_cast<std::size_t>(std::max(limit, 1)));
  std::vector<std::int32_t> slotOf(static_cast<std::size_t>(highest) + 1);
  for (std::int32_t reg = 1; reg <= highest; ++reg) {
    slotOf[reg] = reg;
    if (reg < limit && first[reg] != kNone) slots[reg].emplace(first[reg], last[reg]);
  }
  auto fits = [](const std::map<std::size_t, std::size_t>& ranges, std::size_t f, std::size_t b) {
    // Registers numbered in list order mostly come after everything a register holds.
    if (ranges.empty() || ranges.rbegin()->second < f) return true;
    if (ranges.rbegin()->first <= b) return false;  // overlaps the last range
    const auto after = ranges.upper_bound(f);
    if (after != ranges.end() && b >= after->first) return false;
    if (after == ranges.begin()) return true;
    return std::prev(after)->second < f;
  };
  for (std::int32_t y = 2; y <= highest; ++y) {
    if (first[y] == kNone) continue;
    pollCancel();
    const std::int32_t bound = std::min(y, limit);
    for (std::int32_t x = 1; x < bound; ++x) {
      if (!fits(slots[x], first[y], last[y])) continue;
      slots[x].emplace_hint(slots[x].end(), first[y], last[y]);
      if (y < limit) slots[y].clear();
      slotOf[y] = x;
      break;
    }
  }
  for (std::int32_t reg = std::max(limit, 1); reg <= highest; ++reg) {
    if (first[reg] != kNone && slotOf[reg] == reg) {
      throw OptimizeException(getCompilerMessage(168), list_[first[reg]].line);
    }
  }
  for (auto& entry : list_) {
    auto& r = entry.instruction;
    if (!isLive(r.opcode)) continue;
    for (std::int32_t* reg : {&r.srcReg, &r.destReg, &r.firstReg}) {
      if (*reg > 0 && *reg <= highest) *reg = slotOf[*reg];
    }
  }
}

void Optimizer::rematerializeConstants() {
  const std::size_t n = list_.size();
  const std::int32_t highest = highestRegister(list_);
  if (highest < 1) return;
  std::vector<int> cls(n);
  for (std::size_t i = 0; i < n; ++i) cls[i] = isLive(list_[i].instruction.opcode) ? getOpcodeClass(list_[i].instruction.opcode) : 0;
  const RegisterIndex writers = indexRegisters(
      list_, highest, [&](std::size_t i, std::int32_t reg) { return writesRegister(list_[i].instruction, cls[i], reg); });
  const RegisterIndex readers = indexRegisters(
      list_, highest, [&](std::size_t i, std::int32_t reg) { return readsRegister(list_[i].instruction, cls[i], reg); });
  // The two places in front of each entry where a constant's copy may go.
  struct Copies {
    std::optional<AsmEntry> constant;
    std::optional<AsmEntry> upper;
  };
  std::vector<Copies> placed;
  // For each entry, its copies in `placed`, or kNoCopies.
  constexpr std::uint32_t kNoCopies = UINT32_MAX;
  std::vector<std::uint32_t> copiesAt(n, kNoCopies);
  auto copiesOf = [&](std::size_t i) -> Copies* { return copiesAt[i] == kNoCopies ? nullptr : &placed[copiesAt[i]]; };
  auto isDeleted = [](const std::optional<AsmEntry>& e) { return !e || e->instruction.opcode == pseudo::NONE; };
  // Fresh numbers come from the thread's register counter, but never one the list already uses.
  std::int32_t lastFresh = highest;
  auto freshRegister = [&lastFresh] {
    lastFresh = std::max(newRegister(), lastFresh + 1);
    return lastFresh;
  };

  for (std::size_t q = 0; q < n; ++q) {
    const auto& def = list_[q].instruction;
    const bool loaded = def.opcode == opcode::ADDI && def.srcReg == R0;
    const bool zeroLoad = def.opcode == pseudo::NONE && def.srcReg == R0;
    const std::int32_t d = def.destReg;
    if ((!loaded && !zeroLoad) || d <= 0 || d > highest) continue;
    // The upper half that completes the constant: the next entry that is not deleted.
    std::size_t upper = kNone;
    for (std::size_t j = q + 1; j < n; ++j) {
      if (const Copies* c = copiesOf(j); c && !(isDeleted(c->constant) && isDeleted(c->upper))) break;
      const auto& next = list_[j].instruction;
      if (next.opcode == pseudo::NONE) continue;
      if (next.opcode == opcode::ADDIU && next.destReg == d && next.srcReg == (loaded ? d : R0)) upper = j;
      break;
    }
    if (zeroLoad && upper == kNone) continue;
    // Only a register that holds this one constant wherever it is read may be reloaded at a
    // read: no other write anywhere, and no read in front of the definition.
    const auto w = writers.of(d);
    const bool onlyThese = std::all_of(w.begin(), w.end(), [&](std::size_t k) { return k == q || k == upper; });
    const auto reads = readers.of(d);
    if (!onlyThese || (!reads.empty() && reads.front() < q)) continue;

    bool needed = false;
    std::size_t counted = 0;
    std::size_t j = q + 1;
    auto countLive = [&](const AsmEntry& e) {
      if (!isLive(e.instruction.opcode)) return;
      ++counted;
      const int c = getOpcodeClass(e.instruction.opcode);
      if (!writesRegister(e.instruction, c, d) && readsRegister(e.instruction, c, d)) needed = true;
    };
    for (; j < n && counted < 10; ++j) {
      if (const Copies* c = copiesOf(j)) {
        if (c->constant) countLive(*c->constant);
        if (counted < 10 && c->upper) countLive(*c->upper);
        if (counted >= 10) break;
      }
      countLive(list_[j]);
    }
    for (auto it = std::lower_bound(reads.begin(), reads.end(), static_cast<std::uint32_t>(j)); it != reads.end(); ++it) {
      AsmEntry& reader = list_[*it];
      const int c = cls[*it];
      if (!readsRegister(reader.instruction, c, d) || writesRegister(reader.instruction, c, d)) continue;
      const std::int32_t fresh = freshRegister();
      if (copiesAt[*it] == kNoCopies) {
        copiesAt[*it] = static_cast<std::uint32_t>(placed.size());
        placed.emplace_back();
      }
      Copies& copies = placed[copiesAt[*it]];
      copies.constant = list_[q];
      copies.constant->instruction.destReg = fresh;
      copies.constant->line = reader.line;
      copies.constant->asmId = takeAsmId();
      copies.constant->node.reset();
      if (upper != kNone) {
        copies.upper = list_[upper];
        copies.upper->instruction.destReg = fresh;
        copies.upper->instruction.srcReg = loaded ? fresh : R0;
        copies.upper->line = reader.line;
        copies.upper->asmId = takeAsmId();
        copies.upper->node.reset();
      }
      if (reader.instruction.srcReg == d) reader.instruction.srcReg = fresh;
      if (reader.instruction.firstReg == d) reader.instruction.firstReg = fresh;
    }
    if (!needed) {
      list_[q].instruction.opcode = pseudo::NONE;
      if (upper != kNone) list_[upper].instruction.opcode = pseudo::NONE;
    }
  }
  if (placed.empty()) return;
  std::vector<AsmEntry> result;
  result.reserve(n + 2 * placed.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (Copies* c = copiesOf(i)) {
      if (c->constant) result.push_back(std::move(*c->constant));
      if (c->upper) result.push_back(std::move(*c->upper));
    }
    result.push_back(std::move(list_[i]));
  }
  list_ = std::move(result);
}

}  // namespace orvane::sequencer
