// Code generation: the prefetch, wait, play, table and synchronisation instructions of every
// node, inserted in front of the program entry the node belongs to.

#include <algorithm>
#include <unordered_map>

#include "foundation/exceptions.hpp"
#include "foundation/operation_callbacks.hpp"
#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/cache.hpp"
#include "sequencer/waves/prefetch_planner.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

namespace {

constexpr std::int64_t kImmediateLimit = 0x100000;
constexpr std::int64_t kMaxImmediate = 0xFFFFF;
constexpr std::uint32_t kWordInRegister = 0x1000000;
constexpr std::int32_t kR0 = 0;

}  // namespace

// The entries made for one node, and the helpers that make them.
struct PrefetchPlanner::Emitter {
  PrefetchPlanner& planner;
  AsmCommands& asm_;
  std::vector<AsmEntry> out;

  bool direct() const { return planner.config_.directWaveAddressing; }
  std::int32_t reg() { return planner.names_.newRegister(); }
  void add(AsmEntry entry) { out.push_back(std::move(entry)); }
  void add(std::vector<AsmEntry> entries) {
    for (auto& entry : entries) out.push_back(std::move(entry));
  }
  void addi(std::int32_t dest, std::int32_t src, std::int64_t value) {
    add(asm_.ADDI(dest, src, static_cast<std::int32_t>(value)));
  }
  void shiftIndex(std::int32_t r, std::uint16_t channels) {
    for (std::uint16_t c = 0; c < channels; ++c) add(asm_.SSL(r));
  }

  void configWord(std::uint32_t word) {
    if (word < kWordInRegister) {
      add(asm_.CWVF(static_cast<std::int32_t>(word)));
      return;
    }
    const std::int32_t r = reg();
    addi(r, kR0, static_cast<std::int32_t>(word));
    add(asm_.CWVFR(r));
  }

  AsmEntry playInstruction(bool indexed, std::int32_t a, std::int32_t b, std::int32_t value) {
    return indexed ? asm_.WVFI(a, b, value) : asm_.WVF(a, b, value);
  }

  void play(std::int32_t a, std::int64_t n, bool indexed) {
    if (n < kImmediateLimit) {
      add(playInstruction(indexed, a, kR0, static_cast<std::int32_t>(n)));
      return;
    }
    const std::int32_t r = reg();
    addi(r, kR0, n);
    add(playInstruction(indexed, a, r, 0));
  }

  void playWithLengthRegister(std::int32_t a, std::int32_t r, bool indexed) {
    const std::int32_t d = reg();
    addi(d, r, 0);
    add(asm_.SSL(d));
    add(playInstruction(indexed, a, d, 0));
  }

  void selectPlay(bool hold, std::int32_t r, std::int64_t n) {
    if (n < kImmediateLimit) {
      add(asm_.WVFS(hold ? 1 : 0, r, static_cast<std::int32_t>(n)));
      return;
    }
    const std::int32_t d = reg();
    addi(d, r, n - kMaxImmediate);
    add(asm_.WVFS(hold ? 1 : 0, d, static_cast<std::int32_t>(kMaxImmediate)));
  }

  void halfBufferPlay(bool indexed, const std::string& label, std::int32_t a, std::int64_t n, std::uint32_t mask) {
    add(asm_.label(label));
    play(a, n, indexed);
    if (!direct()) add(asm_.XNORI(a, a, static_cast<std::int32_t>(mask)));
  }

  std::int64_t clampPrefetchLength(std::int64_t n) const {
    const DeviceConstants& c = planner.constants_;
    if (!direct()) return std::min(n, kMaxImmediate);
    const std::int64_t page = c.cachePageSize;
    if (planner.config_.fifoMode) {
      const std::int64_t m = std::min<std::int64_t>(page * c.fifoPagesPerWave, kMaxImmediate);
      const std::int64_t v = std::min(n, m);
      return page == 0 ? v : (v + page - 1) / page * page;
    }
    return std::min({n, page * c.preloadPages, kMaxImmediate});
  }

  // Bytes a play covers: its play length on every channel, or the whole waveform.
  std::int64_t playedBytes(const Node& node) const {
    if (node.sizeOverride == 0) return node.waveform->getMemorySize();
    return std::int64_t{node.waveform->getChannels()} * node.sizeOverride * 2;
  }

  void streamedPlay(const Node& node) {
    const auto load = node.loadNode.lock();
    const CacheAllocation& p = *load->cacheAllocation;
    const std::int64_t s = p.segments;
    const std::int64_t z = p.size;
    const bool indexed = node.playSettings.playNow;
    std::int64_t total = playedBytes(node);
    std::int64_t tail = 0;
    if (total < s * z / 2) {
      tail = total - (s - 1) * z / 2;
      total = (s - 1) * z / 2;
    }
    const std::int32_t end = reg();
    addi(end, kR0, total + node.waveform->address);
    if (node.setvarRegister >= 1) {
      const std::int32_t x = reg();
      addi(x, node.setvarRegister, 0);
      shiftIndex(x, node.waveform->getChannels());
      add(asm_.ADDR(end, x));
    }
    std::int32_t cacheAddress = kR0;
    if (!direct()) {
      cacheAddress = reg();
      addi(cacheAddress, node.registers[1], 0);
    }
    const std::int32_t waveAddress = reg();
    addi(waveAddress, load->registers[0], 0);
    const std::string playLabel = planner.names_.uniqueLabel("play");
    const std::string lastLabel = planner.names_.uniqueLabel("last");
    const std::string doneLabel = planner.names_.uniqueLabel("done");
    const std::int32_t played = direct() ? waveAddress : cacheAddress;
    halfBufferPlay(indexed, playLabel, played, z / 2, p.mask);
    addi(waveAddress, waveAddress, z / 2);
    const std::int32_t left = reg();
    addi(left, waveAddress, 1);
    add(asm_.SUBR(left, end));
    if (tail == 0) add(asm_.BRGZ(left, doneLabel, false));
    if (!direct()) {
      add(asm_.PRF(waveAddress, cacheAddress, static_cast<std::int32_t>(z / 2)));
      add(asm_.WPRF());
    }
    if (tail > 0) add(asm_.BRGZ(left, lastLabel, false));
    add(asm_.BRZ(kR0, playLabel, false));
    if (tail > 0) halfBufferPlay(indexed, lastLabel, played, tail, p.mask);
    add(asm_.label(doneLabel));
  }

  // The address register and byte count of a play or table node served by `load`.
  std::pair<std::int32_t, std::int64_t> playRange(const Node& node, const Node& load) {
    const std::uint16_t channels = node.waveform->getChannels();
    if (node.setvarRegister < 1) {
      if (direct()) return {node.registers[0], node.waveform->getMemorySize()};
      return {node.registers[1], node.waveform->getMemorySize() / std::max<std::uint32_t>(node.sizeDivisor, 1)};
    }
    if (planner.allFits_) {
      const std::int32_t a = reg();
      addi(a, node.setvarRegister, 0);
      shiftIndex(a, channels);
      add(asm_.ADDR(a, direct() ? node.registers[0] : node.registers[1]));
      return {a, std::int64_t{channels} * node.sizeOverride * 2};
    }
    std::int64_t n = std::int64_t{channels} * node.sizeOverride;
    if (node.type == NodeType::table) {
      if (load.cacheAllocation->size <= 4095) n = std::int64_t{channels} * node.sizeOverride * 2;
    } else if (load.cacheAllocation->size < 4096) {
      n *= 2;
    }
    return {node.registers[1], n};
  }

  // The steps of the node types that take more than an instruction or two.

  // A load node: the waveform's address and its prefetch into the cache (in two halves when it
  // fills the cache), or the first play's configuration when the node carries no waveform.
  void load(Node& n) {
    PrefetchPlanner& p = planner;
    if (!n.waveform) {
      if (!p.allPlaysSameConfig_ || !p.firstPlay_) return;
      p.firstPlayConfig_ = p.firstPlay_->playSettings;
      p.emittedConfigs_.push_back(p.firstPlayConfig_);
      configWord(p.firstPlayConfig_.pack(p.root_->globalRate));
      return;
    }
    if (!n.cacheAllocation || n.cacheAllocation->size == 0) return;
    const CacheAllocation& allocation = *n.cacheAllocation;
    const std::int64_t size = allocation.size;
    if (n.registers[0] < 0) n.registers[0] = reg();
    addi(n.registers[0], kR0, n.waveform->address);
    if (!direct() && n.next) addi(n.registers[1], kR0, allocation.position);
    if (n.setvarRegister < 1) {
      if (!direct()) {
        if (allocation.segments < 2 && allocation.size == p.constants_.cacheSize) {
          add(asm_.PRF(n.registers[0], n.registers[1], static_cast<std::int32_t>(size / 2)));
          const std::int32_t c = reg();
          const std::int32_t w = reg();
          addi(c, n.registers[1], size / 2);
          addi(w, n.registers[0], size / 2);
          add(asm_.WPRF());
          add(asm_.PRF(w, c, static_cast<std::int32_t>(size / 2)));
        } else if (allocation.segments < 2) {
          add(asm_.PRF(n.registers[0], n.registers[1], static_cast<std::int32_t>(size)));
        } else {
          add(asm_.PRF(n.registers[0], n.registers[1], static_cast<std::int32_t>(size / 2)));
        }
      } else if (n.prefetch) {
        add(asm_.PRF(n.registers[0], kR0, static_cast<std::int32_t>(clampPrefetchLength(size))));
      }
    } else {
      if (allocation.segments > 1) add(asm_.WWVF());
      const std::int32_t x = reg();
      addi(x, n.setvarRegister, 0);
      shiftIndex(x, n.waveform->getChannels());
      add(asm_.ADDR(n.registers[0], x));
      if (size < 4096) {
        add(asm_.WWVF());
        add(asm_.PRF(n.registers[0], n.registers[1], static_cast<std::int32_t>(clampPrefetchLength(size))));
      } else {
        add(asm_.PRF(n.registers[0], n.registers[1], static_cast<std::int32_t>(clampPrefetchLength(size / 2))));
      }
    }
    if (!direct()) add(asm_.WPRF());
  }

  // A play node: its configuration when it changes, then the play of its cached waveform, or of
  // silence or a waveform of the length a register or the node gives.
  void playNode(const std::shared_ptr<Node>& node, bool syncEveryPlay) {
    PrefetchPlanner& p = planner;
    Node& n = *node;
    const auto load = n.loadNode.lock();
    const bool allocated = load && load->cacheAllocation;
    const bool noWaveform = n.playSettings.noWaveform || !n.waveform;
    if (!allocated && !noWaveform) return;
    const bool indexed = n.playSettings.playNow;
    if (syncEveryPlay) add(asm_.syncStore());
    if (!p.allPlaysSameConfig_ && p.needsConfigChange(node)) {
      p.emittedConfigs_.push_back(n.playSettings);
      configWord(n.playSettings.pack(n.globalRate));
    }
    if (allocated && n.waveform) {
      cachedPlay(n, *load, indexed);
      return;
    }
    if (p.isSilent(n)) {
      selectPlay(n.playSettings.hold, n.lengthRegister, n.sizeOverride);
    } else if (n.lengthRegister >= 1) {
      playWithLengthRegister(kR0, n.lengthRegister, indexed);
    } else {
      std::int64_t z = 0;
      if (n.sizeOverride != 0) {
        const DeviceConstants& c = p.constants_;
        const std::int64_t g = std::max<std::uint32_t>(c.waveLengthGranularity, 1);
        std::int64_t frames = (std::int64_t{static_cast<std::uint32_t>(n.sizeOverride)} + g - 1) / g * g;
        frames = std::max<std::int64_t>(frames, c.minWaveLength);
        const std::int64_t bits = frames * c.bitsPerSample;
        z = bits / 8 + (bits % 8 != 0 ? 1 : 0);
      }
      play(kR0, z, indexed);
    }
  }

  // The play of a waveform that `load` brought into the cache: streamed through two halves, in
  // two plays when it fills the cache, and for an indexed part beyond the cache with a prefetch
  // of its own.
  void cachedPlay(const Node& n, const Node& load, bool indexed) {
    const PrefetchPlanner& p = planner;
    const CacheAllocation& allocation = *load.cacheAllocation;
    if (allocation.size == 0) return;
    if (!direct() && allocation.segments >= 2) {
      streamedPlay(n);
      return;
    }
    const auto [a, bytes] = playRange(n, load);
    if (p.config_.deviceCode == 2 || bytes != p.constants_.cacheSize) {
      play(a, bytes, indexed);
    } else {
      const std::int64_t half = bytes / 2;
      play(a, half, indexed);
      const std::int32_t b = reg();
      addi(b, a, half);
      play(b, half, indexed);
    }
    if (n.setvarRegister >= 1 && !p.allFits_ && allocation.size >= 4096) {
      const std::int32_t k = reg();
      addi(k, load.registers[0], bytes);
      std::int32_t j = kR0;
      if (!direct()) {
        j = reg();
        addi(j, n.registers[1], bytes);
      }
      add(asm_.PRF(k, j, static_cast<std::int32_t>(bytes)));
      add(asm_.WPRF());
      play(direct() ? k : j, bytes, indexed);
    }
  }

  // A table node: the entry's configuration, address and length in the play map.
  void table(Node& n, bool syncEveryPlay) {
    const auto load = n.loadNode.lock();
    if (!load || !load->cacheAllocation || !n.waveform) return;
    planner.emittedConfigs_.push_back(n.playSettings);
    const std::int32_t t = reg();
    const std::int32_t v = reg();
    if (syncEveryPlay) add(asm_.syncStore());
    addi(v, kR0, static_cast<std::int32_t>(n.playSettings.pack(n.globalRate)));
    add(asm_.SMAP(t, v, n.tableIndex + 1024));
    const CacheAllocation& allocation = *load->cacheAllocation;
    if (allocation.size == 0) return;
    if (direct() || allocation.segments < 2) {
      const auto [a, bytes] = playRange(n, *load);
      add(asm_.SMAP(t, a, n.tableIndex));
      addi(v, kR0, bytes);
      add(asm_.SMAP(t, v, n.tableIndex + 2048));
    }
    if (!direct() && allocation.segments >= 2) streamedPlay(n);
  }

  // A plain load: the waveform's address (moved by its index) and its prefetch.
  void plainLoad(Node& n) {
    if (!n.waveform) return;
    if (n.registers[0] < 0) n.registers[0] = reg();
    addi(n.registers[0], kR0, n.waveform->address);
    std::int64_t bytes = n.waveform->getMemorySize();
    if (n.setvarRegister >= 1) {
      bytes = std::int64_t{n.waveform->getChannels()} * n.sizeOverride * 2;
      const std::int32_t x = reg();
      addi(x, n.setvarRegister, 0);
      shiftIndex(x, n.waveform->getChannels());
      add(asm_.ADDR(n.registers[0], x));
    }
    add(asm_.PRF(n.registers[0], kR0, static_cast<std::int32_t>(clampPrefetchLength(bytes))));
  }
};

std::vector<AsmEntry> PrefetchPlanner::buildProgram(const std::vector<AsmEntry>& program) {
  std::unordered_map<std::int32_t, std::size_t> firstEntry;
  firstEntry.reserve(program.size());
  for (std::size_t i = 0; i < program.size(); ++i) firstEntry.emplace(program[i].asmId, i);
  std::vector<std::vector<AsmEntry>> inserted(program.size());
  std::vector<AsmEntry> front;
  pending_ = {&program, &firstEntry, &inserted, &front};
  emitChain(front, root_);
  pending_ = {};
  std::size_t total = front.size() + program.size();
  for (const auto& entries : inserted) total += entries.size();
  std::vector<AsmEntry> result;
  result.reserve(total);
  for (auto& entry : front) result.push_back(std::move(entry));
  for (std::size_t i = 0; i < program.size(); ++i) {
    for (auto& entry : inserted[i]) result.push_back(std::move(entry));
    result.push_back(program[i]);
  }
  return result;
}

void PrefetchPlanner::emitChain(std::vector<AsmEntry>& front, const std::shared_ptr<Node>& start) {
  if (start == root_ && !allPlaysSameConfig_) front.push_back(asmCommands_->CWVF(0x4fffc0));
  const auto cancel = cancel_.lock();
  for (auto node = start; node; node = node->next) {
    emitNode(front, node);
    if (cancel && cancel->cancelled()) return;
  }
}

void PrefetchPlanner::emitNode(std::vector<AsmEntry>& front, const std::shared_ptr<Node>& node) {
  const auto found = pending_.firstEntry->find(node->asmId);
  if (found == pending_.firstEntry->end()) throw VQAWGCompilerException(getCompilerMessage(159));
  const AsmEntry& at = (*pending_.program)[found->second];
  asmCommands_->line = at.line;
  Emitter e{*this, *asmCommands_, {}};
  const bool syncEveryPlay =
      !config_.directWaveAddressing && !allFits_ && config_.coreCount > 1 && config_.deviceCode == 2;
  Node& n = *node;
  switch (n.type) {
    case NodeType::load: e.load(n); break;
    case NodeType::play: e.playNode(node, syncEveryPlay); break;
    case NodeType::branch:
      for (const auto& alternative : n.branches) emitChain(front, alternative);
      break;
    case NodeType::loop:
      if (n.body) emitChain(front, n.body);
      break;
    case NodeType::sync_ostrand:
      if (config_.coreCount >= 2) {
        const std::int32_t a = e.reg();
        const std::int32_t b = e.reg();
        e.add(asmCommands_->syncHandshake(b, a, config_.coreIndex == 0));
      }
      break;
    case NodeType::table: e.table(n, syncEveryPlay); break;
    case NodeType::wtrig:
      if (config_.coreCount != 0) e.add(asmCommands_->WTRIGI(n.wtrigValue));
      break;
    case NodeType::dummyplay:
      if (syncEveryPlay && config_.coreCount >= 2) e.add(asmCommands_->syncStore());
      break;
    case NodeType::sync_pelmar:
      if (config_.coreCount > 1 && config_.deviceCode == 2) e.add(asmCommands_->syncStore());
      break;
    case NodeType::plainload: e.plainLoad(n); break;
    case NodeType::awg_ready: e.add(asmCommands_->ST(kR0, 146)); break;
    default: break;
  }
  for (auto& entry : e.out) entry.statementId = at.statementId;
  auto& slot = (*pending_.inserted)[found->second];
  for (auto& entry : e.out) slot.push_back(std::move(entry));
}

std::uint32_t PrefetchPlanner::getConfigMask() const {
  std::uint32_t mask = 0;
  for (const auto& config : emittedConfigs_) mask |= ~static_cast<std::uint32_t>(config.playParam);
  return mask;
}

bool PrefetchPlanner::hasConfigFlag() const {
  return std::any_of(emittedConfigs_.begin(), emittedConfigs_.end(), [](const PlayConfig& c) { return c.aux; });
}

}  // namespace orvane::sequencer
