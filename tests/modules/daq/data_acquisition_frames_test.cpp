// The frames of the data acquisition module over a session on the fake connection, with the
// samples coming as a test lets them: in a burst, slower than the buffer periods pass (as a
// worker that runs late sees its stream), or with the device clock just started.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "daq_test_events.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"
#include "session_fixture.hpp"

using orvane::testing::TempDirectory;

namespace orvane::test {
namespace {

using orvane::testing::eventually;

constexpr const char* kSamplePath = "/dev1/demods/0/sample";
// 2 kHz on a 60 MHz clock; a frame of 100 columns of one sample lasts 50 ms.
constexpr std::uint64_t kTicksPerSample = 30000;
constexpr std::uint64_t kColumns = 100;
constexpr std::uint64_t kFrameTicks = kColumns * kTicksPerSample;

// Samples first .. first + count - 1 of a stream whose x is the sample's number.
FakeEvent demodEvent(const std::vector<CoreDemodSample>& samples) {
  FakeEvent e{VQ_VALUE_TYPE_DEMOD_SAMPLE, kSamplePath, {}, static_cast<std::uint32_t>(samples.size())};
  e.bytes.assign(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(CoreDemodSample));
  return e;
}

// Samples first .. first + count - 1 of a stream whose x is the sample's number, from a second
// after the device clock started.
FakeEvent numberedSamples(std::uint64_t first, std::uint64_t count) {
  std::vector<CoreDemodSample> samples;
  for (std::uint64_t k = first; k < first + count; ++k) {
    samples.push_back(demodSample(60000000 + k * kTicksPerSample, static_cast<double>(k)));
  }
  return demodEvent(samples);
}

// The finished grids of x, oldest first, by the time of their first cell.
class FinishedGrids {
 public:
  // Reads the module once and keeps the finished grids it hands over.
  void read(CoreModule& module) {
    CoreNodeTree tree;
    module.read(tree);
    const auto found = tree.find(std::string(kSamplePath) + ".x");
    if (found == tree.end()) return;
    const auto* node = dynamic_cast<const vqData<CoreDouble>*>(found->second.get());
    if (node == nullptr) return;
    for (const auto& chunk : node->chunks()) {
      if (chunk->header->isFinished()) grids_.push_back(chunk->data);
    }
    std::sort(grids_.begin(), grids_.end(), [](const auto& a, const auto& b) { return a[0].timestamp < b[0].timestamp; });
  }
  const std::vector<std::vector<CoreDouble>>& grids() const { return grids_; }

 private:
  std::vector<std::vector<CoreDouble>> grids_;
};

class DaqFramesTest : public SessionTest {
 protected:
  DaqFramesTest() {
    fake->doubles["/dev1/system/properties/timebase"] = 1.0 / 60e6;
    fake->doubles["/dev1/system/properties/maxdemodrate"] = 14e6;
    fake->strings["/dev1/features/devtype"] = "KORAX8";
    fake->listings[kSamplePath] = {kSamplePath};
    for (const char* leaf : {"/dev1/demods/0/order", "/dev1/demods/0/timeconstant", "/dev1/demods/0/rate"}) {
      fake->listings[leaf] = {leaf};
    }
    fake->doubles["/dev1/demods/0/timeconstant"] = 1e-3;
    fake->integers["/dev1/demods/0/order"] = 3;
    connect();
    module = createModule(MODULE_TYPE_DATA_ACQUISITION_MODULE, carrier, *session, directory.path().string(), "");
    module->set("device", std::string("dev1"));
    module->subscribe(std::string(kSamplePath) + ".x");
  }
  ~DaqFramesTest() override { module->stop(); }

  // Continuous frames of 100 columns, one sample each, every frame a grid of its own, endless.
  void continuousFrames() {
    module->set("type", std::int64_t{0});
    module->set("grid/mode", std::int64_t{2});
    module->set("grid/cols", static_cast<std::int64_t>(kColumns));
    module->set("duration", 0.05);
    module->set("endless", std::int64_t{1});
  }

  TempDirectory directory;
  threading::ExceptionCarrier carrier{8};
  std::shared_ptr<CoreModule> module;
};

// Each grid holds the samples of one frame, and every frame follows the one before it: no frame
// of the stream was lost.
void expectFramesInOrder(const std::vector<std::vector<CoreDouble>>& grids) {
  for (std::size_t g = 0; g < grids.size(); ++g) {
    const auto& cells = grids[g];
    ASSERT_EQ(cells.size(), kColumns);
    for (std::uint64_t col = 0; col < kColumns; ++col) {
      ASSERT_FALSE(std::isnan(cells[col].value)) << "grid " << g << " column " << col;
      EXPECT_EQ(cells[col].value, cells[0].value + static_cast<double>(col)) << "grid " << g << " column " << col;
    }
    if (g > 0) EXPECT_EQ(cells[0].timestamp - grids[g - 1][0].timestamp, kFrameTicks) << "grid " << g;
  }
}

TEST_F(DaqFramesTest, EveryContinuousFrameOfABurstIsCut) {
  continuousFrames();
  module->execute();
  // Three seconds of samples in events of a tenth of a second, all at once: between two passes
  // the module schedules far more frames than a buffer period makes, and each is cut in turn.
  constexpr std::uint64_t kPerEvent = 200;
  for (std::uint64_t k = 0; k < 30; ++k) fake->queueEvent(numberedSamples(k * kPerEvent, kPerEvent));
  FinishedGrids finished;
  ASSERT_TRUE(eventually([&] {
    finished.read(*module);
    return finished.grids().size() >= 50;
  }, std::chrono::seconds(30))) << finished.grids().size() << " grids";
  expectFramesInOrder(finished.grids());
}

TEST_F(DaqFramesTest, AFrameWhoseSamplesComeLateWaitsForItsLastColumn) {
  continuousFrames();
  module->set("delay", 0.0);
  module->execute();
  // 40 ms of samples every quarter of a second: each buffer period brings less than one frame,
  // so the frame of the newest trigger is due before its last samples are there.
  constexpr std::uint64_t kPerEvent = 80;
  FinishedGrids finished;
  for (std::uint64_t k = 0; k < 20; ++k) {
    fake->queueEvent(numberedSamples(k * kPerEvent, kPerEvent));
    ASSERT_TRUE(eventually([&] { return fake->eventsDrained(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    finished.read(*module);
  }
  ASSERT_TRUE(eventually([&] {
    finished.read(*module);
    return finished.grids().size() >= 10;
  }, std::chrono::seconds(30))) << finished.grids().size() << " grids";
  expectFramesInOrder(finished.grids());
}

TEST_F(DaqFramesTest, ATriggerInTheFirstTicksOfTheDeviceClockMakesItsFrame) {
  module->set("triggernode", std::string(kSamplePath) + ".x");
  module->set("holdoff/time", 0.0);
  module->set("grid/cols", std::int64_t{50});
  // A square wave from tick 600 on, at 100 kHz: the first rising edge after the pre-trigger
  // time lies 1.5 ms after the clock started.
  std::vector<CoreDemodSample> samples;
  for (std::uint64_t k = 0; k < 2000; ++k) samples.push_back(demodSample(600 + 600 * k, (k / 50) % 2 == 0 ? -1.0 : 1.0));
  module->execute();
  fake->queueEvent(demodEvent(samples));
  ASSERT_TRUE(eventually([&] { return module->finished(); }, std::chrono::seconds(20)));
  CoreNodeTree tree;
  module->read(tree);
  const auto* node = dynamic_cast<const vqData<CoreDouble>*>(tree.at(std::string(kSamplePath) + ".x").get());
  ASSERT_NE(node, nullptr);
  ASSERT_FALSE(node->chunks().empty());
  const auto& cells = node->chunks().back()->data;
  ASSERT_EQ(cells.size(), 50u);
  // The default delay of 1 ms puts the frame (in exact mode 50 columns of one sample) a hundred
  // samples before the edge, well inside the samples.
  EXPECT_TRUE(std::none_of(cells.begin(), cells.end(), [](const CoreDouble& c) { return std::isnan(c.value); }));
}

}  // namespace
}  // namespace orvane::test
