// The sticky play settings: the configuration in effect before and after every node, the
// global rate and precompensation flags filled into the plays, and the decision whether a play
// needs a configuration instruction.

#include "foundation/exceptions.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/prefetch_planner.hpp"

namespace orvane::sequencer {

namespace {

// The unset configuration: channel mask -1, everything else 0.
PlayConfig unsetConfig() {
  PlayConfig c;
  c.channelMask = -1;
  c.rate = 0;
  return c;
}

// Channel mask and play-now flag are not compared; hold only when b's rate is positive.
bool sameConfig(const PlayConfig& a, const PlayConfig& b) {
  if (a.noWaveform != b.noWaveform || a.precompFlags != b.precompFlags || a.extraBits != b.extraBits ||
      a.markerBits != b.markerBits || a.aux != b.aux || a.playParam != b.playParam || a.rate != b.rate) {
    return false;
  }
  return b.rate > 0 ? a.hold == b.hold : true;
}

// The node's precompensation flags live in its play settings; replacing the settings keeps them.
void setConfigKeepFlags(Node& node, const PlayConfig& config) {
  const std::int32_t flags = node.playSettings.precompFlags;
  node.playSettings = config;
  node.playSettings.precompFlags = flags;
}

}  // namespace

bool PrefetchPlanner::isSilent(const Node& play) const {
  const PlayConfig& c = play.playSettings;
  if (!(c.noWaveform || c.hold) || !constants_.zeroPlayViaWvfs) return false;
  return c.rate == 0 || (c.rate == -1 && play.globalRate < 1);
}

void PrefetchPlanner::propagatePlaySettings(const std::shared_ptr<Node>& start) {
  PlayConfig cfg = start->configAfter;
  std::int32_t rate = start->globalRate;
  std::int32_t precomp = start->playSettings.precompFlags;
  for (auto s = start; s; s = s->next) {
    switch (s->type) {
      case NodeType::play:
      case NodeType::table: {
        s->globalRate = rate;
        if (s->playSettings.rate == -1) s->playSettings.rate = rate;
        s->playSettings.precompFlags = precomp;
        if (s->type == NodeType::play && isSilent(*s)) break;
        cfg = s->playSettings;
        if (s->type != NodeType::play) break;
        if (!firstPlaySeen_) {
          firstPlaySeen_ = true;
          firstPlayConfig_ = cfg;
          firstPlay_ = s;
          allPlaysSameConfig_ = true;
        } else if (!sameConfig(firstPlayConfig_, s->playSettings)) {
          allPlaysSameConfig_ = false;
        }
        break;
      }
      case NodeType::branch: {
        s->globalRate = rate;
        PlayConfig result = cfg;
        std::int32_t resultPrecomp = precomp;
        bool allSame = true;
        bool precompSame = true;
        bool firstAlternative = true;
        for (const auto& c : s->branches) {
          if (!c) continue;
          if (c->type != NodeType::play) setConfigKeepFlags(*c, cfg);
          if (c->type != NodeType::rate) c->globalRate = rate;
          if (c->type != NodeType::setprecomp) c->playSettings.precompFlags = precomp;
          c->configAfter = c->type == NodeType::play && isSilent(*c) ? cfg : c->playSettings;
          propagatePlaySettings(c);
          const auto e = Node::getLast(c);
          if (firstAlternative && !s->emptyBranch) {
            result = e->configAfter;
            resultPrecomp = e->playSettings.precompFlags;
          }
          firstAlternative = false;
          if (!sameConfig(e->configAfter, result) || sameConfig(e->configAfter, unsetConfig())) allSame = false;
          if (e->playSettings.precompFlags != resultPrecomp) precompSame = false;
        }
        cfg = allSame ? result : unsetConfig();
        setConfigKeepFlags(*s, cfg);
        if (!precompSame && !setPrecompBeforeUse(s->next)) {
          throw VQAWGCompilerException(getCompilerMessage(191));
        }
        precomp = resultPrecomp;
        s->playSettings.precompFlags = precomp;
        break;
      }
      case NodeType::loop: {
        s->playSettings = cfg;
        s->configAfter = cfg;
        s->globalRate = rate;
        s->playSettings.precompFlags = precomp;
        if (const auto& b = s->body) {
          if (b->type != NodeType::play) setConfigKeepFlags(*b, cfg);
          if (b->type != NodeType::rate) b->globalRate = rate;
          if (b->type != NodeType::setprecomp) b->playSettings.precompFlags = precomp;
          b->configAfter = b->type == NodeType::play && isSilent(*b) ? cfg : b->playSettings;
          propagatePlaySettings(b);
          const auto last = Node::getLast(b);
          cfg = last->playSettings;
          rate = last->globalRate;
          const std::int32_t after = last->playSettings.precompFlags;
          if (precomp != after) {
            if (!setPrecompBeforeUse(b) || !setPrecompBeforeUse(s->next)) {
              throw VQAWGCompilerException(getCompilerMessage(192));
            }
            precomp = after;
          }
        }
        break;
      }
      case NodeType::rate:
        setConfigKeepFlags(*s, cfg);
        rate = s->globalRate;
        s->playSettings.precompFlags = precomp;
        break;
      case NodeType::setprecomp:
        setConfigKeepFlags(*s, cfg);
        s->globalRate = rate;
        precomp = s->playSettings.precompFlags;
        break;
      default:
        setConfigKeepFlags(*s, cfg);
        s->globalRate = rate;
        s->playSettings.precompFlags = precomp;
        break;
    }
    s->configAfter = cfg;
  }
}

bool PrefetchPlanner::setPrecompBeforeUse(const std::shared_ptr<Node>& start) {
  bool seen = false;
  for (auto x = start; x; x = x->next) {
    if (x->type == NodeType::play || x->type == NodeType::branch || x->type == NodeType::loop) return seen;
    if (x->type == NodeType::setprecomp) seen = true;
  }
  return true;
}

bool PrefetchPlanner::needsConfigChange(const std::shared_ptr<Node>& play) const {
  if (isSilent(*play)) return false;
  const auto differs = [&play](const std::shared_ptr<Node>& x) {
    return !x || !sameConfig(x->configAfter, play->configAfter);
  };
  const auto t = play->parent.lock();
  if (!t) return true;
  // Back to the previous play, noting the loops passed.
  bool loopPassed = false;
  std::shared_ptr<Node> c = t;
  std::shared_ptr<Node> from = play;
  while (c && c->type != NodeType::play) {
    if (c->type == NodeType::loop) {
      if (differs(c)) return true;
      const bool fromBehind = c->body != from;
      if (fromBehind && !differs(c)) {
        if (c->bodyAlwaysRuns) break;
        loopPassed = true;
      }
    }
    from = c;
    c = c->parent.lock();
  }
  if (loopPassed && c && differs(c)) return true;
  if (t->next == play) return differs(t);
  if (t->body == play) {
    if (differs(t)) return true;
    const auto before = t->parent.lock();
    if (before && before->next == t) return differs(before);
    return needsConfigChange(t);
  }
  if (t->type == NodeType::branch) {
    auto x = t;
    for (auto up = x->parent.lock(); up && up->next != x; up = x->parent.lock()) {
      if (up->body == x) return differs(up) || differs(up->parent.lock());
      x = up;
    }
    const auto up = x->parent.lock();
    return up ? differs(up) : false;
  }
  return true;
}

}  // namespace orvane::sequencer
