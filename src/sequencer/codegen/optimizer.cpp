#include "sequencer/codegen/optimizer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "foundation/exceptions.hpp"
#include "foundation/operation_callbacks.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/codegen/optimizer_program.hpp"
#include "sequencer/codegen/optimizer_util.hpp"

namespace orvane::sequencer {

void removeNode(std::shared_ptr<Node> node) {
  if (!node) return;
  const auto parent = node->parent.lock();
  if (node->next) {
    // Only the link that held the node changes: a body or an alternative that goes must not
    // take the chain after its parent with it.
    if (parent) parent->replaceChild(node, node->next);
    node->next.reset();
  } else if (parent) {
    parent->replaceChild(node, nullptr);
  }
  if (node->body) removeNode(node->body);
  for (;;) {
    std::shared_ptr<Node> child;
    for (auto& slot : node->branches) {
      if (slot) {
        child = std::move(slot);
        break;
      }
    }
    if (!child) break;
    removeNode(child);
  }
}

Optimizer::Optimizer(const DeviceConstants& constants, std::uint32_t flags, MessageCallback info,
                     MessageCallback error, std::weak_ptr<CancelCallback> cancelCallback)
    : constants_(constants),
      flags_(flags),
      info_(std::move(info)),
      error_(std::move(error)),
      cancelCallback_(std::move(cancelCallback)) {}

namespace optimizer_detail {

NameTable::NameTable() : buckets_(1024), recent_(kRecent) { intern(std::string_view()); }

NameTable::Key NameTable::keyOf(std::string_view text) {
  Key key;
  if (!text.empty()) std::memcpy(&key.prefix, text.data(), std::min<std::size_t>(text.size(), sizeof key.prefix));
  const std::uint64_t hash = std::hash<std::string_view>{}(text);
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 255));
  key.tag = static_cast<std::uint32_t>(hash >> 40) << 8 | length;
  return key;
}

bool NameTable::matches(const Bucket& held, std::string_view text, const Key& key) const {
  return held.tag == key.tag && held.prefix == key.prefix &&
         (text.size() <= sizeof key.prefix || texts_[held.name - 1] == text);
}

std::size_t NameTable::probe(std::string_view text, const Key& key) const {
  const std::size_t mask = buckets_.size() - 1;
  for (std::size_t b = home(key.tag);; b = (b + 1) & mask) {
    const Bucket& held = buckets_[b];
    if (held.name == 0 || matches(held, text, key)) return b;
  }
}

std::int32_t NameTable::intern(std::string_view text) {
  const Key key = keyOf(text);
  Bucket& seen = recent_[(key.tag >> 8) & (kRecent - 1)];
  if (seen.name != 0 && matches(seen, text, key)) return static_cast<std::int32_t>(seen.name - 1);
  const std::size_t b = probe(text, key);
  if (buckets_[b].name == 0) {
    texts_.push_back(text);
    buckets_[b] = Bucket{key.prefix, key.tag, static_cast<std::uint32_t>(texts_.size())};
    seen = buckets_[b];
    if (2 * texts_.size() > buckets_.size()) grow();
  } else {
    seen = buckets_[b];
  }
  return static_cast<std::int32_t>(seen.name - 1);
}

std::int32_t NameTable::find(std::string_view text) const {
  const Key key = keyOf(text);
  const Bucket& seen = recent_[(key.tag >> 8) & (kRecent - 1)];
  if (seen.name != 0 && matches(seen, text, key)) return static_cast<std::int32_t>(seen.name - 1);
  const Bucket& held = buckets_[probe(text, key)];
  return static_cast<std::int32_t>(held.name) - 1;
}

std::size_t NameTable::home(std::uint32_t tag) const {
  // The tag holds 24 bits of hash: a table of more buckets spreads them over all of its own.
  return (static_cast<std::size_t>(tag >> 8) << spread_) & (buckets_.size() - 1);
}

void NameTable::grow() {
  std::vector<Bucket> old(2 * buckets_.size());
  old.swap(buckets_);
  if (buckets_.size() > (std::size_t{1} << 24)) ++spread_;
  const std::size_t mask = buckets_.size() - 1;
  for (const Bucket& held : old) {
    if (held.name == 0) continue;
    std::size_t b = home(held.tag);
    while (buckets_[b].name != 0) b = (b + 1) & mask;
    buckets_[b] = held;
  }
}

std::int32_t Program::lineOf(std::size_t i) const {
  if (origin.empty()) return (*source)[i].line;
  const std::uint32_t o = origin[i];
  return (o & kCopyOrigin) ? copies[o & ~kCopyOrigin].line : (*source)[o].line;
}

void load(const std::vector<AsmEntry>& list, Program& program) {
  if (list.size() >= kCopyOrigin) throw std::length_error("program list too long to optimise");
  program.source = &list;
  program.slots.clear();
  program.slots.reserve(list.size());
  // The class lookup is a hash lookup; a list uses a few dozen opcodes, remembered here by
  // their top byte and low bits.
  struct Known {
    std::int32_t opcode = pseudo::NONE;
    int cls = 0;
  };
  std::array<Known, 64> known{};
  for (const AsmEntry& entry : list) {
    const Assembler& r = entry.instruction;
    std::uint32_t bits = entry.caseExit ? kCaseExit : 0;
    if (r.opcode == opcode::ADDI && !r.immediates.empty() && r.immediates[0] == 0) {
      bits |= kFirstImmediateZero;
      if (r.immediates.size() == 1) bits |= kOnlyImmediateZero;
    }
    const auto word = static_cast<std::uint32_t>(r.opcode);
    Known& k = known[((word >> 24) ^ word) & 63];
    if (k.opcode != r.opcode) k = Known{r.opcode, getOpcodeClass(r.opcode)};
    bits |= static_cast<std::uint32_t>(k.cls) << kClassShift;
    const std::int32_t name = r.label.empty() ? kEmptyName : program.names.intern(r.label);
    program.slots.push_back(Slot{r.opcode, r.srcReg, r.destReg, r.firstReg, name, bits});
  }
}

namespace {

void apply(const Program& program, const Slot& slot, AsmEntry& entry) {
  Assembler& r = entry.instruction;
  r.opcode = slot.opcode;
  r.srcReg = slot.srcReg;
  r.destReg = slot.destReg;
  r.firstReg = slot.firstReg;
  if (slot.bits & kNameChanged) {
    if (slot.name == kEmptyName) {
      r.label.clear();
    } else {
      r.label = program.givenTexts.at(slot.name);
    }
  }
}

}  // namespace

std::vector<std::size_t> store(const Program& program, std::vector<AsmEntry>& list) {
  std::vector<std::size_t> messages;
  const auto& slots = program.slots;
  if (program.origin.empty()) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      apply(program, slots[i], list[i]);
      if (slots[i].opcode == pseudo::MESSAGE) messages.push_back(i);
    }
    return messages;
  }
  // The copies first: their source entries are moved into the result below.
  std::vector<AsmEntry> made;
  made.reserve(program.copies.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::uint32_t o = program.origin[i];
    if (!(o & kCopyOrigin)) continue;
    const MadeCopy& copy = program.copies[o & ~kCopyOrigin];
    AsmEntry& entry = made.emplace_back(list[copy.source]);
    apply(program, slots[i], entry);
    entry.line = copy.line;
    entry.asmId = copy.asmId;
    entry.node.reset();
  }
  std::vector<AsmEntry> result;
  result.reserve(slots.size());
  std::size_t nextMade = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::uint32_t o = program.origin[i];
    if (o & kCopyOrigin) {
      result.push_back(std::move(made[nextMade++]));
    } else {
      apply(program, slots[i], list[o]);
      result.push_back(std::move(list[o]));
    }
    if (slots[i].opcode == pseudo::MESSAGE) messages.push_back(i);
  }
  list = std::move(result);
  return messages;
}

void CancelPoll::operator()() const {
  if (callback_ && callback_->cancelled()) throw VQInterruptException("Compiler interrupted.");
}

namespace {
constexpr std::int32_t kNoBranch = -1;
}  // namespace

BranchLists::BranchLists(std::size_t names) : head(names, kNoBranch), tail(names, kNoBranch), count(names, 0) {}

void BranchLists::add(std::size_t index, std::int32_t name) {
  const auto b = static_cast<std::int32_t>(at.size());
  at.push_back(index);
  next.push_back(kNoBranch);
  if (tail[name] == kNoBranch) {
    head[name] = b;
  } else {
    next[tail[name]] = b;
  }
  tail[name] = b;
  ++count[name];
}

void removeJumpsAndMergeZeroLoads(Program& program, bool jumps, bool zeroLoads, BranchLists* branches) {
  auto& slots = program.slots;
  const std::size_t n = slots.size();
  for (std::size_t i = 0; i < n; ++i) {
    Slot& e = slots[i];
    if (isBranch(e.opcode)) {
      // A branch to a label that follows it, with only deleted entries and other labels in
      // between, goes unless it ends a switch case.
      if (jumps && !(e.bits & kCaseExit)) {
        for (std::size_t k = i + 1; k < n; ++k) {
          const Slot& next = slots[k];
          if (next.opcode == pseudo::NONE) continue;
          if (next.opcode != pseudo::LABEL) break;
          if (next.name == e.name) {
            e.opcode = pseudo::NONE;
            break;
          }
        }
      }
      if (branches && e.opcode != pseudo::NONE) branches->add(i, e.name);
      continue;
    }
    // Loading zero and then adding an upper half is one upper-half load from R0.
    if (!zeroLoads || i + 1 >= n || e.opcode != opcode::ADDI || (e.bits & kCaseExit) || e.srcReg != R0 ||
        !(e.bits & kOnlyImmediateZero)) {
      continue;
    }
    Slot& f = slots[i + 1];
    if (f.opcode != opcode::ADDIU || f.srcReg != e.destReg || f.destReg != e.destReg) continue;
    e.opcode = pseudo::NONE;
    f.srcReg = R0;
  }
}

BranchLists collectBranches(const Program& program) {
  BranchLists branches(program.names.size());
  for (std::size_t i = 0; i < program.slots.size(); ++i) {
    if (isBranch(program.slots[i].opcode)) branches.add(i, program.slots[i].name);
  }
  return branches;
}

void removeLabels(Program& program, BranchLists& branches) {
  auto& slots = program.slots;
  const std::size_t n = slots.size();
  auto drop = [](Slot& label) {
    label.opcode = pseudo::NONE;
    if (label.name != kEmptyName) {
      label.name = kEmptyName;
      label.bits |= kNameChanged;
    }
  };
  // Whether a label is named depends only on the branches the jump pass left, never on the
  // merges, so dropping the labels nobody names can go along with merging the runs: a dropped
  // label ends a run as a deleted entry does.
  auto unnamed = [&](const Slot& label) { return branches.count[label.name] == 0; };
  for (std::size_t i = 0; i < n; ++i) {
    if (slots[i].opcode != pseudo::LABEL) continue;
    if (unnamed(slots[i])) {
      drop(slots[i]);
      continue;
    }
    const std::int32_t kept = slots[i].name;
    std::size_t k = i + 1;
    for (; k < n && slots[k].opcode == pseudo::LABEL; ++k) {
      if (unnamed(slots[k])) {
        drop(slots[k]);
        break;
      }
      const std::int32_t merged = slots[k].name;
      if (merged != kept && branches.head[merged] != kNoBranch) {
        program.givenTexts.try_emplace(kept, program.names.text(kept));
        for (std::int32_t b = branches.head[merged]; b != kNoBranch; b = branches.next[b]) {
          Slot& branch = slots[branches.at[b]];
          branch.name = kept;
          branch.bits |= kNameChanged;
        }
        if (branches.tail[kept] == kNoBranch) {
          branches.head[kept] = branches.head[merged];
        } else {
          branches.next[branches.tail[kept]] = branches.head[merged];
        }
        branches.tail[kept] = branches.tail[merged];
        branches.head[merged] = branches.tail[merged] = kNoBranch;
      }
      drop(slots[k]);
    }
    i = k - 1;
  }
}

}  // namespace optimizer_detail

using namespace optimizer_detail;

std::vector<AsmEntry> Optimizer::removeDeadCode(std::vector<AsmEntry> list) {
  list_ = std::move(list);
  if (!(flags_ & 4)) return std::move(list_);
  // One walk collects the names branches use and the entries that can start or end an
  // unreachable stretch; only the stretches are visited again. A label any branch names may be
  // reached, whether the branch comes before it or after it (a loop that jumps back into code
  // behind an unconditional jump).
  NameTable named;
  bool emptyNamed = false;
  std::vector<std::size_t> marks;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    const auto& record = list_[i].instruction;
    if (isBranch(record.opcode)) {
      if (record.label.empty()) {
        emptyNamed = true;
      } else {
        named.intern(record.label);
      }
    }
    if (record.opcode == opcode::JMP || (record.opcode == opcode::BRZ && record.srcReg == R0) ||
        record.opcode == pseudo::LABEL) {
      marks.push_back(i);
    }
  }
  auto removeStretch = [this](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      auto& entry = list_[k];
      if (entry.instruction.opcode == pseudo::LABEL) continue;
      entry.instruction.opcode = pseudo::NONE;
      if (entry.node) removeNode(entry.node);
    }
  };
  bool unreachable = false;
  std::size_t from = 0;
  for (const std::size_t i : marks) {
    const auto& record = list_[i].instruction;
    if (!unreachable) {
      if (record.opcode != pseudo::LABEL) {
        unreachable = true;
        from = i + 1;
      }
      continue;
    }
    if (record.opcode == pseudo::LABEL && (record.label.empty() ? emptyNamed : named.find(record.label) > 0)) {
      removeStretch(from, i);
      unreachable = false;
    }
  }
  if (unreachable) removeStretch(from, list_.size());
  return std::move(list_);
}

namespace {

// Runs `pass` on the slots of `list` and writes the result back, also when the pass throws.
template <class Pass>
auto onSlots(std::vector<AsmEntry>& list, Pass pass) {
  Program program;
  load(list, program);
  try {
    if constexpr (std::is_void_v<decltype(pass(program))>) {
      pass(program);
      store(program, list);
    } else {
      auto result = pass(program);
      store(program, list);
      return result;
    }
  } catch (...) {
    store(program, list);
    throw;
  }
}

}  // namespace

std::int32_t Optimizer::registerLimit() const {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(constants_.registerCount, INT32_MAX));
}

void Optimizer::removeJumpsToNextLabel() {
  onSlots(list_, [](Program& p) { removeJumpsAndMergeZeroLoads(p, true, false, nullptr); });
}

void Optimizer::removeLabels() {
  onSlots(list_, [](Program& p) {
    BranchLists branches = collectBranches(p);
    optimizer_detail::removeLabels(p, branches);
  });
}

void Optimizer::mergeZeroLoads() {
  onSlots(list_, [](Program& p) { removeJumpsAndMergeZeroLoads(p, false, true, nullptr); });
}

std::int32_t Optimizer::prepareRegisters() {
  return onSlots(list_, [this](Program& p) {
    return optimizer_detail::prepareRegisters(p, (flags_ & 8) != 0, CancelPoll(cancelCallback_));
  });
}

void Optimizer::allocateRegisters(std::int32_t highest) {
  onSlots(list_, [this, highest](Program& p) {
    optimizer_detail::allocateRegisters(p, highest, registerLimit(), CancelPoll(cancelCallback_));
  });
}

void Optimizer::rematerializeConstants() {
  onSlots(list_, [](Program& p) { optimizer_detail::rematerializeConstants(p); });
}

void Optimizer::emitMessages() {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].instruction.opcode == pseudo::MESSAGE) emitMessage(list_[i]);
  }
}

void Optimizer::emitMessage(AsmEntry& entry) {
  auto& record = entry.instruction;
  record.opcode = pseudo::NONE;
  if (record.label.empty()) return;
  const std::string text = record.label.substr(1);
  if (record.label[0] == 'e') {
    if (error_) error_(text, entry.line);
  } else if (record.label[0] == 'i') {
    if (info_) info_(text, entry.line);
  }
}

std::vector<AsmEntry> Optimizer::optimize(std::vector<AsmEntry> list) {
  list_ = std::move(list);
  Program program;
  load(list_, program);
  std::vector<std::size_t> messages;
  try {
    std::optional<BranchLists> branches;
    if (flags_ & 2) branches.emplace(program.names.size());
    if (flags_ & (1 | 2 | 8)) {
      removeJumpsAndMergeZeroLoads(program, (flags_ & 1) != 0, (flags_ & 8) != 0, branches ? &*branches : nullptr);
    }
    if (branches) optimizer_detail::removeLabels(program, *branches);
    if (flags_ & 16) {
      const CancelPoll poll(cancelCallback_);
      const std::int32_t highest = optimizer_detail::prepareRegisters(program, (flags_ & 8) != 0, poll);
      try {
        optimizer_detail::allocateRegisters(program, highest, registerLimit(), poll);
      } catch (const OptimizeException&) {
        // Allocation changes nothing when it fails, so the slots are the prepared ones.
        optimizer_detail::rematerializeConstants(program);
        optimizer_detail::allocateRegisters(program, highestRegister(program), registerLimit(), poll);
      }
    }
  } catch (...) {
    store(program, list_);
    throw;
  }
  messages = store(program, list_);
  for (const std::size_t i : messages) emitMessage(list_[i]);
  return std::move(list_);
}

}  // namespace orvane::sequencer
