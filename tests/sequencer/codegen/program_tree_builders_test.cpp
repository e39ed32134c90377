#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/waves/waveform.hpp"

namespace orvane::sequencer {
namespace {

std::shared_ptr<Waveform> makeWave(std::vector<std::uint8_t> channelMarkers) {
  static const DeviceConstants constants = getDeviceConstants(16);
  auto wave = std::make_shared<Waveform>("w", WaveformKind::Generated, &constants);
  wave->signal.channelMarkers = channelMarkers;
  wave->signal.channels = static_cast<std::uint16_t>(channelMarkers.size());
  return wave;
}

PlayConfig config(std::int32_t channelMask, std::int32_t rate, std::int32_t playParam) {
  PlayConfig c;
  c.channelMask = channelMask;
  c.rate = rate;
  c.playParam = playParam;
  c.markerBits = 0;
  c.extraBits = 0;
  return c;
}

TEST(PlayConfigPack, ExampleWords) {
  EXPECT_EQ(config(3, 0, 0x3fff).pack(-1), 0xfffc3u);

  PlayConfig hold = config(1, 2, 0);
  hold.hold = true;
  EXPECT_EQ(hold.pack(-1), 0x809f09u);

  PlayConfig silent = config(0, -1, 0x3fff);
  silent.noWaveform = true;
  EXPECT_EQ(silent.pack(-1), 0xcfffc1u);

  EXPECT_EQ(config(1, -1, 0x3fff).pack(7), 0xfffddu);

  PlayConfig everything = config(1, -1, 5);
  everything.aux = true;
  everything.markerBits = 3;
  everything.extraBits = 2;
  EXPECT_EQ(everything.pack(-1), 0x23500141u);
}

TEST(PlayConfigPack, Fields) {
  // A hold play's parameter is fixed whatever the caller gave.
  PlayConfig hold = config(3, 0, 0x1234);
  hold.hold = true;
  EXPECT_EQ((hold.pack(-1) >> 6) & 0x3fffu, 636u);
  // No rate anywhere: rate bits 0, bit 22 set; only the low four bits of a rate count.
  EXPECT_EQ(config(1, -1, 0).pack(-1) & 0x40003cu, 0x400000u);
  EXPECT_EQ(config(1, 17, 0).pack(-1) & 0x40003cu, 1u << 2);
  // An own rate wins over the fallback.
  EXPECT_EQ(config(1, 3, 0).pack(9) & 0x3cu, 3u << 2);
  // Play-now does not enter the word; the precompensation flags fill bits 30 and 31.
  PlayConfig now = config(3, 0, 0x3fff);
  now.playNow = true;
  EXPECT_EQ(now.pack(-1), 0xfffc3u);
  now.precompFlags = 3;
  EXPECT_EQ(now.pack(-1), 0xc00fffc3u);
  now.precompFlags = 1;
  EXPECT_EQ(now.pack(-1), 0x400fffc3u);
}

class ProgramTree : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAsmIdCounter();
    ostrand.line = 7;
    pelmar.line = 7;
  }
  AsmCommands ostrand{4, [](const std::string&) {}, [] { return 1; }};
  AsmCommands pelmar{16, [](const std::string&) {}, [] { return 1; }};
};

TEST_F(ProgramTree, EveryMarkerCarriesANewNode) {
  struct Case {
    const char* what;
    AsmEntry entry;
    NodeType type;
  };
  const Case cases[] = {
      {"load", ostrand.nodeLoad(), NodeType::load},
      {"branch", ostrand.nodeBranch(), NodeType::branch},
      {"loop", ostrand.nodeLoop(), NodeType::loop},
      {"sync_ostrand", ostrand.nodeSyncOstrand(), NodeType::sync_ostrand},
      {"dummyplay", ostrand.nodeDummyPlay(), NodeType::dummyplay},
      {"setvar", ostrand.nodeSetVar(12), NodeType::setvar},
      {"rate", ostrand.nodeRate(3), NodeType::rate},
      {"setprecomp", ostrand.nodeSetPrecomp(2), NodeType::setprecomp},
      {"wtrig", ostrand.nodeWtrig(9), NodeType::wtrig},
      {"lock", ostrand.nodeLock(makeWave({0})), NodeType::lock},
      {"unlock", ostrand.nodeUnlock(makeWave({0})), NodeType::unlock},
      {"plainload", ostrand.nodePlainLoad(nullptr, 4, 5), NodeType::plainload},
      {"play", ostrand.nodePlay(nullptr, false, false, false, -1, 0x3fff, false, 1, 2, 3, 0), NodeType::play},
      {"table", ostrand.nodeTable(6, nullptr, false, false, -1, 0x3fff, false, 1, 2), NodeType::table},
  };
  std::int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.entry.asmId, id++);
    EXPECT_FALSE(c.entry.hasInstruction());
    EXPECT_EQ(c.entry.instruction, Assembler{});
    EXPECT_EQ(c.entry.line, 7);
    EXPECT_FALSE(c.entry.caseExit);
    EXPECT_EQ(c.entry.statementId, -1);
    ASSERT_NE(c.entry.node, nullptr);
    EXPECT_EQ(c.entry.node->type, c.type);
    EXPECT_EQ(c.entry.node->asmId, c.entry.asmId);
  }
  EXPECT_EQ(cases[5].entry.node->setvarRegister, 12);
  EXPECT_EQ(cases[6].entry.node->globalRate, 3);
  EXPECT_EQ(cases[7].entry.node->playSettings.precompFlags, 2);
  EXPECT_EQ(cases[8].entry.node->wtrigValue, 9);
  EXPECT_NE(cases[9].entry.node->waveform, nullptr);
  EXPECT_NE(cases[10].entry.node->waveform, nullptr);
  EXPECT_EQ(cases[11].entry.node->setvarRegister, 4);
  EXPECT_EQ(cases[11].entry.node->sizeOverride, 5);
  EXPECT_EQ(cases[12].entry.node->lengthRegister, 3);
  EXPECT_EQ(cases[13].entry.node->tableIndex, 6);
}

TEST_F(ProgramTree, PlayWithoutWaveform) {
  const AsmEntry e = pelmar.nodePlay(nullptr, true, false, false, -1, 0x3fff, false, 1, 2, 3, 0);
  const PlayConfig& c = e.node->playSettings;
  EXPECT_EQ(c.channelMask, 0);
  EXPECT_TRUE(c.noWaveform);
  EXPECT_EQ(e.node->waveform, nullptr);
  const std::uint32_t word = c.pack(-1);
  EXPECT_EQ(word & 3u, 1u);
  EXPECT_NE(word & (1u << 23), 0u);
  EXPECT_EQ(e.node->setvarRegister, 1);
  EXPECT_EQ(e.node->sizeOverride, 2);
  EXPECT_EQ(e.node->lengthRegister, 3);
}

TEST_F(ProgramTree, TableWithoutWaveformIsNeverSilent) {
  const AsmEntry e = pelmar.nodeTable(5, nullptr, false, true, 2, 0x3fff, false, 1, 2);
  EXPECT_FALSE(e.node->playSettings.noWaveform);
  EXPECT_EQ(e.node->playSettings.channelMask, 0);
  EXPECT_TRUE(e.node->playSettings.playNow);
  EXPECT_EQ(e.node->tableIndex, 5);
}

TEST_F(ProgramTree, PlayMarksItsWaveformAndWritesItsWordWhileUnindexed) {
  auto wave = makeWave({1, 2});
  const AsmEntry e = pelmar.nodePlay(wave, false, false, false, 0, 0x3fff, false, -1, 0, -1, 0);
  EXPECT_EQ(e.node->waveform, wave);
  EXPECT_TRUE(wave->markedForLoad);
  EXPECT_EQ(e.node->playSettings.channelMask, 3);
  // Channel 1 has marker 1 (bits 01), channel 2 marker 2 (bits 11).
  EXPECT_EQ(e.node->playSettings.markerBits, 0b1101);
  EXPECT_FALSE(e.node->playSettings.noWaveform);
  EXPECT_EQ(static_cast<std::uint32_t>(wave->playConfig), e.node->playSettings.pack(-1));

  auto indexed = makeWave({0});
  indexed->index = 0;
  indexed->playConfig = 1234;
  ostrand.nodePlay(indexed, false, false, false, 0, 0x3fff, false, -1, 0, -1, 0);
  EXPECT_EQ(indexed->playConfig, 1234);
  EXPECT_TRUE(indexed->markedForLoad);
}

TEST_F(ProgramTree, ChannelMasksAndMarkers) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> markers;
    bool onSecondChannel;
    std::int32_t mask;
    std::int32_t pelmarMarkers;
  };
  const Case cases[] = {
      {"one channel", {1}, false, 1, 0b01},
      {"one channel on the second", {1}, true, 2, 0b0100},
      {"marker 2 on the second", {2}, true, 2, 0b1100},
      {"two channels on the second: mask kept, markers moved", {3, 0}, true, 3, 0b1100},
      {"four channels", {0, 1, 2, 3}, false, 15, 0b11110100},
      {"eight channels", std::vector<std::uint8_t>(8, 0), false, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto wave = makeWave(c.markers);
    const PlayConfig onPelmar = pelmar.makePlayConfig(wave, c.onSecondChannel, true, false, false, 1, 2, true, 3);
    EXPECT_EQ(onPelmar.channelMask, c.mask);
    EXPECT_EQ(onPelmar.markerBits, c.pelmarMarkers);
    EXPECT_FALSE(onPelmar.noWaveform);
    EXPECT_EQ(onPelmar.rate, 1);
    EXPECT_EQ(onPelmar.playParam, 2);
    EXPECT_TRUE(onPelmar.aux);
    EXPECT_EQ(onPelmar.extraBits, 3);
    EXPECT_EQ(onPelmar.precompFlags, 0);
    // The Ostrand core carries no marker bits.
    const PlayConfig onOstrand = ostrand.makePlayConfig(wave, c.onSecondChannel, true, false, false, 1, 2, true, 3);
    EXPECT_EQ(onOstrand.channelMask, c.mask);
    EXPECT_EQ(onOstrand.markerBits, 0);
  }
}

}  // namespace
}  // namespace orvane::sequencer
