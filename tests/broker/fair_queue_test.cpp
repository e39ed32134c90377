#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include "../capnp/capnp_test_support.hpp"
#include "broker/fair_queue.hpp"
#include "broker/producer_consumer_map.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane::broker {
namespace {

using namespace orvane::testing;
using ::testing::ElementsAre;
using std::chrono::milliseconds;

class FairQueueTest : public ::testing::Test {
 protected:
  ~FairQueueTest() noexcept override = default;

  void push(const std::string& path, std::uint64_t timestamp = 1, const ValueSetter& value = doubleValue(1.0)) {
    HeldValue held(path, timestamp, value);
    queue->push(held.reader());
  }

  // The path of the next event, empty when `populate` timed out.
  std::string next(milliseconds timeout = milliseconds(0)) {
    auto result = queue->populate(*event, timeout).wait(io_.waitScope);
    EXPECT_TRUE(result.hasValue());
    return eventHasData(*event) ? getEventPath(*event) : std::string();
  }

  std::vector<std::string> nextPaths(int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back(next());
    return paths;
  }

  static std::uint64_t sizeOfDouble(const std::string& path) {
    HeldValue held(path, 1, doubleValue(1.0));
    return held.reader().totalSize().wordCount * 8;
  }

  kj::AsyncIoContext io_ = kj::setupAsyncIo();
  std::unique_ptr<FairQueue> queue = std::make_unique<FairQueue>(io_.provider->getTimer(), 320'000'000);
  std::unique_ptr<VQEvent> event = newEvent();
};

TEST_F(FairQueueTest, PathsTakeTurnsInByteOrderAfterTheLastHandedOut) {
  push("/dev1/a");
  push("/dev1/c");
  push("/dev1/b");
  EXPECT_THAT(nextPaths(2), ElementsAre("/DEV1/A", "/DEV1/B"));
  push("/dev1/a");
  push("/dev1/c");
  EXPECT_THAT(nextPaths(3), ElementsAre("/DEV1/C", "/DEV1/A", ""));
}

TEST_F(FairQueueTest, WaitingConsumersAreServedInTheOrderTheyCame) {
  auto secondEvent = newEvent();
  auto first = queue->populate(*event, milliseconds(10000));
  auto second = queue->populate(*secondEvent, milliseconds(10000));
  io_.waitScope.poll();
  push("/dev1/b");
  push("/dev1/a");
  first.wait(io_.waitScope).get();
  second.wait(io_.waitScope).get();
  EXPECT_EQ(getEventPath(*event), "/DEV1/B");
  EXPECT_EQ(getEventPath(*secondEvent), "/DEV1/A");
}

TEST_F(FairQueueTest, ATimeOutIsSuccessWithAClearedEvent) {
  push("/dev1/a");
  EXPECT_EQ(next(), "/DEV1/A") << "a pending path is handed out even with time-out 0";
  EXPECT_EQ(next(milliseconds(5)), "");
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(getEventPath(*event), "");
}

TEST_F(FairQueueTest, EachPathHoldsAtMostItsLimitOldestFirst) {
  const std::uint64_t one = sizeOfDouble("/dev1/a");
  struct Case {
    const char* name;
    std::uint64_t limit;
    int values;
    std::size_t kept;
  };
  for (const Case& c : {Case{"two fit, the third evicts the first", one * 2 + one / 2, 3, 2},
                        Case{"all fit", one * 3, 3, 3}, Case{"a value over the limit empties the queue", one - 1, 1, 0}}) {
    SCOPED_TRACE(c.name);
    queue = std::make_unique<FairQueue>(io_.provider->getTimer(), c.limit);
    for (int i = 0; i < c.values; ++i) push("/dev1/a", 10 + i);
    const auto* node = queue->paths().find("/dev1/a");
    ASSERT_NE(node, nullptr);
    const auto& values = node->value()->values();
    ASSERT_EQ(values.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(values.back().reader().getMetadata().getTimestamp(), 10u + c.values - 1);
    }
    EXPECT_EQ(queue->heldBytes(), c.kept * one);
  }
}

TEST_F(FairQueueTest, AllPathsTogetherHoldAtMostTheGlobalLimit) {
  LogCapture logs;
  const std::uint64_t one = sizeOfDouble("/dev1/a");
  queue = std::make_unique<FairQueue>(io_.provider->getTimer(), 320'000'000, one * 2);
  push("/dev1/a");
  push("/dev1/b");
  push("/dev1/a");
  EXPECT_EQ(queue->heldBytes(), one * 2);
  EXPECT_TRUE(logs.contains(logging::Severity::warning, "values are dropped"));
  EXPECT_EQ(next(), "/DEV1/A");
  push("/dev1/c");  // room again
  EXPECT_THAT(nextPaths(2), ElementsAre("/DEV1/B", "/DEV1/C"));
}

TEST_F(FairQueueTest, DropOlderThanRemovesQueuedValuesAndRefusesLaterOnes) {
  for (std::uint64_t t : {998, 999, 1000}) push("/dev1/a", t);
  auto& queueOfA = *queue->paths().find("/dev1/a")->value();
  queueOfA.dropOlderThan(1000);
  push("/dev1/a", 999);
  push("/dev1/a", 1001);
  std::vector<std::uint64_t> kept;
  for (const auto& v : queueOfA.values()) kept.push_back(v.reader().getMetadata().getTimestamp());
  EXPECT_THAT(kept, ElementsAre(1000, 1001));
}

TEST_F(FairQueueTest, APathEmptiedWhileWaitingIsSkipped) {
  push("/dev1/a", 5);
  push("/dev1/b", 5);
  queue->paths().find("/dev1/a")->value()->dropOlderThan(10);
  EXPECT_THAT(nextPaths(2), ElementsAre("/DEV1/B", ""));
}

TEST_F(FairQueueTest, EveryPathGetsAQueueOfItsOwnWhateverTheOrder) {
  push("/dev1/demods/0/sample");
  push("/dev1/demods");  // a level of the longer path
  push("/dev1/x");
  push("/dev1/x/y");     // a path below one that has a queue
  EXPECT_THAT(nextPaths(5), ElementsAre("/DEV1/DEMODS", "/DEV1/DEMODS/0/SAMPLE", "/DEV1/X", "/DEV1/X/Y", ""));
  HeldValue noPath;
  EXPECT_THROW(queue->push(noPath.reader()), VQException);
}

TEST_F(FairQueueTest, AValueThatCannotBeWrittenIsDroppedAndThePathGoesOn) {
  LogCapture logs;
  push("/dev1/a", 1, vectorValue(/*element type*/ 9, {1, 2, 3, 4}));
  push("/dev1/a", 2, doubleValue(2.5));
  EXPECT_EQ(next(), "/DEV1/A");
  EXPECT_EQ(event->count, 1u);
  EXPECT_TRUE(logs.contains(logging::Severity::error, "Dropping a value of /dev1/a"));
  EXPECT_EQ(next(), "");
}

TEST_F(FairQueueTest, ALargeVectorTakesSeveralEvents) {
  std::vector<double> samples(kMaxEventSize / sizeof(double) * 2 + 5, 0.5);
  push("/dev1/wave", 1, vectorValue(5, bytesOf(samples)));
  push("/dev1/other");
  // The vector's blocks alternate with the other path's turn.
  EXPECT_THAT(nextPaths(5), ElementsAre("/DEV1/OTHER", "/DEV1/WAVE", "/DEV1/WAVE", "/DEV1/WAVE", ""));
}

TEST_F(FairQueueTest, DestroyingTheQueueCancelsWaitingConsumers) {
  auto waiting = queue->populate(*event, milliseconds(10000));
  io_.waitScope.poll();
  queue.reset();
  const auto result = waiting.wait(io_.waitScope);
  EXPECT_TRUE(result.hasException());
}

// The hand-out on its own: a consumer cancelled after its key was handed to it gives it back.
TEST(ProducerConsumerMapTest, ATicketDroppedUnusedPutsItsKeyBack) {
  kj::EventLoop loop;
  kj::WaitScope waitScope(loop);
  int a = 1;
  int b = 2;
  ProducerConsumerMap<int*> map;

  map.push("a", &a);
  map.pop() = nullptr;  // handed out, then cancelled before use
  EXPECT_TRUE(map.isPending("a"));

  auto waiting = map.pop().then([](auto&& ticket) { return ticket.key(); });
  map.pop() = nullptr;  // handed out from pending, then cancelled
  waiting = nullptr;    // a waiting consumer cancelled: the next value skips it
  map.push("b", &b);
  EXPECT_TRUE(map.isPending("a"));
  EXPECT_TRUE(map.isPending("b"));

  // The turn goes on after "a", handed out last.
  for (const char* expected : {"b", "a"}) {
    auto taken = map.pop().wait(waitScope);
    taken.take();
    EXPECT_EQ(taken.key(), expected);
    EXPECT_FALSE(map.isPending(expected));
  }
}

// The ready list behind the queue: entries registered once by key, handed out in round robin
// over the keys' byte order after the entry handed out last, whatever the order of
// registration, also across keys registered between others while entries are pending.
struct ReadyListCase {
  const char* name;
  // Steps: "+key" registers a key, "!key" makes its entry ready, "?key" expects the next pending
  // entry to be that key ("?" alone: none is pending).
  std::vector<std::string> steps;
};

class ReadyListTest : public ::testing::TestWithParam<ReadyListCase> {};

TEST_P(ReadyListTest, HandsOutInByteOrderAfterTheLastHandedOut) {
  kj::EventLoop loop;
  kj::WaitScope waitScope(loop);
  std::deque<std::string> keys;  // stable texts for the list's views
  std::map<std::string, ReadyList<int>::Id> ids;
  ReadyList<int> list;
  for (const std::string& step : GetParam().steps) {
    const std::string key = step.substr(1);
    switch (step[0]) {
      case '+':
        keys.push_back(key);
        ids[key] = list.add(keys.back(), static_cast<int>(keys.size()));
        break;
      case '!':
        list.push(ids.at(key));
        break;
      case '?': {
        auto ticket = list.tryPop();
        if (key.empty()) {
          EXPECT_FALSE(ticket.has_value()) << "at step " << step;
          break;
        }
        ASSERT_TRUE(ticket.has_value()) << "at step " << step;
        ticket->take();
        EXPECT_EQ(ticket->id(), ids.at(key)) << "at step " << step;
        EXPECT_FALSE(list.isPending(ids.at(key)));
        break;
      }
    }
  }
}

std::vector<std::string> manyKeys() {
  // 130 keys span three words of pending flags; k000 .. k129 in byte order.
  std::vector<std::string> steps;
  for (int i = 129; i >= 0; --i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    steps.push_back(std::string("+") + key);
  }
  for (const char* step : {"!k127", "!k003", "!k064", "?k003", "!k001", "?k064", "?k127", "?k001", "?"}) {
    steps.emplace_back(step);
  }
  return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadyListTest,
    ::testing::Values(
        ReadyListCase{"ThreePathsAsTheQueueSees",
                      {"+/dev1/a", "+/dev1/c", "+/dev1/b", "!/dev1/a", "!/dev1/c", "!/dev1/b", "?/dev1/a", "?/dev1/b",
                       "!/dev1/a", "!/dev1/c", "?/dev1/c", "?/dev1/a", "?"}},
        ReadyListCase{"ReadyTwiceIsPendingOnce", {"+a", "!a", "!a", "?a", "?"}},
        ReadyListCase{"AKeyRegisteredBetweenPendingOnesTakesItsPlace",
                      {"+b", "+d", "!b", "!d", "?b", "+c", "+a", "!c", "!a", "?c", "?d", "?a", "?"}},
        ReadyListCase{"AKeyRegisteredFirstKeepsTheTurnGoing", {"+m", "+n", "!m", "!n", "?m", "+a", "!a", "?n", "?a"}},
        ReadyListCase{"ManyKeysAcrossFlagWords", manyKeys()}),
    [](const ::testing::TestParamInfo<ReadyListCase>& info) { return std::string(info.param.name); });

// A consumer cancelled after the hand-out gives its entry back; a waiting consumer gets the next
// entry made ready, and one cancelled while waiting is passed over.
TEST(ReadyListTest, NoEntryIsStrandedByACancelledConsumer) {
  kj::EventLoop loop;
  kj::WaitScope waitScope(loop);
  const std::string a = "a";
  const std::string b = "b";
  ReadyList<int> list;
  const auto idA = list.add(a, 1);
  const auto idB = list.add(b, 2);

  list.push(idA);
  list.pop() = nullptr;  // handed out, then cancelled before use
  EXPECT_TRUE(list.isPending(idA));

  auto handedThenCancelled = list.pop().then([](auto&& ticket) { return ticket.id(); });
  list.pop() = nullptr;             // nothing pending: a waiting consumer, cancelled at once
  handedThenCancelled = nullptr;    // handed "a" from pending, cancelled before its turn ran
  EXPECT_TRUE(list.isPending(idA));
  EXPECT_FALSE(list.hasWaiters());

  list.tryPop()->take();
  auto waiting = list.pop();
  EXPECT_TRUE(list.hasWaiters());
  list.push(idB);
  auto handed = waiting.wait(waitScope);
  handed.take();
  EXPECT_EQ(handed.id(), idB);
  EXPECT_FALSE(list.isPending(idB));
  EXPECT_FALSE(list.hasWaiters());
}

TEST(ReadyListTest, DestroyingTheListFailsWaitingConsumers) {
  kj::EventLoop loop;
  kj::WaitScope waitScope(loop);
  auto list = std::make_unique<ReadyList<int>>();
  auto waiting = list->pop().then([](auto&& ticket) {
    ticket.take();
    return ticket.id();
  });
  waiting = waiting.eagerlyEvaluate(nullptr);
  waitScope.poll();
  list.reset();
  EXPECT_THROW(waiting.wait(waitScope), kj::Exception);
}

}  // namespace
}  // namespace orvane::broker
