#include <gtest/gtest.h>

#include <vector>

#include "binmsg/buffer_releasing.hpp"
#include "binmsg/session_raw_sequence.hpp"
#include "binmsg/temporary_buffers.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::test {
namespace {

// A queue whose records come from the given buffer ids, sequences from firstSequence on.
MessageQueue queueOf(std::initializer_list<std::uint16_t> bufferIds, std::uint64_t firstSequence = 0) {
  MessageQueue queue;
  for (const std::uint16_t id : bufferIds) {
    SessionRawSequence& record = queue.emplace_back();
    record.bufferId = id;
    record.sequence = firstSequence++;
  }
  return queue;
}

std::vector<std::uint16_t> releaseAll(MessageQueue& queue) {
  std::vector<std::uint16_t> released;
  ScatterBufferReleasing::releaseBuffers(queue, [&](std::uint16_t id) { released.push_back(id); });
  return released;
}

TEST(ReleaseBuffers, ReleasesEachFullyConsumedRunOnceAndDropsTheReleasedFront) {
  struct Case {
    const char* name;
    std::vector<bool> consumed;  // per record of the queue below
    std::vector<std::uint16_t> released;
    std::size_t remaining;
  };
  // Buffer 3 holds three messages, a temporary buffer one, buffer 4 two.
  const Case cases[] = {
      {"all consumed", {true, true, true, true, true, true}, {3, 0x8000, 4}, 0},
      {"nothing consumed", {false, false, false, false, false, false}, {}, 6},
      {"one open record holds its run", {true, false, true, true, true, true}, {0x8000, 4}, 6},
      {"front run released, middle open", {true, true, true, false, true, true}, {3, 4}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageQueue queue = queueOf({3, 3, 3, 0x8000, 4, 4});
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (c.consumed[i]) queue[i].markConsumed();
    }
    EXPECT_EQ(releaseAll(queue), c.released);
    EXPECT_EQ(queue.size(), c.remaining);
    // A second round releases nothing again.
    EXPECT_TRUE(releaseAll(queue).empty());
  }
}

TEST(ReleaseBuffers, HeldOrRetainedRecordsAreNotConsumed) {
  MessageQueue queue = queueOf({1, 1});
  queue[0].markConsumed();
  queue[1].markHeld();
  EXPECT_FALSE(queue[1].isAvailable());
  EXPECT_TRUE(releaseAll(queue).empty());
  queue[1].clearHeld();
  queue[1].markRetained();
  EXPECT_TRUE(queue[1].isAvailable()) << "retained does not count against availability";
  EXPECT_TRUE(releaseAll(queue).empty());
  queue[1].markConsumed();
  EXPECT_EQ(releaseAll(queue), std::vector<std::uint16_t>{1});
  EXPECT_TRUE(queue.empty());
}

TEST(MessageQueueCursor, KeepsDesignatingTheSameRecordAcrossRemovals) {
  struct Case {
    std::uint64_t position;
    std::uint64_t expected;
  };
  for (const Case c : {Case{7, 2}, Case{3, 0}, Case{5, 0}, Case{9, 4}}) {
    SCOPED_TRACE(::testing::Message() << "cursor at " << c.position);
    MessageQueue queue = queueOf({0, 0, 0, 0, 0, 1, 1, 1, 1, 1});
    MessageQueueCursor cursor;
    cursor.update(queue);
    for (std::uint64_t i = 0; i < c.position; ++i) cursor.advance();
    for (int i = 0; i < 5; ++i) queue[static_cast<std::size_t>(i)].markConsumed();
    releaseAll(queue);
    ASSERT_EQ(queue.size(), 5u);
    cursor.update(queue);
    EXPECT_EQ(cursor.position(), c.expected) << "from " << c.position;
  }
  MessageQueueCursor cursor;
  MessageQueue empty;
  cursor.advance();
  cursor.update(empty);
  EXPECT_EQ(cursor.position(), 0u);
  EXPECT_FALSE(cursor.before(0));
}

TEST(TemporaryBuffers, ReusesTheLowestFreeIdAndKeepsFourSlots) {
  TemporaryBuffers buffers(0x8000);
  std::vector<std::uint16_t> ids;
  for (std::uint8_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(::testing::Message() << "block " << int{i});
    std::vector<std::uint8_t> block(10, i);
    ids.push_back(buffers.swapIn(block));
    EXPECT_TRUE(block.empty());
  }
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{0x8000, 0x8001, 0x8002, 0x8003, 0x8004, 0x8005}));
  EXPECT_EQ(buffers.data(0x8002)[0], 2);
  EXPECT_EQ(buffers.bytesHeld(), 60u);

  buffers.release(0x8001);
  buffers.release(0x8003);
  std::vector<std::uint8_t> block(3, 9);
  EXPECT_EQ(buffers.swapIn(block), 0x8001);

  for (const std::uint16_t id : {0x8000, 0x8001, 0x8002, 0x8004, 0x8005}) buffers.release(id);
  EXPECT_EQ(buffers.slotCount(), 4u);
  EXPECT_EQ(buffers.bytesHeld(), 0u);
  EXPECT_THROW(buffers.data(0x8009), VQIOInternalException);
  buffers.release(0x1234);  // names no slot: ignored
}

TEST(TemporaryBuffers, RunsOutOfIdsAboveSixteenBits) {
  TemporaryBuffers buffers(0xFFFE);
  std::vector<std::uint8_t> a(1, 1), b(1, 2), c(1, 3);
  EXPECT_EQ(buffers.swapIn(a), 0xFFFE);
  EXPECT_EQ(buffers.swapIn(b), 0xFFFF);
  try {
    buffers.swapIn(c);
    FAIL() << "expected VQIOInternalException";
  } catch (const VQIOInternalException& e) {
    EXPECT_STREQ(e.what(), "Temporary buffer id is too large.");
  }
  EXPECT_EQ(buffers.bytesHeld(), 2u);
}

}  // namespace
}  // namespace orvane::test
