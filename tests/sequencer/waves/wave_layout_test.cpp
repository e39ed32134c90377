#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sequencer/waves/wave_allocation.hpp"
#include "wave_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::testing::ElementsAre;

class Layout : public WaveFixture {
 protected:
  explicit Layout(std::uint32_t deviceCode = 2) : WaveFixture(deviceCode) {}

  std::shared_ptr<Waveform> used(std::uint64_t length, std::uint16_t channels = 1) {
    Signal s(std::vector<double>(length * channels, 0.5), channels);
    auto w = table->newGeneratedWaveform(s, "w", {Value(counter++)});
    w->markedForLoad = true;
    return w;
  }

  std::string refusal(const std::function<void()>& step) {
    try {
      step();
    } catch (const WavetableException& e) {
      return e.what();
    }
    return "no refusal";
  }
};

TEST_F(Layout, ExplicitIndexAssignment) {
  const auto w = used(32);
  table->assignWaveIndex(w, 7);
  table->assignWaveIndex(w, 7);
  EXPECT_EQ(w->index, 7);
  EXPECT_EQ(refusal([&] { table->assignWaveIndex(w, 8); }), formatCompilerMessage(244, w->name));
  EXPECT_EQ(refusal([&] { table->assignWaveIndex(used(32), 7); }), getCompilerMessage(245));
  EXPECT_EQ(refusal([&] { table->assignWaveIndex(used(32), 16000); }), getCompilerMessage(246));
}

TEST_F(Layout, ImplicitIndicesFillTheGaps) {
  const auto zero = used(32);
  const auto five = used(32);
  table->assignWaveIndex(zero, 0);
  table->assignWaveIndex(five, 5);
  const auto a = used(32);
  const auto b = used(32);
  const auto c = used(32);
  table->currentLine = 4;
  table->setUsedWaveforms({a, zero, b, five, c});
  table->assignWaveIndexImplicit();
  EXPECT_EQ(a->index, 1);
  EXPECT_EQ(b->index, 2);
  EXPECT_EQ(c->index, 3);
  ASSERT_EQ(table->usedWaveforms().size(), 6u);
  const auto filler = table->usedWaveforms().back();
  EXPECT_EQ(filler->index, 4);
  EXPECT_EQ(filler->functionName, "filler");
  EXPECT_EQ(filler->name.rfind("__filler_4_", 0), 0u);
  EXPECT_TRUE(filler->signal.placeholder);
  EXPECT_EQ(filler->signal.length, constants.minWaveLength);
  EXPECT_TRUE(filler->markedForLoad);
}

TEST_F(Layout, SixteenThousandAndOneMarkedWaveformsExceedTheTable) {
  std::vector<std::shared_ptr<Waveform>> list;
  for (int i = 0; i < 16001; ++i) list.push_back(used(32));
  table->setUsedWaveforms(list);
  EXPECT_EQ(refusal([&] { table->assignWaveIndexImplicit(); }), getCompilerMessage(246));
}

TEST_F(Layout, SizesAreAlignedToTheDeviceRules) {
  const auto hundred = used(100);
  const auto ten = used(10);
  Signal p;
  p.placeholder = true;
  p.channels = 1;
  p.channelMarkers = {0};
  p.length = 40;
  const auto placeholder = table->newGeneratedWaveform(p, "placeholder", {});
  const auto empty = used(0);
  table->setUsedWaveforms({hundred, ten, placeholder, empty});
  table->alignWaveformSizes();
  EXPECT_EQ(hundred->signal.length, 112u);
  EXPECT_EQ(hundred->signal.samples.size(), 112u);
  EXPECT_EQ(hundred->signal.samples.back(), 0.0);
  EXPECT_EQ(ten->signal.length, 32u);
  EXPECT_EQ(placeholder->signal.length, 48u);
  EXPECT_TRUE(placeholder->signal.samples.empty());
  EXPECT_EQ(empty->signal.length, 0u);
}

TEST_F(Layout, MemorySizes) {
  const auto w = used(33, 2);
  EXPECT_EQ(w->getMemorySize(), 192u);
  EXPECT_EQ(used(20, 2)->getMemorySize(), 128u);
  EXPECT_EQ(used(0, 2)->getMemorySize(), 0u);
  EXPECT_EQ(w->alignment, constants.placementAlignment);
  w->setChannelCount(3);
  EXPECT_EQ(w->signal.length, 22u);
}

class PlainLayout : public Layout {
 protected:
  PlainLayout() : Layout(1) {}
};

TEST_F(PlainLayout, PacksBehindATableAndAlignsLargeWaveformsToPages) {
  // 1000 and 5000 bytes: 500 and 2500 samples of 16 bits.
  auto table2 = std::make_shared<Wavetable>(&constants, 0x10000, 0, "");
  auto first = table2->newGeneratedWaveform(Signal(std::vector<double>(500, 0.0), 1), "a", {});
  auto second = table2->newGeneratedWaveform(Signal(std::vector<double>(2500, 0.0), 1), "b", {});
  for (const auto& w : {first, second}) {
    w->markedForLoad = true;
  }
  first->index = 0;
  second->index = 1;
  table2->setUsedWaveforms({first, second});
  table2->allocate(false, false);
  EXPECT_EQ(first->address, 0x10000u + 4096);
  EXPECT_EQ(second->address, 0x10000u + 8192);
  EXPECT_EQ(first->alignment, 4096u);
  EXPECT_EQ(second->alignment, 4096u);
  EXPECT_EQ(table2->waveAreaStart(), 0x10000u + 4096);
  EXPECT_EQ(table2->nextAddress(), 0x10000u + 13248);
  EXPECT_TRUE(first->cached);
  EXPECT_TRUE(second->cached);
}

TEST_F(PlainLayout, AWaveformLargerThanAPageStartsOnePageAndSoDoesTheNext) {
  const auto small = used(32);
  const auto large = used(3000);
  const auto after = used(32);
  table->setUsedWaveforms({small, large, after});
  table->allocate(false, true);
  EXPECT_EQ(small->address, 0u);
  EXPECT_EQ(large->address, 4096u);
  EXPECT_EQ(large->alignment, 4096u);
  EXPECT_EQ(after->address, 4096u + 8192u);
  EXPECT_EQ(after->alignment, 4096u);
}

TEST_F(PlainLayout, SmallWaveformsShareAPageAndUnmarkedOnesAreRefused) {
  std::vector<std::shared_ptr<Waveform>> list;
  for (int i = 0; i < 3; ++i) list.push_back(used(32));
  table->setUsedWaveforms(list);
  table->allocate(false, true);
  EXPECT_EQ(list[0]->address, 0u);
  EXPECT_EQ(list[1]->address, 64u);
  EXPECT_EQ(list[2]->address, 128u);
  EXPECT_EQ(list[1]->alignment, constants.placementAlignment);
  list[2]->markedForLoad = false;
  EXPECT_EQ(refusal([&] { table->allocate(false, true); }), formatCompilerMessage(242, list[2]->name));
}

TEST(CachePageTable, MapsHeadsWithoutWrapOrOverlap) {
  CachePageTable pages(4 * 4096, 4096, 2);
  EXPECT_EQ(pages.map(0, 0), 0u);
  EXPECT_EQ(pages.map(0, 10000), 8192u);
  EXPECT_EQ(pages.freePages(), 2u);
  EXPECT_EQ(pages.map(4 * 4096, 10), 0u) << "the same cache page";
  EXPECT_EQ(pages.map(3 * 4096 + 100, 8000), 0u) << "would wrap past the cache end";
  EXPECT_EQ(pages.map(2 * 4096, 100), 100u);
  EXPECT_TRUE(pages.residentFor(2 * 4096 + 50));
  EXPECT_FALSE(pages.residentFor(6 * 4096 + 50));
}

// The waveforms, with the waveform table in front of them, must fit into the wave memory; the
// refusal names what they need and what there is, and no address is set. Offsets are summed in
// 64 bits: near the top of the address range they would otherwise wrap to low addresses.
TEST_F(PlainLayout, WaveformsBeyondTheWaveMemoryAreRefusedWithTheirSize) {
  struct Case {
    const char* name;
    std::uint32_t base;
    std::uint64_t memory;  // 0: not set
    std::vector<std::uint64_t> lengths;
    std::string refusal;  // empty: placed
  };
  const Case cases[] = {
      // A table page and two waveforms of two pages each.
      {"exactly full", 0x10000, 5 * 4096, {4096, 4096}, ""},
      {"a byte short", 0x10000, 5 * 4096 - 1, {4096, 4096}, formatCompilerMessage(250, 20480u, 20479u)},
      {"nothing set", 0x10000, 0, {4096, 4096}, ""},
      // 16384 bytes below the top of the address range.
      {"the address range is the memory", 0xFFFFC000u, 0, {4096, 4096}, formatCompilerMessage(250, 20480u, 16384u)},
      {"the memory below the address range", 0xFFFFC000u, 8192, {4096}, formatCompilerMessage(250, 12288u, 8192u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table2 = std::make_shared<Wavetable>(&constants, c.base, 0, "");
    if (c.memory != 0) table2->setMaxImageSize(c.memory);
    std::vector<std::shared_ptr<Waveform>> list;
    for (std::uint64_t length : c.lengths) {
      auto w = table2->newGeneratedWaveform(Signal(std::vector<double>(length, 0.0), 1), "w", {Value(counter++)});
      w->markedForLoad = true;
      w->index = static_cast<std::int32_t>(list.size());
      list.push_back(w);
    }
    table2->setUsedWaveforms(list);
    const std::string outcome = refusal([&] { table2->allocate(false, false); });
    if (!c.refusal.empty()) {
      EXPECT_EQ(outcome, c.refusal);
      for (const auto& w : list) EXPECT_EQ(w->address, 0u);
      continue;
    }
    EXPECT_EQ(outcome, "no refusal");
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->address, c.base + 4096 + i * 8192);
  }
}

class FifoLayout : public Layout {
 protected:
  FifoLayout() : Layout(2) {}
  std::shared_ptr<Waveform> sized(std::uint32_t bytes, bool fixed) {
    auto w = used(32);
    w->allocationSize = bytes;
    w->fixedAllocation = fixed;
    return w;
  }
};

TEST_F(FifoLayout, PlacesOnFreePagesAndSharesResidentPages) {
  auto big = sized(3 * 4096, false);
  auto small = sized(512, false);
  auto smaller = sized(256, false);
  table->setUsedWaveforms({big, small, smaller});
  table->allocate(true, true);
  EXPECT_EQ(big->address, 0u);
  EXPECT_TRUE(big->cached);
  EXPECT_EQ(small->address, 3u * 4096) << "the third page of the big waveform is not mapped";
  EXPECT_TRUE(small->cached);
  EXPECT_EQ(smaller->address, 3u * 4096 + 512) << "inside the page mapped for the small one";
  EXPECT_FALSE(smaller->cached);
  EXPECT_EQ(table->nextAddress(), 3u * 4096 + 512 + 256);
}

TEST_F(FifoLayout, FixedWaveformsGoFirstAndOverflowUncached) {
  auto dynamic = sized(4096, false);
  auto fixed = sized(4096, true);
  table->setUsedWaveforms({dynamic, fixed});
  table->allocate(true, true);
  EXPECT_EQ(fixed->address, 0u);
  EXPECT_EQ(dynamic->address, 4096u);

  auto table2 = std::make_shared<Wavetable>(&constants, 0, 0, "");
  std::vector<std::shared_ptr<Waveform>> list;
  for (std::uint32_t i = 0; i <= constants.cacheSize / 8192; ++i) {
    auto w = table2->newGeneratedWaveform(Signal(std::vector<double>(32, 0.0), 1), "f", {Value(i)});
    w->markedForLoad = true;
    w->allocationSize = 8192 * 2;
    w->fixedAllocation = true;
    list.push_back(w);
  }
  table2->setUsedWaveforms(list);
  table2->allocate(true, true);  // once every page is taken, waveforms go anywhere, uncached
  EXPECT_FALSE(list.back()->cached);
}

// Waveforms whose allocation sizes add up to more than the wave memory are refused before any is
// placed; the placement leaves gaps, so a region that ends beyond it is refused too.
TEST_F(FifoLayout, WaveformsBeyondTheWaveMemoryAreRefusedWithTheirSize) {
  table->setMaxImageSize(3 * 4096);
  auto a = sized(2 * 4096, false);
  auto b = sized(4096 + 64, false);
  table->setUsedWaveforms({a, b});
  EXPECT_EQ(refusal([&] { table->allocate(true, true); }), formatCompilerMessage(250, 12352u, 12288u));
  EXPECT_EQ(a->address, 0u);
  EXPECT_EQ(b->address, 0u);

  // 8256 and 256 bytes fit together, but the small one finds no page of its own mapped and
  // starts on the next free page, behind the third page of the first.
  for (const std::uint64_t memory : {std::uint64_t{3 * 4096}, std::uint64_t{3 * 4096 + 256}}) {
    auto table2 = std::make_shared<Wavetable>(&constants, 0, 0, "");
    table2->setMaxImageSize(memory);
    auto c = table2->newGeneratedWaveform(Signal(std::vector<double>(32, 0.0), 1), "c", {});
    auto d = table2->newGeneratedWaveform(Signal(std::vector<double>(32, 0.0), 1), "d", {});
    for (const auto& w : {c, d}) w->markedForLoad = true;
    c->allocationSize = 8192 + 64;
    d->allocationSize = 256;
    table2->setUsedWaveforms({c, d});
    const std::string outcome = refusal([&] { table2->allocate(true, true); });
    if (memory < 3 * 4096 + 256) {
      EXPECT_EQ(outcome, formatCompilerMessage(250, 12544u, memory));
      continue;
    }
    EXPECT_EQ(outcome, "no refusal");
    EXPECT_EQ(c->address, 0u);
    EXPECT_EQ(d->address, 3u * 4096);
  }
}

TEST_F(FifoLayout, NoRegionWrapsPastTheTopOfTheAddressRange) {
  auto table2 = std::make_shared<Wavetable>(&constants, 0xFFFFF000u, 0, "");
  auto w = table2->newGeneratedWaveform(Signal(std::vector<double>(32, 0.0), 1), "f", {});
  w->markedForLoad = true;
  w->allocationSize = 8192;
  table2->setUsedWaveforms({w});
  EXPECT_EQ(refusal([&] { table2->allocate(true, true); }), "Waveform allocation error: Out of memory");
  w->fixedAllocation = true;
  EXPECT_EQ(refusal([&] { table2->allocate(true, true); }),
            "Waveform allocation error: Waveforms requiring fixed allocation exceed cache memory size");
}

}  // namespace
}  // namespace orvane::sequencer::testing
