#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

class SlowReader final : public StringNodeReader {
 public:
  ~SlowReader() override { detachLink(); }
  std::string getString(const NodePath& path) override {
    reads.fetch_add(1);
    std::this_thread::yield();
    return path.str().ends_with("devtype") ? "TRVQA4" : "";
  }
  std::atomic<int> reads{0};
};

// A type held on a worker thread while its reader is destroyed on another: the worker either
// resolves it before the reader goes or is told the reader is gone, never reads through a
// destroyed object.
TEST(LazyDeviceTypeThreadingTest, ResolvingRacesTheReadersEndSafely) {
  for (int round = 0; round < 50; ++round) {
    auto reader = std::make_unique<SlowReader>();
    LazyDeviceType type(*reader, "dev1");
    std::atomic<bool> start{false};
    std::string outcome;
    std::thread worker([&] {
      while (!start.load()) std::this_thread::yield();
      try {
        outcome = deviceTypeName(type.get().getType());
      } catch (const VQAPIException&) {
        outcome = "gone";
      }
    });
    start.store(true);
    reader.reset();
    worker.join();
    EXPECT_TRUE(outcome == "TRVQA4" || outcome == "gone") << outcome;
  }
}

}  // namespace
}  // namespace orvane
