// The way of one subscription's values from the simulation to its subscriber's handle.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/capability.h>

#include "simserver/kernel_feed.hpp"

namespace orvane::sim {
namespace {

// Counts the values and vector bytes it is sent.
class CountingHandle final : public orvane_capnp::StreamingHandle::Server {
 public:
  CountingHandle(std::size_t& values, std::size_t& bytes) : values_(values), bytes_(bytes) {}

 protected:
  kj::Promise<void> sendValues(SendValuesContext context) override {
    for (const auto value : context.getParams().getValues()) {
      ++values_;
      bytes_ += value.getValue().getVectorData().getData().size();
    }
    return kj::READY_NOW;
  }

 private:
  std::size_t& values_;
  std::size_t& bytes_;
};

TEST(KernelFeedTest, AStalledSubscriberHoldsAtMostTheByteLimitAndThenTakesValuesAgain) {
  kj::EventLoop loop;
  kj::WaitScope waitScope(loop);
  std::size_t values = 0;
  std::size_t bytes = 0;
  orvane_capnp::StreamingHandle::Client handle = kj::heap<CountingHandle>(values, bytes);
  KernelFeed feed;
  // Large sample vectors pile up while nothing is sent: far fewer than the count limit, far
  // more than the byte limit.
  constexpr std::size_t kItemBytes = std::size_t{1} << 20;
  const auto item = [](std::uint64_t timestamp) {
    return KernelFeed::Item{"/dev8001/demods/0/sample", timestamp, VectorValue{0, std::vector<std::uint8_t>(kItemBytes)},
                            value_type::demodSample, 0};
  };
  for (std::uint64_t i = 0; i < 200; ++i) EXPECT_TRUE(feed.push(item(i)));
  auto running = feed.run(handle);
  waitScope.poll();
  EXPECT_LT(values, KernelFeed::maxPendingBytes / kItemBytes + 1);
  EXPECT_GE(values, KernelFeed::maxPendingBytes / kItemBytes - 1);
  EXPECT_EQ(bytes, values * kItemBytes);

  // Drained, the feed takes values again.
  const std::size_t before = values;
  EXPECT_TRUE(feed.push(item(1000)));
  waitScope.poll();
  EXPECT_EQ(values, before + 1);
  feed.close();
  running.wait(waitScope);
  EXPECT_FALSE(feed.push(item(1001)));
}

}  // namespace
}  // namespace orvane::sim
