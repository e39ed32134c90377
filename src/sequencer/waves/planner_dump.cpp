// The tree dump: one line per node, numbers in hexadecimal.

#include <ostream>

#include "sequencer/waves/cache.hpp"
#include "sequencer/waves/prefetch_planner.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

namespace {

// What a node contributes to the bytes held in the cache: a load adds, a releasing play frees.
std::int64_t nodeBytes(const Node& node) {
  const std::uint64_t divisor = node.sizeDivisor == 0 ? 1 : node.sizeDivisor;
  const std::uint64_t bytes = node.sizeOverride != 0
                                  ? std::uint64_t{node.waveform->getChannels()} *
                                        static_cast<std::uint32_t>(node.sizeOverride)
                                  : node.waveform->getMemorySize();
  return static_cast<std::int64_t>(bytes / divisor);
}

}  // namespace

std::uint64_t PrefetchPlanner::memoryBalance(const std::shared_ptr<Node>& start) const {
  std::int64_t balance = 0;
  std::vector<std::shared_ptr<Node>> stack{start};
  while (!stack.empty()) {
    const auto node = stack.back();
    stack.pop_back();
    if (!node) continue;
    if (node->waveform && node->type == NodeType::load) balance += nodeBytes(*node);
    if (node->waveform && node->type == NodeType::play && node->releaseMode != 0) balance -= nodeBytes(*node);
    stack.push_back(node->next);
    stack.push_back(node->body);
    for (const auto& child : node->branches) stack.push_back(child);
  }
  return static_cast<std::uint64_t>(balance);
}

void PrefetchPlanner::dump(std::ostream& out, const std::shared_ptr<Node>& start, int indent) {
  out << std::hex;
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (auto node = start ? start : root_; node; node = node->next) {
    out << "[";
    out.width(8);
    out << static_cast<std::uint32_t>(node->playSettings.playParam) << "]" << pad;
    const std::string name = node->waveform ? node->waveform->name : std::string();
    const std::int32_t reg = config_.directWaveAddressing ? node->registers[0] : node->registers[1];
    switch (node->type) {
      case NodeType::load:
        if (!node->waveform) {
          out << "load asmID " << node->asmId;
          break;
        }
        out << "load " << name << " (" << node->sizeDivisor << ")";
        if (node->cacheAllocation) out << " @ " << node->cacheAllocation->position;
        out << " with R" << reg << " asmID " << node->asmId;
        if (!node->servedPlays.empty()) {
          out << " pointing to asmID ";
          for (const auto& play : node->servedPlays) {
            if (const auto p = play.lock()) out << p->asmId << " ";
          }
        }
        out << "(" << static_cast<std::uint32_t>(memoryBalance(node)) << "," << node->budget << ")";
        break;
      case NodeType::play:
      case NodeType::table: {
        const bool table = node->type == NodeType::table;
        if (!node->waveform) {
          out << (table ? "table" : "play");
          break;
        }
        out << (table ? "table " : "play ") << name << " (" << node->sizeDivisor << ")";
        if (node->cacheAllocation) out << " @ " << node->cacheAllocation->position;
        if (const auto load = node->loadNode.lock()) {
          if (load->cacheAllocation) out << " @ " << load->cacheAllocation->position;
          out << " (load-asmID " << load->asmId << ")";
        }
        out << " with R" << (table ? node->registers[1] : reg) << " asmID " << node->asmId << " rate "
            << node->playSettings.rate << " globalRate " << node->globalRate << " precompFlags "
            << node->playSettings.precompFlags;
        break;
      }
      case NodeType::branch: {
        bool first = true;
        for (const auto& alternative : node->branches) {
          if (!alternative) continue;
          if (!first) out << "          " << pad;
          first = false;
          out << "branch\n";
          dump(out, alternative, indent + 2);
        }
        continue;
      }
      case NodeType::loop:
        if (node->body) {
          out << "loop\n";
          dump(out, node->body, indent + 2);
        }
        continue;
      case NodeType::setvar: out << "setvar " << " R" << node->setvarRegister << " asmID " << node->asmId; break;
      case NodeType::rate: out << "rate " << node->globalRate; break;
      case NodeType::lock: out << "lock " << name; break;
      case NodeType::unlock: out << "unlock " << name; break;
      case NodeType::sync_ostrand: out << "sync_ostrand"; break;
      case NodeType::wtrig: out << "wtrig " << node->wtrigValue; break;
      case NodeType::dummyplay: out << "dummyPlay asmID " << node->asmId; break;
      case NodeType::setprecomp: out << "setPrecomp " << node->playSettings.precompFlags; break;
      case NodeType::sync_pelmar: out << "sync_pelmar asmID " << node->asmId; break;
      case NodeType::awg_ready: out << "awg_ready asmID " << node->asmId; break;
      case NodeType::plainload:
        if (!node->waveform) {
          out << "plainload asmID " << node->asmId;
          break;
        }
        out << "plainload " << name << " (" << node->sizeDivisor << ")"
            << " with R" << reg << " asmID " << node->asmId;
        break;
      default: return;
    }
    out << "\n";
  }
}

}  // namespace orvane::sequencer
