// Tree edits, the root, the used lists and the helpers that move and merge loads.

#include <algorithm>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "foundation/exceptions.hpp"
#include "sequencer/waves/cache.hpp"
#include "sequencer/waves/prefetch_planner.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

namespace planner_tree {

void replaceChild(std::shared_ptr<Node> parent, std::shared_ptr<Node> old, std::shared_ptr<Node> replacement) {
  if (!parent) return;
  if (parent->next == old) {
    parent->next = replacement;
  } else if (parent->body == old) {
    parent->body = replacement;
  } else {
    auto& alternatives = parent->branches;
    const auto at = std::find(alternatives.begin(), alternatives.end(), old);
    if (at == alternatives.end()) return;
    if (replacement) {
      *at = replacement;
    } else {
      alternatives.erase(at);
    }
  }
  if (replacement) replacement->parent = parent;
}

void insertBefore(std::shared_ptr<Node> at, std::shared_ptr<Node> node) {
  const auto parent = at->parent.lock();
  node->next = at;
  node->parent = parent;
  replaceChild(parent, at, node);
  at->parent = node;
}

void insertAfter(std::shared_ptr<Node> at, std::shared_ptr<Node> node) {
  node->next = at->next;
  if (node->next) node->next->parent = node;
  at->next = node;
  node->parent = at;
}

void unlink(std::shared_ptr<Node> node) {
  const auto parent = node->parent.lock();
  const auto next = node->next;
  if (parent) {
    if (next) {
      replaceChild(parent, node, next);
    } else if (parent->next == node) {
      parent->next = nullptr;
    } else if (parent->body == node) {
      parent->body = nullptr;
    } else {
      replaceChild(parent, node, nullptr);
    }
  } else if (next) {
    next->parent.reset();
  }
  node->next = nullptr;
  node->parent.reset();
}

}  // namespace planner_tree

using namespace planner_tree;

PrefetchPlanner::PrefetchPlanner(Config config, const DeviceConstants& constants,
                                 std::shared_ptr<AsmCommands> asmCommands, Names names, Warning warning)
    : config_(config),
      constants_(constants),
      asmCommands_(std::move(asmCommands)),
      names_(std::move(names)),
      warning_(std::move(warning)),
      cache_(std::make_shared<Cache>(constants.cacheSize, constants.cacheGranularity, config.directWaveAddressing)),
      usedWaveforms_(config.coreCount),
      usedSets_(config.coreCount) {}

PrefetchPlanner::~PrefetchPlanner() = default;

void PrefetchPlanner::setRoot(AsmEntry& rootEntry, const std::shared_ptr<Node>& tree) {
  root_ = Node::create(NodeType::load, rootEntry.asmId);
  rootEntry.node = root_;
  root_->next = tree;
  root_->budget = static_cast<std::int32_t>(constants_.cacheSize);
  std::vector<std::shared_ptr<Node>> stack{root_};
  while (!stack.empty()) {
    const auto node = stack.back();
    stack.pop_back();
    const auto link = [&](const std::shared_ptr<Node>& child) {
      if (!child) return;
      child->parent = node;
      stack.push_back(child);
    };
    link(node->next);
    for (const auto& child : node->branches) link(child);
    link(node->body);
  }
}

std::int32_t& PrefetchPlanner::addressRegister(Node& node) const {
  return config_.directWaveAddressing ? node.registers[0] : node.registers[1];
}

void PrefetchPlanner::markUsed(Node& node, std::uint8_t flag) {
  const auto add = [this, flag](std::size_t core, const std::shared_ptr<Waveform>& w) {
    w->usage |= flag;
    if (usedSets_[core].insert(w.get()).second) usedWaveforms_[core].push_back(w);
  };
  if (node.coreWaveforms.size() != config_.coreCount) {
    if (node.waveform && config_.coreIndex < usedWaveforms_.size()) add(config_.coreIndex, node.waveform);
    return;
  }
  for (std::size_t core = 0; core < node.coreWaveforms.size(); ++core) {
    if (node.coreWaveforms[core]) add(core, node.coreWaveforms[core]);
  }
}

void PrefetchPlanner::swapWithPredecessor(std::shared_ptr<Node> a, std::shared_ptr<Node> b) {
  if (b->parent.lock() != a) {
    throw VQAWGCompilerException(formatCompilerMessage(158, getCompilerMessage(160)));
  }
  auto at = a;
  while (at && (at->type == NodeType::branch || at->type == NodeType::loop)) at = at->parent.lock();
  if (at && at->asmId > 0) b->asmId = at->asmId;
  // b leaves its place behind a (a's next, body or alternative takes b's next) and goes in
  // front of a.
  replaceChild(a, b, b->next);
  b->next = nullptr;
  insertBefore(a, b);
}

void PrefetchPlanner::mergeLoads(std::shared_ptr<Node> a, std::shared_ptr<Node> b) {
  if (!a || !b || a->type != NodeType::load || b->type != NodeType::load) return;
  const bool bIsCopy = !b->loadNode.expired();
  for (const auto& weakPlay : a->servedPlays) {
    const auto play = weakPlay.lock();
    if (!play || bIsCopy) continue;
    play->loadNode = b;
    addressRegister(*play) = addressRegister(*b);
    const bool listed = std::any_of(b->servedPlays.begin(), b->servedPlays.end(),
                                    [&play](const std::weak_ptr<Node>& p) { return p.lock() == play; });
    if (!listed) b->servedPlays.push_back(play);
  }
  unlink(a);
}

std::shared_ptr<Node> PrefetchPlanner::findFirstLoad(const std::shared_ptr<CacheAllocation>& pointer) const {
  if (!pointer) return nullptr;
  std::vector<std::shared_ptr<Node>> stack{root_};
  while (!stack.empty()) {
    const auto node = stack.back();
    stack.pop_back();
    if (!node) continue;
    if (node->type == NodeType::load && node->waveform && node->waveform == pointer->waveform) return node;
    for (const auto& child : node->branches) stack.push_back(child);
    stack.push_back(node->body);
    stack.push_back(node->next);
  }
  return nullptr;
}

}  // namespace orvane::sequencer
