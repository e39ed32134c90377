// Tree preparation: a load in front of every play, alternatives, streaming split and padding.

#include <algorithm>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/waves/prefetch_planner.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

using namespace planner_tree;

namespace {

bool isPlayOf(const Node& node, const std::shared_ptr<Waveform>& waveform) {
  return node.type == NodeType::play && node.waveform == waveform;
}

// The plays of `waveform` from `start` on: the chain first, branches and loop bodies later,
// nothing after the matching unlock; the end of the chain (an empty entry) ends the search.
class PlaySearch {
 public:
  PlaySearch(const std::shared_ptr<Node>& start, std::shared_ptr<Waveform> waveform)
      : stack_{start}, waveform_(std::move(waveform)) {}

  std::shared_ptr<Node> next() {
    while (!stack_.empty()) {
      const auto node = stack_.back();
      stack_.pop_back();
      if (!node) {
        stack_.clear();
        return nullptr;
      }
      const bool found = isPlayOf(*node, waveform_);
      for (const auto& child : node->branches) stack_.push_back(child);
      if (node->body) stack_.push_back(node->body);
      const bool matchingUnlock = node->type == NodeType::unlock && node->waveform == waveform_;
      if (!matchingUnlock) stack_.push_back(node->next);
      if (found) return node;
    }
    return nullptr;
  }

 private:
  std::vector<std::shared_ptr<Node>> stack_;
  std::shared_ptr<Waveform> waveform_;
};

}  // namespace

void PrefetchPlanner::prepare() {
  insertionPass();
  alternativesPass();
  streamingPass();
}

std::shared_ptr<Node> PrefetchPlanner::ensureLoad(const std::shared_ptr<Node>& play) {
  if (!play->loadNode.expired()) return nullptr;
  if (play->type == NodeType::play && (play->playSettings.noWaveform || !play->waveform)) return nullptr;
  auto load = Node::create(NodeType::load, play->asmId);
  load->waveform = play->waveform;
  load->coreWaveforms = play->coreWaveforms;
  load->setvarRegister = play->setvarRegister;
  addressRegister(*load) = names_.newRegister();
  play->loadNode = load;
  addressRegister(*play) = addressRegister(*load);
  load->servedPlays.push_back(play);
  markUsed(*play, 1);
  return load;
}

void PrefetchPlanner::insertionPass() {
  // The loops whose bodies enclose a node, innermost first, travel with it through the walk:
  // a var assignment repeats at the start of each of them without a walk back up its chain,
  // which on a long unrolled program would make the pass quadratic.
  struct EnclosingLoop {
    std::shared_ptr<Node> loop;
    std::size_t outer;
  };
  constexpr std::size_t kOutermost = static_cast<std::size_t>(-1);
  std::vector<EnclosingLoop> loops;
  std::vector<std::pair<std::shared_ptr<Node>, std::size_t>> stack{{root_, kOutermost}};
  while (!stack.empty()) {
    const auto [node, enclosing] = stack.back();
    stack.pop_back();
    if (!node) continue;
    switch (node->type) {
      case NodeType::load:
        if (node->waveform && node->servedPlays.empty()) markUsed(*node, 1);
        break;
      case NodeType::play:
      case NodeType::table:
        if (auto load = ensureLoad(node)) insertBefore(node, load);
        break;
      case NodeType::branch: {
        auto& alternatives = node->branches;
        const std::size_t before = alternatives.size();
        std::erase(alternatives, nullptr);
        if (alternatives.size() != before) node->emptyBranch = true;
        if (alternatives.empty()) {
          const auto next = node->next;
          unlink(node);
          stack.emplace_back(next, enclosing);
          continue;
        }
        stack.emplace_back(node->next, enclosing);
        for (const auto& child : alternatives) stack.emplace_back(child, enclosing);
        continue;
      }
      case NodeType::loop:
        stack.emplace_back(node->next, enclosing);
        loops.push_back({node, enclosing});
        stack.emplace_back(node->body, loops.size() - 1);
        continue;
      case NodeType::setvar:
        for (auto at = enclosing; at != kOutermost; at = loops[at].outer) {
          auto copy = Node::create(NodeType::setvar, node->asmId);
          copy->setvarRegister = node->setvarRegister;
          insertBefore(loops[at].loop->body, copy);
        }
        break;
      case NodeType::lock: {
        if (config_.directWaveAddressing) break;
        PlaySearch search(node->next, node->waveform);
        std::shared_ptr<Node> first;
        for (auto play = search.next(); play; play = search.next()) {
          const auto current = play->loadNode.lock();
          if (current) unlink(current);
          if (!first) {
            first = ensureLoad(play);
            if (!first) first = current;
            if (first) {
              first->asmId = node->asmId;
              insertBefore(node, first);
            }
          } else if (current) {
            mergeLoads(current, first);
          }
        }
        break;
      }
      case NodeType::dummyplay: markUsed(*node, 1); break;
      case NodeType::plainload: markUsed(*node, 0); break;
      default: break;
    }
    stack.emplace_back(node->next, enclosing);
  }
}

void PrefetchPlanner::alternativesPass() {
  std::vector<std::shared_ptr<Node>> stack{root_};
  while (!stack.empty()) {
    const auto node = stack.back();
    stack.pop_back();
    if (!node) continue;
    const std::int32_t own = node->alternatives;
    if (node->type == NodeType::branch) {
      const auto count = static_cast<std::int32_t>(node->branches.size());
      const std::int32_t u = count + own - 1;
      divisor_ = std::max<std::uint32_t>(divisor_, static_cast<std::uint32_t>(std::max(u, 1)));
      if (node->next) {
        node->next->alternatives = own;
        stack.push_back(node->next);
      }
      for (const auto& child : node->branches) {
        if (child->alternatives < u) {
          child->alternatives = u;
          stack.push_back(child);
        }
      }
      continue;
    }
    if (node->type == NodeType::play || node->type == NodeType::table) {
      if (node->next) node->next->alternatives = own == 0 ? 1 : own;
    } else {
      if (node->next) node->next->alternatives = own;
      if (node->body) node->body->alternatives = own;
      stack.push_back(node->body);
    }
    stack.push_back(node->next);
  }
}

void PrefetchPlanner::streamingPass() {
  forEachNode(root_, [&](const std::shared_ptr<Node>& node) {
    if (node->type != NodeType::play || !node->waveform) return;
    Waveform& w = *node->waveform;
    Signal& s = w.signal;
    if (s.length != 0) {
      const std::uint64_t padded = w.paddedLength(s.length);
      if (padded != s.length && !s.placeholder) {
        s.samples.resize(padded * s.channels, 0.0);
        s.markers.resize(padded * s.channels, 0);
        s.length = padded;
      }
    }
    const std::uint64_t memory = w.getMemorySize();
    const std::uint64_t cacheSize = constants_.cacheSize;
    const std::uint64_t u = divisor_;
    const std::uint64_t share = cacheSize / u;
    const std::uint64_t half = std::max<std::uint64_t>(cacheSize / 2, 1);
    const std::uint64_t playBytes = std::uint64_t{s.channels} * static_cast<std::uint32_t>(node->sizeOverride);
    std::uint64_t segments = 1;
    if (share < memory && node->sizeOverride == 0) segments = u * memory / half + 1;
    if (share < playBytes) segments = playBytes * u / half + 1;
    if (segments <= 1) return;
    node->sizeDivisor = static_cast<std::uint32_t>(segments);
    node->registers[0] = names_.newRegister();
    if (const auto load = node->loadNode.lock()) {
      load->registers[0] = node->registers[0];
      load->sizeDivisor = node->sizeDivisor;
    }
  });
}

}  // namespace orvane::sequencer
