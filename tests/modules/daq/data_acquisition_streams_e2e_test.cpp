// The data acquisition module, made by the factory, on every kind of sample stream the
// simulated data server sends: trigger words and DIO bits of demodulator and impedance samples,
// aux-input, DIO, counter and trigger streams, TRV demodulator vectors, and rate changes of a
// running stream.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/exceptions.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "daq_test_events.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::eventually;
using orvane::testing::LogCapture;

// dev8003 streams each sample kind at 2000 per second; its trigger words and DIO bits toggle
// every 25 samples (trigger input 1 of demodulator and counter samples is mask 4, of trigger
// samples mask 1), the demodulator's words carry an AWG row in bits 18 and up, and the counter
// counts up every 50 samples. Trigger input 2 (mask 8) never rises. dev8004 is a TRV
// instrument whose demodulator sends a square wave as TRV vectors.
constexpr const char* kStreamsScenario = R"({
  "devices": [{
    "id": "dev8003", "type": "KORAX8", "options": [], "profile": false,
    "nodes": {
      "/system/properties/maxdemodrate": 14000000.0,
      "/demods/0/sample": {"type": "demod", "rate": 2000, "shape": "square", "signalfrequency": 20,
                           "amplitude": 1.0,
                           "triggerbits": {"values": [0, 4], "hold": 25, "awgrows": 4},
                           "diobits": {"values": [1, 5], "hold": 25}},
      "/demods/0/rate": 2000.0,
      "/demods/0/timeconstant": 0.0001,
      "/demods/0/order": 1,
      "/imps/0/sample": {"type": "impedance", "rate": 2000, "diobits": {"values": [1, 5], "hold": 25}},
      "/auxins/0/sample": {"type": "auxin", "rate": 2000, "shape": "square", "signalfrequency": 20,
                           "amplitude": 1.0},
      "/dios/0/input": {"type": "dio", "rate": 2000, "diobits": {"values": [0, 3], "hold": 25}},
      "/cnts/0/sample": {"type": "counter", "rate": 2000, "count": {"step": 1, "hold": 50},
                         "triggerbits": {"values": [0, 4], "hold": 25}},
      "/triggers/streams/0/sample": {"type": "trigger", "rate": 2000,
                                     "triggerbits": {"values": [0, 1], "hold": 25}}
    }
  }, {
    "id": "dev8004", "type": "TRVQA2", "options": [], "profile": false,
    "nodes": {
      "/demods/0/sample": {"type": "demod", "vector": true, "rate": 10000, "shape": "square",
                           "signalfrequency": 20, "amplitude": 1.0},
      "/demods/0/rate": 10000.0,
      "/demods/0/timeconstant": 0.0001,
      "/demods/0/order": 1
    }
  }]
})";

class DaqOnSimulatedStreams : public SimServerModuleTest<> {
 protected:
  DaqOnSimulatedStreams() : SimServerModuleTest(kStreamsScenario) {
    makeModule(MODULE_TYPE_DATA_ACQUISITION_MODULE);
    daq_ = std::dynamic_pointer_cast<DataAcquisitionModule>(module_);
  }

  // Waits until the module has filed `samples` more samples; false when they do not come.
  bool recordsMore(std::uint64_t samples) {
    const std::uint64_t target = daq_->recordedSamples() + samples;
    return eventually([&] { return daq_->recordedSamples() >= target; });
  }

  std::shared_ptr<DataAcquisitionModule> daq_;
};

TEST_F(DaqOnSimulatedStreams, EachTriggerClassFiresOnItsStream) {
  struct Case {
    const char* node;      // the trigger node
    const char* recorded;  // a signal of the same stream to record
    std::int64_t type;
    std::function<void(CoreModule&)> configure;
  };
  const auto none = [](CoreModule&) {};
  const auto pattern = [](CoreModule& m) {
    m.set("bits", std::int64_t{4});
    m.set("bitmask", std::int64_t{4});
  };
  const auto eventCount = [](std::int64_t mode) {
    return [mode](CoreModule& m) { m.set("eventcount/mode", mode); };
  };
  const char* demod = "/dev8003/demods/0/sample.x";
  const char* counter = "/dev8003/cnts/0/sample.value";
  const Case cases[] = {
      {"/dev8003/auxins/0/sample.auxin0", "/dev8003/auxins/0/sample.auxin0", 1, none},  // edge, aux input
      {"/dev8003/demods/0/sample.dio", demod, 2, pattern},                               // digital, DIO bits
      {"/dev8003/imps/0/sample.dio", "/dev8003/imps/0/sample.realz", 2, pattern},        // digital, flags
      {"/dev8003/demods/0/sample.trigin1", demod, 6, none},                             // hardware, AWG rows beside
      {"/dev8003/cnts/0/sample.trigin1", counter, 6, none},                             // hardware, counter
      {"/dev8003/triggers/streams/0/sample.trigin1", "/dev8003/triggers/streams/0/sample.trigin1", 6, none},
      {counter, counter, 8, eventCount(0)},  // every sample
      {counter, counter, 8, eventCount(1)},  // incrementing counter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " type " + std::to_string(c.type));
    module_->set("device", std::string("dev8003"));
    module_->set("triggernode", std::string(c.node));
    module_->set("type", c.type);
    c.configure(*module_);
    module_->subscribe(c.recorded);
    module_->execute();
    EXPECT_TRUE(eventually([&] { return module_->getInt("triggered") == 1; }));
    module_->finish();
    module_->unsubscribe("*");
    EXPECT_EQ(carrier_.pop(), nullptr);
    // The next case starts from a module that has not triggered.
    ASSERT_TRUE(eventually([&] { return module_->getInt("triggered") == 0; }));
  }
}

TEST_F(DaqOnSimulatedStreams, AHardwareTriggerOnABitThatNeverRisesStaysQuiet) {
  module_->set("device", std::string("dev8003"));
  module_->set("triggernode", std::string("/dev8003/demods/0/sample.trigin2"));
  module_->set("type", std::int64_t{6});
  module_->subscribe("/dev8003/demods/0/sample.x");
  module_->execute();
  bool fired = false;
  const std::uint64_t target = daq_->recordedSamples() + 2000;  // a second of the stream
  ASSERT_TRUE(eventually([&] {
    fired = fired || module_->getInt("triggered") == 1;
    return daq_->recordedSamples() >= target;
  }));
  EXPECT_FALSE(fired);
}

TEST_F(DaqOnSimulatedStreams, EveryStreamKindIsRecorded) {
  LogCapture log;
  module_->set("device", std::string("dev8003"));
  for (const char* signal : {"/dev8003/auxins/0/sample.auxin1", "/dev8003/dios/0/input",
                             "/dev8003/cnts/0/sample.value", "/dev8003/triggers/streams/0/sample.trigin1",
                             "/dev8003/imps/0/sample.realz"}) {
    SCOPED_TRACE(signal);
    module_->subscribe(signal);
    module_->execute();
    EXPECT_TRUE(recordsMore(1000)) << "half a second of the stream";
    EXPECT_FALSE(module_->finished());
    module_->finish();
    module_->unsubscribe("*");
  }
  EXPECT_EQ(log.count(Severity::warning, "Found not subscribed node"), 0u);
  EXPECT_EQ(log.count(Severity::error), 0u);
  EXPECT_EQ(carrier_.pop(), nullptr);
}

TEST_F(DaqOnSimulatedStreams, TrvVectorsAreUnpackedRecordedAndTriggered) {
  module_->set("device", std::string("dev8004"));
  // A counted acquisition finishes once its grids are filed and then records nothing more:
  // recording on after the trigger needs an endless one.
  module_->set("endless", std::int64_t{1});
  module_->subscribe("/dev8004/demods/0/sample.x");
  module_->set("triggernode", std::string("/dev8004/demods/0/sample.x"));
  module_->execute();
  EXPECT_TRUE(recordsMore(10000)) << "a second of vectors arrives as samples";
  EXPECT_TRUE(eventually([&] { return module_->getInt("triggered") == 1; }));
  EXPECT_EQ(carrier_.pop(), nullptr);
}

TEST_F(DaqOnSimulatedStreams, ARateChangeOfTheRunningStreamIsFollowed) {
  module_->set("device", std::string("dev8003"));
  // Endless, so that the acquisition does not finish with its first grid and the module
  // records and triggers on across the rate changes.
  module_->set("endless", std::int64_t{1});
  module_->subscribe("/dev8003/demods/0/sample.x");
  module_->set("triggernode", std::string("/dev8003/demods/0/sample.x"));
  module_->execute();
  ASSERT_TRUE(eventually([&] { return module_->getInt("triggered") == 1; }));

  // Four times the rate: the module records on and its trigger goes on firing on the denser
  // samples.
  observer_.setString("/sim/streams/rate", "/dev8003/demods/0/sample 8000");
  EXPECT_TRUE(recordsMore(8000));
  EXPECT_TRUE(eventually([&] { return module_->getInt("triggered") == 1; }));
  EXPECT_FALSE(module_->finished());

  EXPECT_THROW(observer_.setString("/sim/streams/rate", "/dev8003/demods/0/sample 0"), VQException);
  EXPECT_THROW(observer_.setString("/sim/streams/rate", "/dev8004/demods/0/sample 10"), VQException);
  observer_.setString("/sim/streams/rate", "/dev8003/demods/0/sample 2000");
  EXPECT_TRUE(recordsMore(1000));
  EXPECT_EQ(carrier_.pop(), nullptr);
}

}  // namespace
}  // namespace orvane::test
