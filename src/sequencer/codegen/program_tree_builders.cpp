#include <utility>

#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/back_ends.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {

std::uint32_t PlayConfig::pack(std::int32_t fallbackRate) const {
  const std::int32_t effectiveRate = rate >= 0 ? rate : fallbackRate;
  const bool silent = noWaveform || hold;
  const auto mask = static_cast<std::uint32_t>(channelMask) & 3u;
  std::uint32_t word = silent ? 1u : mask;
  if (effectiveRate >= 0) word |= (static_cast<std::uint32_t>(effectiveRate) & 0xfu) << 2;
  word |= (hold ? 636u : static_cast<std::uint32_t>(playParam) & 0x3fffu) << 6;
  if (aux) word |= mask << 20;
  if (effectiveRate < 0) word |= 1u << 22;
  if (silent) word |= 1u << 23;
  word |= (static_cast<std::uint32_t>(markerBits) & 0xfu) << 24;
  word |= (static_cast<std::uint32_t>(extraBits) & 3u) << 28;
  word |= (static_cast<std::uint32_t>(precompFlags) & 3u) << 30;
  return word;
}

PlayConfig AsmCommands::makePlayConfig(const std::shared_ptr<Waveform>& waveform, bool onSecondChannel,
                                       bool noWaveform, bool playNow, bool hold, std::int32_t rate,
                                       std::int32_t playParam, bool aux, std::int32_t extraBits) const {
  PlayConfig config;
  config.channelMask = 0;
  config.markerBits = 0;
  config.noWaveform = noWaveform;
  if (waveform) {
    const unsigned channels = waveform->getChannels() & 0xffu;
    config.channelMask = static_cast<std::int32_t>((1u << (channels & 31u)) - 1u);
    // A one-channel waveform may be played on the second channel instead.
    if (onSecondChannel && config.channelMask == 1) config.channelMask = 2;
    if (impl_->usesMarkerBits()) {
      // Two bits per channel, channel 1 lowest; either marker of a channel sets its low bit,
      // marker 2 also its high bit.
      std::uint32_t bits = 0;
      const std::vector<std::uint8_t>& markers = waveform->signal.channelMarkers;
      for (auto it = markers.rbegin(); it != markers.rend(); ++it) bits = (bits << 2) | ((*it | (*it >> 1)) & 3u);
      if (onSecondChannel && bits <= 3) bits <<= 2;
      config.markerBits = static_cast<std::int32_t>(bits);
    }
    config.noWaveform = false;
  }
  config.rate = rate;
  config.playParam = playParam;
  config.aux = aux;
  config.extraBits = extraBits;
  config.playNow = playNow;
  config.hold = hold;
  config.precompFlags = 0;
  return config;
}

AsmEntry AsmCommands::nodeEntry(NodeType type) const {
  AsmEntry e(line);
  e.node = Node::create(type, e.asmId);
  return e;
}

AsmEntry AsmCommands::nodeLoad() { return nodeEntry(NodeType::load); }
AsmEntry AsmCommands::nodeBranch() { return nodeEntry(NodeType::branch); }
AsmEntry AsmCommands::nodeLoop() { return nodeEntry(NodeType::loop); }
AsmEntry AsmCommands::nodeSyncOstrand() { return nodeEntry(NodeType::sync_ostrand); }
AsmEntry AsmCommands::nodeDummyPlay() { return nodeEntry(NodeType::dummyplay); }

AsmEntry AsmCommands::nodeSetVar(std::int32_t value) {
  AsmEntry e = nodeEntry(NodeType::setvar);
  e.node->setvarRegister = value;
  return e;
}

AsmEntry AsmCommands::nodeRate(std::int32_t rate) {
  AsmEntry e = nodeEntry(NodeType::rate);
  e.node->globalRate = rate;
  return e;
}

AsmEntry AsmCommands::nodeSetPrecomp(std::int32_t value) {
  AsmEntry e = nodeEntry(NodeType::setprecomp);
  e.node->playSettings.precompFlags = value;
  return e;
}

AsmEntry AsmCommands::nodeWtrig(std::int32_t value) {
  AsmEntry e = nodeEntry(NodeType::wtrig);
  e.node->wtrigValue = value;
  return e;
}

AsmEntry AsmCommands::nodeLock(std::shared_ptr<Waveform> waveform) {
  AsmEntry e = nodeEntry(NodeType::lock);
  e.node->waveform = std::move(waveform);
  return e;
}

AsmEntry AsmCommands::nodeUnlock(std::shared_ptr<Waveform> waveform) {
  AsmEntry e = nodeEntry(NodeType::unlock);
  e.node->waveform = std::move(waveform);
  return e;
}

AsmEntry AsmCommands::nodePlainLoad(std::shared_ptr<Waveform> waveform, std::int32_t p1, std::int32_t p2) {
  AsmEntry e = nodeEntry(NodeType::plainload);
  e.node->setvarRegister = p1;
  e.node->sizeOverride = p2;
  if (waveform) {
    waveform->markedForLoad = true;
    e.node->waveform = std::move(waveform);
  }
  return e;
}

AsmEntry AsmCommands::nodePlay(std::shared_ptr<Waveform> waveform, bool onSecondChannel, bool playNow, bool hold,
                               std::int32_t rate, std::int32_t playParam, bool aux, std::int32_t p1,
                               std::int32_t p2, std::int32_t p3, std::int32_t extraBits) {
  AsmEntry e = nodeEntry(NodeType::play);
  Node& node = *e.node;
  node.playSettings = makePlayConfig(waveform, onSecondChannel, true, playNow, hold, rate, playParam, aux, extraBits);
  node.setvarRegister = p1;
  node.sizeOverride = p2;
  node.lengthRegister = p3;
  if (waveform) {
    waveform->markedForLoad = true;
    // A waveform with an index keeps the word its index was given with.
    if (waveform->index < 0) waveform->playConfig = static_cast<std::int32_t>(node.playSettings.pack(-1));
    node.waveform = std::move(waveform);
  }
  return e;
}

AsmEntry AsmCommands::nodeTable(std::int32_t selector, std::shared_ptr<Waveform> waveform, bool onSecondChannel,
                                bool playNow, std::int32_t rate, std::int32_t playParam, bool aux, std::int32_t p1,
                                std::int32_t p2) {
  AsmEntry e = nodeEntry(NodeType::table);
  Node& node = *e.node;
  node.playSettings = makePlayConfig(waveform, onSecondChannel, false, playNow, false, rate, playParam, aux, 0);
  node.setvarRegister = p1;
  node.sizeOverride = p2;
  if (waveform) {
    waveform->markedForLoad = true;
    node.waveform = std::move(waveform);
  }
  node.tableIndex = selector;
  return e;
}

}  // namespace orvane::sequencer
