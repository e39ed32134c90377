#include "sequencer/codegen/optimizer.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "connection/client_connection.hpp"
#include "foundation/exceptions.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/codegen/optimizer_util.hpp"

namespace orvane::sequencer {

void replaceChild(const std::shared_ptr<Node>& parent, std::shared_ptr<Node> old,
                  std::shared_ptr<Node> replacement) {
  if (!parent) return;
  if (parent->next == old) {
    parent->next = replacement;
  } else if (parent->type == NodeType::branch) {
    auto& branches = parent->branches;
    for (auto it = branches.begin(); it != branches.end(); ++it) {
      if (*it != old) continue;
      if (replacement) {
        *it = replacement;
      } else {
        branches.erase(it);
      }
      break;
    }
  } else if (parent->body == old) {
    parent->body = replacement;
  }
  if (replacement) replacement->parent = parent;
}

void removeNode(std::shared_ptr<Node> node) {
  if (!node) return;
  const auto parent = node->parent.lock();
  if (node->next) {
    // Only the link that held the node changes: a body or an alternative that goes must not
    // take the chain after its parent with it.
    if (parent) replaceChild(parent, node, node->next);
    node->next.reset();
  } else if (parent) {
    replaceChild(parent, node, nullptr);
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
  if (!(flags_ & 4)) return list_;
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
  return list_;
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
  // Which branches name each label, so that merging a label renames only its own branches.
  std::unordered_map<std::string, std::vector<std::size_t>> branchesTo;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (isBranch(list_[i].instruction.opcode)) branchesTo[list_[i].instruction.label].push_back(i);
  }
  for (auto& entry : list_) {
    auto& record = entry.instruction;
    if (record.opcode == pseudo::LABEL && !branchesTo.contains(record.label)) {
      record.opcode = pseudo::NONE;
      record.label.clear();
    }
  }
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].instruction.opcode != pseudo::LABEL) continue;
    const std::string kept = list_[i].instruction.label;
    auto& keptBranches = branchesTo[kept];
    std::size_t k = i + 1;
    for (; k < list_.size() && list_[k].instruction.opcode == pseudo::LABEL; ++k) {
      auto& merged = list_[k].instruction;
      if (merged.label != kept) {
        const auto found = branchesTo.find(merged.label);
        if (found != branchesTo.end()) {
          for (const std::size_t b : found->second) list_[b].instruction.label = kept;
          keptBranches.insert(keptBranches.end(), found->second.begin(), found->second.end());
          branchesTo.erase(found);
        }
      }
      merged.opcode = pseudo::NONE;
      merged.label.clear();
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
    } catch (const RegisterAllocationException&) {
      // Allocation changes nothing when it fails, so the list is the prepared one.
      rematerializeConstants();
      allocateRegisters(highestRegister(list_));
    }
  }
  emitMessages();
  return list_;
}

}  // namespace orvane::sequencer
