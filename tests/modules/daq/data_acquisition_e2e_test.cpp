// The data acquisition module, made by the factory, against the simulated data server over
// real sockets.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"
#include "daq_scenario.hpp"
#include "daq_test_events.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::eventually;
using orvane::testing::LogCapture;
using orvane::testing::thrownMessage;

// demods/0: a 20 Hz square wave; demods/1: 20 Hz pulses.
constexpr const char* kNodes = R"(
      "/demods/0/sample": {"type": "demod", "rate": 2000, "shape": "square", "signalfrequency": 20,
                           "amplitude": 1.0},
      "/demods/1/sample": {"type": "demod", "rate": 2000, "shape": "pulse", "signalfrequency": 20,
                           "amplitude": 1.0},
      "/demods/0/rate": 2000.0,
      "/demods/0/timeconstant": 0.001,
      "/demods/0/order": 3,
      "/demods/1/rate": 2000.0,
      "/demods/1/timeconstant": 0.001,
      "/demods/1/order": 3)";

class DaqAgainstSimServer : public SimServerModuleTest<> {
 protected:
  DaqAgainstSimServer() : SimServerModuleTest(daqScenario("dev8002", kNodes)) {
    makeModule(MODULE_TYPE_DATA_ACQUISITION_MODULE);
  }
};

TEST_F(DaqAgainstSimServer, AnEdgeTriggerOnAStreamedSquareWaveTriggers) {
  module_->set("device", std::string("dev8002"));
  module_->subscribe("/dev8002/demods/0/sample.x");
  module_->set("triggernode", std::string("/dev8002/demods/0/sample.x"));
  module_->execute();
  EXPECT_TRUE(eventually([&] { return module_->getInt("triggered") == 1; }));
  EXPECT_FALSE(module_->finished());
  module_->finish();
  EXPECT_TRUE(module_->finished());
}

TEST_F(DaqAgainstSimServer, AGapInTheStreamIsRecordedAndTheModuleServesOn) {
  module_->set("device", std::string("dev8002"));
  module_->subscribe("/dev8002/demods/0/sample.x");
  module_->set("triggernode", std::string("/dev8002/demods/0/sample.x"));
  module_->execute();
  ASSERT_TRUE(eventually([&] { return module_->getInt("triggered") == 1; }));
  // The test's own session watches the stream too: its first sample after the gap is the mark
  // the module's data has to pass.
  observer_.subscribe("/dev8002/demods/0/sample");
  CoreNodeTree stream;
  const auto samples = [&] {
    observer_.pollAndAppend(0.05, 100, stream, 0);
    std::vector<std::uint64_t> stamps;
    const auto found = stream.find("/dev8002/demods/0/sample");
    if (found == stream.end()) return stamps;
    for (const auto& chunk : dynamic_cast<const vqData<CoreDemodSample>&>(*found->second).chunks()) {
      for (const CoreDemodSample& sample : chunk->data) stamps.push_back(sample.timestamp);
    }
    return stamps;
  };
  ASSERT_TRUE(eventually([&] { return samples().size() >= 2; }, std::chrono::seconds(30), std::chrono::milliseconds(0)));
  observer_.setString("/sim/streams/gap", "/dev8002/demods/0/sample 700");
  std::uint64_t afterGap = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const std::vector<std::uint64_t> stamps = samples();
        const std::uint64_t step = stamps[1] - stamps[0];
        for (std::size_t i = 1; i < stamps.size() && afterGap == 0; ++i) {
          if (stamps[i] - stamps[i - 1] > 100 * step) afterGap = stamps[i];
        }
        return afterGap != 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(0)))
      << "the gap never came";
  std::uint64_t filled = 0;
  EXPECT_TRUE(eventually([&] {
    module_->hasNewData(filled);
    return filled >= afterGap;
  }, std::chrono::seconds(30))) << "the module's data never passed the gap";
  CoreNodeTree tree;
  module_->read(tree);
  EXPECT_FALSE(module_->finished());
  EXPECT_TRUE(eventually([&] { return module_->getInt("triggered") == 1; }));
  EXPECT_THROW(observer_.setString("/sim/streams/gap", "/dev8002/demods/9/sample 5"), VQException);
}

TEST_F(DaqAgainstSimServer, APulseTriggerOnStreamedPulsesTriggers) {
  module_->set("device", std::string("dev8002"));
  module_->subscribe("/dev8002/demods/1/sample.x");
  module_->set("triggernode", std::string("/dev8002/demods/1/sample.x"));
  module_->set("type", std::string("analog_pulse_trigger"));
  module_->set("level", 0.5);
  module_->set("pulse/max", 0.01);  // the pulses last a tenth of 50 ms
  module_->execute();
  EXPECT_TRUE(eventually([&] { return module_->getInt("triggered") == 1; }));
}

TEST_F(DaqAgainstSimServer, ASetOfAWatchedSettingOnTheServerRestarts) {
  module_->set("device", std::string("dev8002"));
  module_->subscribe("/dev8002/demods/0/sample.x");
  module_->execute();
  LogCapture log;
  observer_.setDouble("/dev8002/demods/0/rate", 1000.0);
  EXPECT_TRUE(eventually([&] {
    return log.contains(Severity::status, "Received update for '/dev8002/demods/0/rate' - restarting.");
  }));
  observer_.setDouble("/dev8002/demods/0/rate", 1200.0);
  EXPECT_TRUE(eventually([&] {
    return log.count(Severity::status, "Received update for '/dev8002/demods/0/rate' - restarting.") == 2;
  }));
  // Enabling spectra forces the rate to the span; the get waits until that has happened.
  module_->set("spectrum/enable", std::int64_t{1});
  EXPECT_EQ(module_->getInt("spectrum/enable"), 1);
  EXPECT_EQ(observer_.getDouble("/dev8002/demods/0/rate"), 13000.0);
  observer_.setDouble("/dev8002/demods/0/rate", 1500.0);
  EXPECT_TRUE(eventually([&] {
    return log.contains(Severity::status,
                        "Detected sampling rate change on subscribed demodulator /dev8002/demods/0/rate: 1500 Hz");
  }));
  EXPECT_TRUE(eventually([&] { return module_->getDouble("spectrum/frequencyspan") == 1500.0; }));
}

// A trigger node on a device the server does not have is refused when the module starts or
// restarts; the node and device in force before stay in force, and the module serves on.
TEST_F(DaqAgainstSimServer, ATriggerNodeOnAnAbsentDeviceIsRefusedAndThePreviousOneStays) {
  module_->set("device", std::string("dev8002"));
  module_->subscribe("/dev8002/demods/0/sample.x");
  module_->set("triggernode", std::string("/dev9999/demods/0/sample.x"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_NE(thrownMessage<VQException>([&] { module_->execute(); }).find("/dev9999/"), std::string::npos);
    EXPECT_TRUE(module_->finished());
    EXPECT_EQ(module_->getString("device"), "dev8002");
    module_->set("device", std::string("dev8002"));
  }

  // A valid node starts; the device stays.
  module_->set("triggernode", std::string("/dev8002/demods/0/sample.x"));
  module_->execute();
  EXPECT_EQ(module_->getString("device"), "dev8002");
  EXPECT_TRUE(eventually([&] { return module_->getInt("triggered") == 1; }));

  // Refused while recording: the set reports it, the previous node is read back and in force.
  module_->set("triggernode", std::string("/dev9999/demods/0/sample.x"));
  EXPECT_NE(thrownMessage<VQException>([&] { module_->getString("triggernode"); }).find("/dev9999/"),
            std::string::npos);
  EXPECT_EQ(module_->getString("triggernode"), "/dev8002/demods/0/sample.x");
  EXPECT_EQ(module_->getString("device"), "dev8002");
  module_->execute();
  EXPECT_FALSE(module_->finished());
}

TEST_F(DaqAgainstSimServer, AnIllFormedDeviceIsReportedAndTheModuleServesOn) {
  module_->set("device", std::string("devX"));
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { module_->getString("device"); }), "Device serial 'devX' is ill formed");
  EXPECT_EQ(module_->getString("device"), "");
  module_->set("device", std::string("dev8002"));
  EXPECT_EQ(module_->getString("device"), "dev8002");
  // A refused device reads back the one before it, which stays in force.
  for (const char* refused : {"devX", "dev9999"}) {
    module_->set("device", std::string(refused));
    EXPECT_THROW(module_->getString("device"), VQException) << refused;
    EXPECT_EQ(module_->getString("device"), "dev8002") << refused;
  }
  module_->execute();
  EXPECT_FALSE(module_->finished());
}

}  // namespace
}  // namespace orvane::test
