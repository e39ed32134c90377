#include "sequencer/codegen/optimizer.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "foundation/exceptions.hpp"
#include "foundation/operation_callbacks.hpp"
#include "sequencer/codegen/instruction_set.hpp"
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

void Optimizer::pollCancel() const {
  const auto callback = cancelCallback_.lock();
  if (callback && callback->cancelled()) throw VQInterruptException("Compiler interrupted.");
}

std::vector<AsmEntry> Optimizer::removeDeadCode(std::vector<AsmEntry> list) {
  list_ = std::move(list);
  if (!(flags_ & 4)) return std::move(list_);
  // A label any branch names may be reached, whether the branch comes before it or after it
  // (a loop that jumps back into code behind an unconditional jump).
  std::unordered_set<std::string_view> named;
  for (const auto& entry : list_) {
    if (isBranch(entry.instruction.opcode)) named.insert(entry.instruction.label);
  }
  bool unreachable = false;
  for (auto& entry : list_) {
    auto& record = entry.instruction;
    if (!unreachable) {
      unreachable = record.opcode == opcode::JMP || (record.opcode == opcode::BRZ && record.srcReg == R0);
      continue;
    }
    if (record.opcode == pseudo::LABEL) {
      if (named.contains(record.label)) unreachable = false;
      continue;
    }
    record.opcode = pseudo::NONE;
    if (entry.node) removeNode(entry.node);
  }
  return std::move(list_);
}

void Optimizer::removeJumpsToNextLabel() {
  const std::size_t n = list_.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto& record = list_[i].instruction;
    if (!isBranch(record.opcode) || list_[i].caseExit) continue;
    for (std::size_t k = i + 1; k < n; ++k) {
      const auto& next = list_[k].instruction;
      if (next.opcode == pseudo::NONE) continue;
      if (next.opcode != pseudo::LABEL) break;
      if (next.label == record.label) {
        record.opcode = pseudo::NONE;
        break;
      }
    }
  }
}

void Optimizer::removeLabels() {
  const std::size_t n = list_.size();
  // Number the names branches use, and keep each name's branches as a linked list so that a
  // merged label hands its branches to the label it merges into at once. Names are looked up
  // only before any label text changes.
  constexpr std::int32_t kNone = -1;
  std::unordered_map<std::string_view, std::int32_t> ids;
  std::vector<std::size_t> branchAt;
  std::vector<std::int32_t> head;
  std::vector<std::int32_t> tail;
  std::vector<std::int32_t> nextBranch;
  for (std::size_t i = 0; i < n; ++i) {
    if (!isBranch(list_[i].instruction.opcode)) continue;
    const auto [it, added] = ids.try_emplace(list_[i].instruction.label, static_cast<std::int32_t>(head.size()));
    if (added) {
      head.push_back(kNone);
      tail.push_back(kNone);
    }
    const std::int32_t id = it->second;
    const auto b = static_cast<std::int32_t>(branchAt.size());
    branchAt.push_back(i);
    nextBranch.push_back(kNone);
    if (tail[id] == kNone) {
      head[id] = b;
    } else {
      nextBranch[tail[id]] = b;
    }
    tail[id] = b;
  }
  std::vector<std::int32_t> labelId(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    if (list_[i].instruction.opcode != pseudo::LABEL) continue;
    const auto found = ids.find(list_[i].instruction.label);
    if (found != ids.end()) labelId[i] = found->second;
  }
  ids.clear();
  for (std::size_t i = 0; i < n; ++i) {
    auto& record = list_[i].instruction;
    if (record.opcode == pseudo::LABEL && labelId[i] == kNone) {
      record.opcode = pseudo::NONE;
      record.label.clear();
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (list_[i].instruction.opcode != pseudo::LABEL) continue;
    const std::string& kept = list_[i].instruction.label;
    const std::int32_t keptId = labelId[i];
    std::size_t k = i + 1;
    for (; k < n && list_[k].instruction.opcode == pseudo::LABEL; ++k) {
      const std::int32_t merged = labelId[k];
      if (merged != keptId && head[merged] != kNone) {
        for (std::int32_t b = head[merged]; b != kNone; b = nextBranch[b]) list_[branchAt[b]].instruction.label = kept;
        if (tail[keptId] == kNone) {
          head[keptId] = head[merged];
        } else {
          nextBranch[tail[keptId]] = head[merged];
        }
        tail[keptId] = tail[merged];
        head[merged] = tail[merged] = kNone;
      }
      list_[k].instruction.opcode = pseudo::NONE;
      list_[k].instruction.label.clear();
    }
    i = k - 1;
  }
}

void Optimizer::mergeZeroLoads() {
  for (std::size_t i = 0; i + 1 < list_.size(); ++i) {
    auto& e = list_[i];
    auto& f = list_[i + 1].instruction;
    const auto& r = e.instruction;
    if (e.caseExit || r.opcode != opcode::ADDI || r.srcReg != R0 || r.immediates.size() != 1 ||
        r.immediates[0] != 0) {
      continue;
    }
    if (f.opcode != opcode::ADDIU || f.srcReg != r.destReg || f.destReg != r.destReg) continue;
    e.instruction.opcode = pseudo::NONE;
    f.srcReg = R0;
  }
}

void Optimizer::emitMessages() {
  for (auto& entry : list_) {
    auto& record = entry.instruction;
    if (record.opcode != pseudo::MESSAGE) continue;
    record.opcode = pseudo::NONE;
    if (record.label.empty()) continue;
    const std::string text = record.label.substr(1);
    if (record.label[0] == 'e') {
      if (error_) error_(text, entry.line);
    } else if (record.label[0] == 'i') {
      if (info_) info_(text, entry.line);
    }
  }
}

std::vector<AsmEntry> Optimizer::optimize(std::vector<AsmEntry> list) {
  list_ = std::move(list);
  if (flags_ & 1) removeJumpsToNextLabel();
  if (flags_ & 2) removeLabels();
  if (flags_ & 8) mergeZeroLoads();
  if (flags_ & 16) {
    const std::int32_t highest = prepareRegisters();
    try {
      allocateRegisters(highest);
    } catch (const OptimizeException&) {
      // Allocation changes nothing when it fails, so the list is the prepared one.
      rematerializeConstants();
      allocateRegisters(highestRegister(list_));
    }
  }
  emitMessages();
  return std::move(list_);
}

}  // namespace orvane::sequencer
