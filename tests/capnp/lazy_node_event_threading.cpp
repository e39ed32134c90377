// Lazy node events leave the event loop's thread; the reply they share must come back to it.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include "async/kj_io_context_thread.hpp"
#include "capnp/capnp_lazy_node_event.hpp"
#include "lazy_reply.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

TEST(LazyNodeEventThreadingTest, TheReplyIsReleasedOnTheLoopThreadWhenTheLastEventDiesElsewhere) {
  auto context = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  kj_asio::GarbageCollector collector;
  const std::thread::id loopThread = std::this_thread::get_id();

  auto released = kj::newPromiseAndFulfiller<std::thread::id>();
  auto reply = std::make_unique<GetValuesReply>(2);
  reply->ok(0, "/dev1/a", 1, int64Value(1));
  reply->ok(1, "/dev1/b", 2, doubleValue(2.0));
  auto events = lazilyConvertResponse(
      asRpcResponse(std::move(reply), [&] { released.fulfiller->fulfill(std::this_thread::get_id()); }),
      collector);
  ASSERT_EQ(events.size(), 2u);

  // Each event goes to a thread of its own, is filled there and dies there.
  std::vector<std::thread> consumers;
  for (auto& event : events) {
    consumers.emplace_back([event = std::move(event)]() mutable {
      auto record = newEvent();
      while (!event->empty()) event->fill(*record);
      event.reset();
    });
  }
  for (auto& consumer : consumers) consumer.join();

  EXPECT_EQ(released.promise.wait(context->waitScope()), loopThread);
}

}  // namespace
}  // namespace orvane
