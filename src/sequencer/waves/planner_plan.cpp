// Planning: fixed allocations, fit checks, preloads, load placement, the synchronisation move
// and the cache simulation.

#include <algorithm>
#include <unordered_map>

#include "foundation/exceptions.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/cache.hpp"
#include "sequencer/waves/prefetch_planner.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

using namespace planner_tree;

namespace {

bool sameLoad(const Node& a, const Node& b) {
  return a.waveform == b.waveform && a.sizeDivisor == b.sizeDivisor && a.setvarRegister == b.setvarRegister;
}

std::uint32_t memorySize(const Node& node) { return node.waveform ? node.waveform->getMemorySize() : 0; }

std::shared_ptr<Node> copyLoad(const Node& h) {
  auto c = Node::create(h.type, h.asmId);
  c->waveform = h.waveform;
  c->coreWaveforms = h.coreWaveforms;
  c->sizeDivisor = h.sizeDivisor;
  c->registers[0] = h.registers[0];
  c->registers[1] = h.registers[1];
  c->setvarRegister = h.setvarRegister;
  c->lengthRegister = h.lengthRegister;
  c->wtrigValue = h.wtrigValue;
  c->servedPlays = h.servedPlays;
  return c;
}

bool isDevice(std::int32_t code, std::initializer_list<std::int32_t> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

void PrefetchPlanner::markFixedWaveforms() {
  const std::uint64_t smallBound = std::uint64_t{constants_.cachePageSize} * constants_.fifoPagesPerWave;
  const std::uint64_t longPlay = std::uint64_t{constants_.longPlayPages} * constants_.cachePageSize;
  bool firstPlay = true;
  forEachNode(root_, [&](const std::shared_ptr<Node>& node) {
    if (node->type != NodeType::play || !node->waveform || node->waveform->fixedAllocation) return;
    Waveform& w = *node->waveform;
    if (w.allocationSize < smallBound || firstPlay) {
      w.fixedAllocation = true;
      firstPlay = false;
      return;
    }
    for (auto back = node->parent.lock(); back; back = back->parent.lock()) {
      if (back->type == NodeType::play) {
        const std::uint64_t bytes =
            std::uint64_t{static_cast<std::uint32_t>(back->sizeOverride)} * constants_.bitsPerSample / 8;
        if (bytes > longPlay) break;
        if (back->waveform && !back->waveform->fixedAllocation) {
          w.fixedAllocation = true;
          break;
        }
        continue;
      }
      if (back->type == NodeType::branch || back->type == NodeType::loop) {
        w.fixedAllocation = true;
        break;
      }
    }
  });
}

void PrefetchPlanner::plan() {
  const bool multiCorePelmar = config_.coreCount > 1 && config_.deviceCode == 2;
  std::uint64_t need = 0;
  for (std::size_t core = 0; core < usedWaveforms_.size(); ++core) {
    if (!multiCorePelmar && core != config_.coreIndex) continue;
    std::uint64_t sum = 0;
    for (const auto& w : usedWaveforms_[core]) sum += w->getMemorySize();
    need = std::max(need, sum);
  }
  const bool fits = need <= constants_.cacheSize;
  if (constants_.cacheIsWaveMemory && !fits) throw VQAWGCompilerException(getCompilerMessage(49));

  std::shared_ptr<Node> anchor = root_;
  if (config_.directWaveAddressing || fits) {
    allFits_ = true;
    allFitsPreload(anchor);
  }
  if (multiCorePelmar) {
    insertAfter(anchor, Node::create(NodeType::sync_pelmar, anchor->asmId));
  } else if (isDevice(config_.deviceCode, {16, 32})) {
    insertAfter(anchor, Node::create(NodeType::awg_ready, anchor->asmId));
  }
  if (!allFits_) {
    if (warning_) warning_(getCompilerMessage(multiCorePelmar ? 47 : 48));
    placeLoads();
  }
  hoistLoadsOverSync();
  root_->configAfter = root_->playSettings;
  propagatePlaySettings(root_);
  simulateCache(root_, cache_);
}

void PrefetchPlanner::allFitsPreload(std::shared_ptr<Node>& anchor) {
  if (config_.coreIndex >= usedWaveforms_.size()) return;
  std::unordered_map<const Waveform*, std::shared_ptr<Node>> preloads;
  for (const auto& w : usedWaveforms_[config_.coreIndex]) {
    if (w->usage == 0) continue;
    auto load = Node::create(NodeType::load, anchor->asmId);
    load->waveform = w;
    if (config_.directWaveAddressing) {
      load->registers[0] = names_.newRegister();
      load->prefetch = w->cached;
    } else {
      load->registers[1] = names_.newRegister();
    }
    insertAfter(anchor, load);
    anchor = load;
    preloads.emplace(w.get(), load);
  }
  if (preloads.empty()) return;
  // Every other load of a preloaded waveform goes; its plays use the preload.
  forEachNode(anchor->next, [&](const std::shared_ptr<Node>& node) {
    if (node->type != NodeType::load || !node->waveform) return;
    const auto preload = preloads.find(node->waveform.get());
    if (preload == preloads.end() || preload->second == node) return;
    const auto& load = preload->second;
    for (const auto& weakPlay : node->servedPlays) {
      const auto play = weakPlay.lock();
      if (!play) continue;
      load->servedPlays.push_back(play);
      play->loadNode = load;
      addressRegister(*play) = addressRegister(*load);
    }
    unlink(node);
  });
}

void PrefetchPlanner::placeLoads() {
  std::vector<std::shared_ptr<Node>> stack{root_};
  while (!stack.empty()) {
    const auto h = stack.back();
    stack.pop_back();
    if (!h) continue;
    if (h->type == NodeType::branch) {
      stack.push_back(h->next);
      for (const auto& child : h->branches) stack.push_back(child);
      continue;
    }
    if (h->type == NodeType::loop) {
      stack.push_back(h->next);
      stack.push_back(h->body);
      continue;
    }
    const auto o = h->parent.lock();
    if (h->type != NodeType::load || !o) {
      stack.push_back(h->next);
      continue;
    }
    // A load that moved changes the tree: the walk starts again from the root.
    stack.push_back(moveLoadUp(h, o) ? root_ : h->next);
  }
}

bool PrefetchPlanner::moveLoadUp(const std::shared_ptr<Node>& h, const std::shared_ptr<Node>& o) {
  if (o->type == NodeType::setvar && o->setvarRegister == h->setvarRegister) {
    const auto above = o->parent.lock();
    if (above && above->type != NodeType::loop) h->asmId = o->asmId;
    return false;
  }
  const std::uint32_t divisor = std::max<std::uint32_t>(h->sizeDivisor, 1);
  const std::int64_t g = memorySize(*h) / divisor;
  if (o->type == NodeType::play) {
    if (sameLoad(*h, *o)) {
      if (h->sizeDivisor > 1) return false;
      o->releaseMode = 0;
      mergeLoads(h, o->loadNode.lock());
      return true;
    }
    const auto above = o->parent.lock();
    if (!above || above->budget < g) return false;
    swapWithPredecessor(o, h);
    h->asmId = o->asmId;
    return true;
  }
  if (o->type == NodeType::load) {
    h->asmId = o->asmId;
    for (auto x = o; o->waveform && x && x->type == NodeType::load && x->waveform; x = x->parent.lock()) {
      if (sameLoad(*x, *h)) {
        mergeLoads(h, x);
        return true;
      }
    }
    return false;
  }
  if (o->budget < g) {
    if (o->type != NodeType::wtrig) return false;
    swapWithPredecessor(o, h);
    return true;
  }
  if (o->type != NodeType::loop) {
    swapWithPredecessor(o, h);
    return true;
  }
  moveLoadAroundLoop(h, o);
  return true;
}

void PrefetchPlanner::moveLoadAroundLoop(const std::shared_ptr<Node>& h, const std::shared_ptr<Node>& o) {
  const bool behindLoop = o->next == h;
  const bool startsBody = o->body == h;
  if (behindLoop) {
    // A load behind the loop goes to the end of its body.
    ++h->loopCopies;
    o->next = h->next;
    if (o->next) o->next->parent = o;
    h->next = nullptr;
    if (const auto last = Node::getLast(o->body)) {
      h->asmId = last->asmId;
      last->next = h;
      h->parent = last;
    } else {
      o->body = h;
      h->parent = o;
    }
    return;
  }
  if (startsBody && h->loopCopies > 0) {
    --h->loopCopies;
    swapWithPredecessor(o, h);
    return;
  }
  // Any other load goes in front of the loop; one that no other load serves leaves a copy at
  // the end of its chain.
  if (h->loadNode.expired()) {
    const auto last = Node::getLast(h);
    auto copy = copyLoad(*h);
    copy->asmId = last->asmId;
    copy->loadNode = h;
    addressRegister(*copy) = addressRegister(*h);
    insertAfter(last, copy);
  }
  swapWithPredecessor(o, h);
}

void PrefetchPlanner::hoistLoadsOverSync() {
  std::vector<std::shared_ptr<Node>> stack{root_};
  while (!stack.empty()) {
    const auto node = stack.back();
    stack.pop_back();
    if (!node) continue;
    if (node->type == NodeType::sync_ostrand) {
      // Only the sync node's own successors move: a load elsewhere is not behind it.
      while (node->next && node->next->type == NodeType::load) swapWithPredecessor(node, node->next);
    }
    stack.push_back(node->next);
    for (const auto& child : node->branches) stack.push_back(child);
    stack.push_back(node->body);
  }
}

void PrefetchPlanner::simulateCache(const std::shared_ptr<Node>& start, const std::shared_ptr<Cache>& cache) {
  for (auto node = start; node;) {
    const auto following = node->next;
    switch (node->type) {
      case NodeType::load: {
        if (!node->waveform) break;
        const auto original = node->loadNode.lock();
        if (original && original->cacheAllocation && original->cacheAllocation->segments > 1) {
          node->cacheAllocation = original->cacheAllocation;
          break;
        }
        if (original && cache->contains(original->cacheAllocation)) {
          cache->markLoaded(original->cacheAllocation);
          mergeLoads(node, findFirstLoad(original->cacheAllocation));
          break;
        }
        const auto first = node->servedPlays.empty() ? nullptr : node->servedPlays.front().lock();
        if (allFits_ || (first && first->sizeOverride == 0)) {
          node->cacheAllocation = cache->allocate(node->waveform, memorySize(*node), divisor_, allFits_);
        } else if (first) {
          const std::uint64_t bytes =
              std::uint64_t{node->waveform->getChannels()} * static_cast<std::uint32_t>(first->sizeOverride) * 2;
          node->cacheAllocation =
              cache->allocate(node->waveform, static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)),
                              divisor_, false);
        }
        break;
      }
      case NodeType::play:
      case NodeType::table: {
        if (const auto load = node->loadNode.lock()) {
          cache->play(load->cacheAllocation, node->releaseMode);
        } else if (!(node->type == NodeType::play && (node->playSettings.noWaveform || !node->waveform))) {
          throw VQAWGCompilerException(formatCompilerMessage(158, "play without load"));
        }
        break;
      }
      case NodeType::branch:
        for (const auto& alternative : node->branches) simulateCache(alternative, cache->clone());
        break;
      case NodeType::loop:
        if (node->body) simulateCache(node->body, cache->clone());
        break;
      case NodeType::lock:
        if (node->waveform) node->waveform->locked = true;
        break;
      case NodeType::unlock:
        if (node->waveform) node->waveform->locked = false;
        break;
      default: break;
    }
    node = following;
  }
}

}  // namespace orvane::sequencer
