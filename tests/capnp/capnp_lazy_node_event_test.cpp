#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include "async/kj_io_context_thread.hpp"
#include "capnp/capnp_lazy_node_event.hpp"
#include "lazy_reply.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

// Lazy events made on this thread's event loop, with a collector that keeps their reply.
class LazyNodeEventTest : public ::testing::Test {
 protected:
  ~LazyNodeEventTest() noexcept override = default;

  std::vector<std::unique_ptr<LazyNodeEvent>> convert(std::unique_ptr<GetValuesReply> reply) {
    return lazilyConvertResponse(asRpcResponse(std::move(reply), [this] { released = true; }), collector_);
  }

  // Lets the event loop run what is ready (the release of a reply let go of).
  void turnLoop() { context_->waitScope().poll(); }

  bool released = false;

 private:
  kj::Own<kj_asio::ThreadLocalExecutionContext> context_ = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  kj_asio::GarbageCollector collector_;
};

TEST_F(LazyNodeEventTest, OneEventPerEntryInListOrderSharingTheReply) {
  auto reply = std::make_unique<GetValuesReply>(3);
  reply->ok(0, "/dev1/a", 1, int64Value(7));
  reply->ok(1, "/dev1/b", 2, doubleValue(2.5));
  reply->ok(2, "/dev1/c", 3, stringValue("text"));
  auto events = convert(std::move(reply));
  ASSERT_EQ(events.size(), 3u);

  // Event records carry the path upper-cased.
  const char* paths[] = {"/DEV1/A", "/DEV1/B", "/DEV1/C"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    auto event = newEvent();
    auto& lazy = dynamic_cast<CapnProtoLazyNodeEvent&>(*events[i]);
    EXPECT_TRUE(lazy.hasMore()) << "before fill";
    EXPECT_FALSE(lazy.empty());
    lazy.fill(*event);
    EXPECT_FALSE(lazy.hasMore()) << "after fill";
    EXPECT_TRUE(lazy.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(event->path)), paths[i]);
  }

  // The reply stays until the last event goes, and goes on the loop's next turn.
  events.erase(events.begin(), events.begin() + 2);
  turnLoop();
  EXPECT_FALSE(released);
  events.clear();
  turnLoop();
  EXPECT_TRUE(released);
}

TEST_F(LazyNodeEventTest, AVectorLargerThanOneBlockTakesSeveralFills) {
  const std::vector<double> samples(kMaxEventSize / sizeof(double) + 1000, 1.5);
  auto reply = std::make_unique<GetValuesReply>(1);
  reply->ok(0, "/dev1/wave", 9, vectorValue(/*double*/ 5, bytesOf(samples)));
  auto events = convert(std::move(reply));
  ASSERT_EQ(events.size(), 1u);

  auto event = newEvent();
  int fills = 0;
  do {
    events[0]->fill(*event);
    ++fills;
  } while (!events[0]->empty() && fills < 10);
  EXPECT_EQ(fills, 2);
  EXPECT_TRUE(events[0]->empty());
}

TEST_F(LazyNodeEventTest, AKernelErrorIsThrownByFill) {
  auto reply = std::make_unique<GetValuesReply>(2);
  reply->err(0, 0x8000, "node is locked");
  reply->ok(1, "/dev1/ok", 1, int64Value(1));
  auto events = convert(std::move(reply));
  ASSERT_EQ(events.size(), 2u);
  auto event = newEvent();
  expectClientError<ApiServerException>([&] { events[0]->fill(*event); }, 0x8000, "node is locked");
  // The failed entry does not spoil its neighbour.
  events[1]->fill(*event);
  EXPECT_TRUE(events[1]->empty());
}

TEST_F(LazyNodeEventTest, AnUnknownResultTagIsADecodingError) {
  auto reply = std::make_unique<GetValuesReply>(1);
  setRawTag(reply->entry(0), kResultTagOffset, 2);
  auto events = convert(std::move(reply));
  auto event = newEvent();
  try {
    events[0]->fill(*event);
    ADD_FAILURE() << "filled";
  } catch (const VQException& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("Result::Reader contains an unknown union alternative"));
  }
}

TEST_F(LazyNodeEventTest, AReplyWithoutResultIsRefusedAndReleased) {
  EXPECT_THROW(convert(std::make_unique<GetValuesReply>()), ApiInternalException);
  turnLoop();
  EXPECT_TRUE(released);
}

TEST_F(LazyNodeEventTest, AnEmptyResultListGivesNoEvents) {
  EXPECT_TRUE(convert(std::make_unique<GetValuesReply>(0)).empty());
}

}  // namespace
}  // namespace orvane
