// The processing queue between two threads: a stop wakes a waiting worker at once.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "modules/daq/trigger_meta_data.hpp"

namespace orvane {
namespace {

TEST(MetaDataProcessingQueueThreads, StopWakesAWaitingPop) {
  detail::MetaDataProcessingQueue queue;
  auto waiting = std::async(std::launch::async, [&] {
    detail::TriggerMetaDataPtr out;
    const bool stopped = queue.pop(out);
    return stopped && !out;
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  queue.stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());

  detail::MetaDataProcessingQueue fed;
  auto taking = std::async(std::launch::async, [&] {
    detail::TriggerMetaDataPtr out;
    return fed.popWithin(out, 5'000'000) == detail::MetaDataProcessingQueue::PopResult::record && out;
  });
  fed.push(std::make_shared<detail::TriggerMetaData>(TriggerEvent{1, 0}, 1, 0.0), 5);
  EXPECT_TRUE(taking.get());
}

}  // namespace
}  // namespace orvane
