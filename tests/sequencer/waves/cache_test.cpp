#include <gtest/gtest.h>

#include "sequencer/waves/cache.hpp"
#include "wave_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

using State = Cache::State;

class CacheModel : public WaveFixture {
 protected:
  std::shared_ptr<Waveform> named(const std::string& name) {
    return std::make_shared<Waveform>(name, WaveformKind::Generated, &constants);
  }
  std::shared_ptr<Cache::Pointer> listed(Cache& cache, std::uint32_t position, std::uint32_t size, State state,
                                         const std::string& name = "w") {
    auto p = std::make_shared<Cache::Pointer>();
    p->position = position;
    p->size = size;
    p->state = state;
    p->waveform = named(name);
    cache.insert(p);
    return p;
  }
};

TEST_F(CacheModel, DirectCacheKeepsNothing) {
  Cache cache(0x100000, 64, true);
  const auto p = cache.allocate(named("a"), 0x180000, 1, false);
  EXPECT_EQ(p->position, 0u);
  EXPECT_EQ(p->segments, 1u) << "never streamed";
  EXPECT_FALSE(cache.contains(p));
  EXPECT_TRUE(cache.pointers().empty());
}

TEST_F(CacheModel, PlacementAppendsThenSearchesGaps) {
  Cache cache(1000, 10, false);
  EXPECT_EQ(cache.place(named("first"), 995, false)->position, 0u) << "an empty list takes anything at 0";
  Cache c2(1000, 10, false);
  listed(c2, 0, 100, State::Loaded);
  listed(c2, 300, 100, State::Free);
  EXPECT_EQ(c2.getBestPosition(500, false)->position, 400u) << "behind the last entry even when it is free";
  listed(c2, 400, 500, State::Loaded);
  // Gaps between live entries: [100, 400) (the free entry is skipped) and behind 900.
  EXPECT_EQ(c2.getBestPosition(200, false)->position, 100u);
  listed(c2, 150, 50, State::Loaded);
  // Now gaps of 50 at 100 and 200 at 200: an exact fit wins at once, the smallest larger gap
  // otherwise.
  EXPECT_EQ(c2.getBestPosition(50, true)->position, 100u);
  EXPECT_EQ(c2.getBestPosition(40, true)->position, 100u);
  EXPECT_EQ(c2.getBestPosition(60, true)->position, 200u);
  EXPECT_EQ(c2.getBestPosition(100, true)->position, 200u);
  EXPECT_THROW(c2.getBestPosition(300, true), CacheException);
  try {
    c2.getBestPosition(300, true);
  } catch (const CacheException& e) {
    EXPECT_EQ(e.what(), getCompilerMessage(21));
  }
}

TEST_F(CacheModel, TheSpaceBehindTheLastLiveEntryComesLast) {
  Cache cache(1000, 10, false);
  listed(cache, 0, 100, State::Loaded);
  listed(cache, 100, 100, State::Loaded);
  listed(cache, 200, 100, State::Free);
  EXPECT_EQ(cache.getBestPosition(50, true)->position, 200u);
  EXPECT_EQ(cache.getBestPosition(800, true)->position, 200u);
  EXPECT_THROW(cache.getBestPosition(801, true), CacheException);
}

TEST_F(CacheModel, LockedAllocationsAreIgnoredByTheGapSearch) {
  Cache cache(1000, 10, false);
  listed(cache, 0, 100, State::Loaded);
  auto locked = listed(cache, 100, 100, State::Loaded, "locked");
  locked->waveform->locked = true;
  listed(cache, 400, 600, State::Loaded);
  EXPECT_EQ(cache.getBestPosition(300, true)->position, 100u);
}

TEST_F(CacheModel, InsertRemovesOverlapsAndKeepsOrder) {
  Cache cache(1000, 10, false);
  auto a = listed(cache, 0, 100, State::Loaded, "a");
  auto b = listed(cache, 200, 100, State::Loaded, "b");
  auto c = listed(cache, 50, 100, State::Loaded, "c");
  EXPECT_FALSE(cache.contains(a));
  EXPECT_TRUE(cache.contains(b));
  ASSERT_EQ(cache.pointers().size(), 2u);
  EXPECT_EQ(cache.pointers()[0], c);
  EXPECT_EQ(cache.pointers()[1], b);
}

TEST_F(CacheModel, SizesAreRoundedToTheGranularity) {
  Cache cache(0x20000, 32, false);
  EXPECT_EQ(cache.place(named("a"), 33, false)->size, 64u);
  const auto second = cache.place(named("b"), 33, false);
  EXPECT_EQ(second->position, 64u);
  EXPECT_EQ(second->size, 64u);
}

TEST_F(CacheModel, LargeWaveformsAreStreamedThroughHalfBuffers) {
  Cache cache(0x100000, 64, false);
  const auto p = cache.allocate(named("big"), 0x180000, 1, false);
  EXPECT_EQ(p->position, 0u);
  EXPECT_EQ(p->size, 0x80000u);
  EXPECT_EQ(p->mask, ~0x40000u);
  EXPECT_EQ(p->segments, 7u);
}

TEST_F(CacheModel, StreamingWithNoFreeShareIsCacheFull) {
  Cache cache(1024, 64, false);
  listed(cache, 0, 1024, State::Loaded);
  try {
    cache.allocate(named("more"), 100, 2, false);
    FAIL();
  } catch (const CacheException& e) {
    EXPECT_EQ(e.what(), getCompilerMessage(21));
  }
}

TEST_F(CacheModel, PlayStatesAndClonesShareRecords) {
  Cache cache(1000, 10, false);
  auto a = listed(cache, 0, 100, State::Loaded, "a");
  auto b = listed(cache, 100, 100, State::Loaded, "b");
  cache.play(a, 3);
  EXPECT_EQ(a->state, State::PlayingRelease);
  auto branch = cache.clone();
  branch->play(b, 0);
  EXPECT_EQ(a->state, State::Free) << "the clone changes the shared record";
  EXPECT_EQ(b->state, State::PlayingKeep);
  branch->place(named("c"), 50, false);
  EXPECT_EQ(cache.pointers().size(), 2u) << "but not the original's list";
  auto gone = std::make_shared<Cache::Pointer>(*a);
  gone->position = 500;
  cache.play(gone, 3);
  EXPECT_EQ(b->state, State::Loaded) << "playing an unlisted pointer still ends the previous play";
  cache.markLoaded(a);
  EXPECT_EQ(a->state, State::Loaded);
  EXPECT_THROW(cache.play(nullptr, 3), CacheException);
}

}  // namespace
}  // namespace orvane::sequencer::testing
