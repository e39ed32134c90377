// Register preparation, allocation and constant rematerialisation of the optimiser, on the
// slots of optimizer_program.hpp.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <span>

#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/codegen/optimizer_program.hpp"
#include "sequencer/codegen/optimizer_util.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/front/resources.hpp"

namespace orvane::sequencer::optimizer_detail {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Entry positions in the per-entry and per-register arrays; a list holds fewer than 2^31
// entries (see `load`), and half-size positions keep those arrays in the caches longer.
using Index = std::uint32_t;
constexpr Index kNoIndex = UINT32_MAX;

// Whether the slot reads or writes register `r`.
bool reads(const Slot& s, std::int32_t r) {
  const int cls = classOf(s);
  return (s.srcReg == r && (cls & 1)) || (s.firstReg == r && (cls == 1 || cls == 7));
}
bool writes(const Slot& s, std::int32_t r) {
  const int cls = classOf(s);
  return (s.destReg == r && (cls & 2)) || (s.firstReg == r && cls == 7);
}

// For every index, the index of the first backward branch after it (the list's size when
// there is none): a value read on the next pass of a loop is read after any later write.
std::vector<Index> nextBackwardBranch(const Program& program) {
  const auto& slots = program.slots;
  std::vector<Index> labelAt(program.names.size(), kNoIndex);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].opcode != pseudo::LABEL) continue;
    if (labelAt[slots[i].name] == kNoIndex) labelAt[slots[i].name] = static_cast<Index>(i);
  }
  std::vector<Index> next(slots.size() + 1, static_cast<Index>(slots.size()));
  for (std::size_t i = slots.size(); i-- > 0;) {
    next[i] = next[i + 1];
    if (!isBranch(slots[i].opcode)) continue;
    const Index target = labelAt[slots[i].name];
    if (target != kNoIndex && target <= i) next[i] = static_cast<Index>(i);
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

// Indexes, for registers 1..highest, the entries for which each of `wants`(slot, register)
// holds, one index per predicate; each entry once per register. Two walks over the slots
// make all of them: one counts, one fills; `alsoVisit`(index, slot) sees every slot in the
// second walk.
template <class AlsoVisit, class... Wants>
std::array<RegisterIndex, sizeof...(Wants)> indexRegisters(const std::vector<Slot>& slots, std::int32_t highest,
                                                           AlsoVisit alsoVisit, Wants... wants) {
  constexpr std::size_t kCount = sizeof...(Wants);
  std::array<RegisterIndex, kCount> index;
  for (auto& one : index) one.offsets.assign(static_cast<std::size_t>(highest) + 2, 0);
  auto each = [&](const Slot& s, auto visit) {
    const std::int32_t regs[3] = {s.srcReg, s.destReg, s.firstReg};
    for (int k = 0; k < 3; ++k) {
      const std::int32_t reg = regs[k];
      if (reg <= 0 || reg > highest || (k > 0 && reg == regs[0]) || (k > 1 && reg == regs[1])) continue;
      std::size_t which = 0;
      ((wants(s, reg) ? visit(which++, reg) : void(++which)), ...);
    }
  };
  for (const Slot& s : slots) each(s, [&](std::size_t which, std::int32_t reg) { ++index[which].offsets[reg + 1]; });
  std::array<std::vector<std::uint32_t>, kCount> fill;
  for (std::size_t w = 0; w < kCount; ++w) {
    auto& offsets = index[w].offsets;
    for (std::size_t r = 1; r < offsets.size(); ++r) offsets[r] += offsets[r - 1];
    index[w].items.resize(offsets.back());
    fill[w].assign(offsets.begin(), offsets.end() - 1);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    alsoVisit(i, slots[i]);
    each(slots[i], [&](std::size_t which, std::int32_t reg) {
      index[which].items[fill[which][reg]++] = static_cast<std::uint32_t>(i);
    });
  }
  return index;
}

// The disjoint live ranges a device register holds, ordered by first use. Registers are
// mostly numbered in list order, so a new range mostly comes after all held ones: the last
// range is kept at hand for that case.
class HeldRanges {
 public:
  explicit HeldRanges(std::pmr::memory_resource* nodes) : ranges_(nodes) {}

  bool fits(Index f, Index b) const {
    if (ranges_.empty() || lastEnd_ < f) return true;
    if (lastFirst_ <= b) return false;  // overlaps the last range
    const auto after = ranges_.upper_bound(f);
    if (after != ranges_.end() && b >= after->first) return false;
    if (after == ranges_.begin()) return true;
    return std::prev(after)->second < f;
  }
  void add(Index f, Index b) {
    if (ranges_.empty() || f > lastFirst_) {
      lastFirst_ = f;
      lastEnd_ = b;
    }
    ranges_.emplace_hint(ranges_.end(), f, b);
  }
  void clear() { ranges_.clear(); }

 private:
  std::pmr::map<Index, Index> ranges_;
  Index lastFirst_ = 0;
  Index lastEnd_ = 0;
};

}  // namespace

std::int32_t highestRegister(const Program& program) {
  std::int32_t highest = 0;
  for (const Slot& s : program.slots) {
    if (isLive(s.opcode)) highest = std::max({highest, s.srcReg, s.destReg, s.firstReg});
  }
  return highest;
}

std::int32_t prepareRegisters(Program& program, bool removeWrites, const CancelPoll& poll) {
  auto& slots = program.slots;
  const std::int32_t highest = highestRegister(program);
  RegisterIndex uses;
  std::vector<Index> backward;
  std::vector<Index> lastRead(static_cast<std::size_t>(highest) + 1, 0);
  std::vector<bool> examined(static_cast<std::size_t>(highest) + 1, false);
  if (removeWrites) {
    auto index = indexRegisters(
        slots, highest,
        [&](std::size_t i, const Slot& s) {
          if (s.srcReg > 0 && s.srcReg <= highest) lastRead[s.srcReg] = static_cast<Index>(i);
          if (s.firstReg > 0 && s.firstReg <= highest) lastRead[s.firstReg] = static_cast<Index>(i);
        },
        [](const Slot&, std::int32_t) { return true; });
    uses = std::move(index[0]);
    backward = nextBackwardBranch(program);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    poll();
    Slot& record = slots[i];
    if (!removeWrites || !(classOf(record) & 2)) continue;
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
      const Slot& next = slots[*it];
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
    if (!(read && written) && loopEnd < slots.size()) read = written = true;
    if (!read) {
      // A load has side effects (the random generator, counters): it stays even when unread.
      if (record.opcode != opcode::LD) {
        record.opcode = pseudo::NONE;
        record.destReg = -1;
      }
      continue;
    }
    if (written || i + 1 >= slots.size()) continue;
    Slot& copy = slots[i + 1];
    if (copy.opcode == opcode::ADDI && (copy.bits & kFirstImmediateZero) && copy.srcReg == record.destReg &&
        record.destReg > 0 && lastRead[record.destReg] <= i + 1) {
      record.destReg = copy.destReg;
      copy.opcode = pseudo::NONE;
    }
  }
  return highest;
}

void allocateRegisters(Program& program, std::int32_t highest, std::int32_t limit, const CancelPoll& poll) {
  if (highest < 1) return;
  auto& slots = program.slots;
  const std::size_t n = slots.size();
  // First and last use of every register, over live entries.
  std::vector<Index> first(static_cast<std::size_t>(highest) + 1, kNoIndex);
  std::vector<Index> last(static_cast<std::size_t>(highest) + 1, kNoIndex);
  // Names that a label defines, and for each name the first live entry that names it. A
  // branch to a name no label defines takes no part in the loops below.
  const std::size_t names = program.names.size();
  std::vector<bool> defined(names, false);
  std::vector<std::pair<Index, std::int32_t>> labels;
  std::vector<std::pair<Index, std::int32_t>> branches;
  std::vector<Index> firstNamer(names, kNoIndex);
  for (std::size_t i = 0; i < n; ++i) {
    const Slot& s = slots[i];
    const auto at = static_cast<Index>(i);
    if (s.opcode == pseudo::LABEL) {
      labels.emplace_back(at, s.name);
      defined[s.name] = true;
    }
    if (!isLive(s.opcode)) continue;
    if (s.name != kEmptyName) {
      if (firstNamer[s.name] == kNoIndex) firstNamer[s.name] = at;
      if (isBranch(s.opcode)) branches.emplace_back(at, s.name);
    }
    for (const std::int32_t reg : {s.srcReg, s.destReg, s.firstReg}) {
      if (reg <= 0 || reg > highest) continue;
      if (first[reg] == kNoIndex) first[reg] = at;
      last[reg] = at;
    }
  }
  // A register live across a loop label keeps its number up to the branch that jumps there,
  // and back to a branch that jumps into its range from before. Names are marked with the
  // number of the register being looked at, so nothing is cleared between registers.
  std::vector<std::int32_t> namedInRange(names, 0);
  const auto byIndex = [](const std::pair<Index, std::int32_t>& e, Index i) { return e.first < i; };
  for (std::int32_t reg = 1; reg <= highest; ++reg) {
    if (first[reg] == kNoIndex) continue;
    const Index f = first[reg];
    const Index b = last[reg];
    const auto labelsFrom = std::lower_bound(labels.begin(), labels.end(), f, byIndex);
    if (labelsFrom == labels.end() || labelsFrom->first >= b) continue;
    for (auto it = std::lower_bound(branches.begin(), branches.end(), f, byIndex);
         it != branches.end() && it->first < b; ++it) {
      if (defined[it->second]) namedInRange[it->second] = reg;
    }
    for (auto it = labelsFrom; it != labels.end() && it->first < b; ++it) {
      const std::int32_t id = it->second;
      if (namedInRange[id] == reg || firstNamer[id] == kNoIndex) continue;
      first[reg] = std::min(first[reg], firstNamer[id]);
      last[reg] = std::max(last[reg], firstNamer[id]);
    }
  }
  // First fit in register order: each register moves to the lowest register whose live
  // ranges leave a gap for its whole range; registers that moved leave theirs free. The first
  // register at or above the limit that finds no gap fails the allocation: nothing later
  // changes that, and it is the lowest such register, whose first use the error names.
  std::pmr::monotonic_buffer_resource nodes;
  std::vector<HeldRanges> held;
  held.reserve(static_cast<std::size_t>(std::max(limit, 1)));
  for (std::int32_t x = 0; x < std::max(limit, 1); ++x) held.emplace_back(&nodes);
  std::vector<std::int32_t> slotOf(static_cast<std::size_t>(highest) + 1);
  for (std::int32_t reg = 1; reg <= highest; ++reg) {
    slotOf[reg] = reg;
    if (reg < limit && first[reg] != kNoIndex) held[reg].add(first[reg], last[reg]);
  }
  if (limit <= 1 && first[1] != kNoIndex) throw OptimizeException(getCompilerMessage(168), program.lineOf(first[1]));
  for (std::int32_t y = 2; y <= highest; ++y) {
    if (first[y] == kNoIndex) continue;
    poll();
    const std::int32_t bound = std::min(y, limit);
    for (std::int32_t x = 1; x < bound; ++x) {
      if (!held[x].fits(first[y], last[y])) continue;
      held[x].add(first[y], last[y]);
      if (y < limit) held[y].clear();
      slotOf[y] = x;
      break;
    }
    if (y >= limit && slotOf[y] == y) throw OptimizeException(getCompilerMessage(168), program.lineOf(first[y]));
  }
  for (Slot& s : slots) {
    if (!isLive(s.opcode)) continue;
    for (std::int32_t* reg : {&s.srcReg, &s.destReg, &s.firstReg}) {
      if (*reg > 0 && *reg <= highest) *reg = slotOf[*reg];
    }
  }
}

namespace {

// The copies placed in front of one entry: for each constant it reads, its load and the upper
// half that completes it, constants in the order of their definitions. An entry reads at most
// two registers (srcReg and firstReg), and a register it reads is given a copy once (the read
// then names a fresh register above every definition), so four places suffice.
struct ConstantCopy {
  Slot slot;
  MadeCopy made;
};

struct EntryCopies {
  std::array<ConstantCopy, 4> items;
  std::size_t count = 0;

  ConstantCopy& add(const ConstantCopy& copy) { return items.at(count++) = copy; }
  const ConstantCopy* begin() const { return items.data(); }
  const ConstantCopy* end() const { return items.data() + count; }
  bool anyLive() const {
    return std::any_of(begin(), end(), [](const ConstantCopy& copy) { return copy.slot.opcode != pseudo::NONE; });
  }
};

// The copies of the entries of a list, kept only for the entries that have some.
class CopyPlacement {
 public:
  explicit CopyPlacement(std::size_t entries) : at_(entries, kNoCopies) {}

  const EntryCopies* of(std::size_t entry) const { return at_[entry] == kNoCopies ? nullptr : &placed_[at_[entry]]; }
  // The copies of `entry`, made empty on first use.
  EntryCopies& at(std::size_t entry) {
    if (at_[entry] == kNoCopies) {
      at_[entry] = static_cast<std::uint32_t>(placed_.size());
      placed_.emplace_back();
    }
    return placed_[at_[entry]];
  }
  bool empty() const { return placed_.empty(); }
  std::size_t copyCount() const {
    std::size_t made = 0;
    for (const EntryCopies& c : placed_) made += c.count;
    return made;
  }

 private:
  static constexpr std::uint32_t kNoCopies = UINT32_MAX;
  std::vector<EntryCopies> placed_;
  std::vector<std::uint32_t> at_;
};

// The upper half that completes the constant of the load at `q` into register `d` (`loaded`:
// an ADDI from R0, else a deleted zero load): the next entry that is not deleted, when it is
// that half; kNone when it is another entry or live copies stand in front of it.
std::size_t upperHalfOf(const Program& program, const CopyPlacement& copies, std::size_t q, std::int32_t d,
                        bool loaded) {
  const auto& slots = program.slots;
  for (std::size_t j = q + 1; j < slots.size(); ++j) {
    if (const EntryCopies* c = copies.of(j); c && c->anyLive()) return kNone;
    const Slot& next = slots[j];
    if (next.opcode == pseudo::NONE) continue;
    if (next.opcode == opcode::ADDIU && next.destReg == d && next.srcReg == (loaded ? d : R0)) return j;
    return kNone;
  }
  return kNone;
}

// Puts the copies into the list in front of their entries, each with the origin of its copy.
void spliceCopies(Program& program, const CopyPlacement& copies) {
  auto& slots = program.slots;
  const std::size_t n = slots.size();
  std::vector<Slot> result;
  std::vector<std::uint32_t> origin;
  result.reserve(n + copies.copyCount());
  origin.reserve(n + copies.copyCount());
  for (std::size_t i = 0; i < n; ++i) {
    if (const EntryCopies* c = copies.of(i)) {
      for (const ConstantCopy& copy : *c) {
        origin.push_back(kCopyOrigin | static_cast<std::uint32_t>(program.copies.size()));
        program.copies.push_back(copy.made);
        result.push_back(copy.slot);
      }
    }
    result.push_back(slots[i]);
    origin.push_back(program.origin.empty() ? static_cast<std::uint32_t>(i) : program.origin[i]);
  }
  slots = std::move(result);
  program.origin = std::move(origin);
}

}  // namespace

void rematerializeConstants(Program& program) {
  auto& slots = program.slots;
  const std::size_t n = slots.size();
  const std::int32_t highest = highestRegister(program);
  if (highest < 1) return;
  // Runs once on freshly taken slots: copies are made of source entries.
  const auto [writers, readers] = indexRegisters(
      slots, highest, [](std::size_t, const Slot&) {},
      [](const Slot& s, std::int32_t reg) { return isLive(s.opcode) && writes(s, reg); },
      [](const Slot& s, std::int32_t reg) { return isLive(s.opcode) && reads(s, reg); });
  CopyPlacement copies(n);
  // Fresh numbers come from the thread's register counter, but never one the list already uses.
  std::int32_t lastFresh = highest;
  auto freshRegister = [&lastFresh] {
    lastFresh = std::max(newRegister(), lastFresh + 1);
    return lastFresh;
  };

  for (std::size_t q = 0; q < n; ++q) {
    const Slot& def = slots[q];
    const bool loaded = def.opcode == opcode::ADDI && def.srcReg == R0;
    const bool zeroLoad = def.opcode == pseudo::NONE && def.srcReg == R0;
    const std::int32_t d = def.destReg;
    if ((!loaded && !zeroLoad) || d <= 0 || d > highest) continue;
    const std::size_t upper = upperHalfOf(program, copies, q, d, loaded);
    if (zeroLoad && upper == kNone) continue;
    // Only a register that holds this one constant wherever it is read may be reloaded at a
    // read: no other write anywhere, and no read in front of the definition.
    const auto w = writers.of(d);
    const bool onlyThese = std::all_of(w.begin(), w.end(), [&](std::size_t k) { return k == q || k == upper; });
    const auto readsOfD = readers.of(d);
    if (!onlyThese || (!readsOfD.empty() && readsOfD.front() < q)) continue;

    bool needed = false;
    std::size_t counted = 0;
    std::size_t j = q + 1;
    auto countLive = [&](const Slot& e) {
      if (!isLive(e.opcode)) return;
      ++counted;
      if (!writes(e, d) && reads(e, d)) needed = true;
    };
    for (; j < n && counted < 10; ++j) {
      if (const EntryCopies* c = copies.of(j)) {
        for (auto copy = c->begin(); copy != c->end() && counted < 10; ++copy) countLive(copy->slot);
        if (counted >= 10) break;
      }
      countLive(slots[j]);
    }
    for (auto it = std::lower_bound(readsOfD.begin(), readsOfD.end(), static_cast<std::uint32_t>(j));
         it != readsOfD.end(); ++it) {
      Slot& reader = slots[*it];
      if (!reads(reader, d) || writes(reader, d)) continue;
      const std::int32_t fresh = freshRegister();
      // Behind the copies of constants defined earlier that this entry also reads.
      EntryCopies& placed = copies.at(*it);
      const std::int32_t line = program.lineOf(*it);
      ConstantCopy& constant =
          placed.add(ConstantCopy{slots[q], MadeCopy{static_cast<std::uint32_t>(q), line, takeAsmId()}});
      constant.slot.destReg = fresh;
      if (upper != kNone) {
        ConstantCopy& half =
            placed.add(ConstantCopy{slots[upper], MadeCopy{static_cast<std::uint32_t>(upper), line, takeAsmId()}});
        half.slot.destReg = fresh;
        half.slot.srcReg = loaded ? fresh : R0;
      }
      if (reader.srcReg == d) reader.srcReg = fresh;
      if (reader.firstReg == d) reader.firstReg = fresh;
    }
    if (!needed) {
      slots[q].opcode = pseudo::NONE;
      if (upper != kNone) slots[upper].opcode = pseudo::NONE;
    }
  }
  if (!copies.empty()) spliceCopies(program, copies);
}

}  // namespace orvane::sequencer::optimizer_detail
