// The data acquisition module over a session on the fake connection: parameters and rules,
// subscriptions, recording with triggers, watched settings and bad input.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "daq_test_events.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "nodes/core_node_tree.hpp"
#include "session_fixture.hpp"

using orvane::testing::TempDirectory;

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::eventually;
using orvane::testing::LogCapture;
using orvane::testing::thrownMessage;

constexpr double kTimeBase = 1.0 / 60e6;

// A demodulator event of the samples.
FakeEvent demodFakeEvent(const std::string& path, const std::vector<CoreDemodSample>& samples) {
  FakeEvent e{VQ_VALUE_TYPE_DEMOD_SAMPLE, path, {}, static_cast<std::uint32_t>(samples.size())};
  e.bytes.assign(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(CoreDemodSample));
  return e;
}

// x switching between `low` and `high` every `half` samples, 600 ticks apart (100 kHz).
std::vector<CoreDemodSample> squareWave(std::size_t count, double low, double high, std::size_t half = 50,
                                        std::uint64_t start = 6000000) {
  std::vector<CoreDemodSample> samples;
  for (std::size_t k = 0; k < count; ++k) {
    samples.push_back(demodSample(start + 600 * k, (k / half) % 2 == 0 ? low : high));
  }
  return samples;
}

class DaqModuleTest : public SessionTest {
 protected:
  DaqModuleTest() {
    for (const char* device : {"dev1", "dev2", "dev3"}) {
      const std::string base = std::string("/") + device;
      fake->doubles[base + "/system/properties/timebase"] = kTimeBase;
      fake->doubles[base + "/system/properties/maxdemodrate"] = 14e6;
      fake->strings[base + "/features/devtype"] = "KORAX8";
      for (int k = 0; k < 4; ++k) {
        const std::string demod = base + "/demods/" + std::to_string(k);
        fake->listings[demod + "/sample"] = {demod + "/sample"};
        for (const char* leaf : {"/order", "/timeconstant", "/rate"}) fake->listings[demod + leaf] = {demod + leaf};
        fake->doubles[demod + "/timeconstant"] = 1e-3;
        fake->integers[demod + "/order"] = 3;
      }
    }
    fake->doubles["/dev2/system/properties/timebase"] = 0.0;
    fake->strings["/dev3/features/devtype"] = "TRV99";
    fake->listings["/dev1/demods/4000000000/sample"] = {"/dev1/demods/4000000000/sample"};
    fake->listings["/dev1/demods/0/complex"] = {"/dev1/demods/0/complex"};
    connect();
    module = createModule(MODULE_TYPE_DATA_ACQUISITION_MODULE, carrier, *session, directory.path().string(), "");
  }
  ~DaqModuleTest() override { module->stop(); }

  // Device dev1, x of demodulator 0 subscribed, an edge trigger on it.
  void setUpEdgeTrigger() {
    module->set("device", std::string("dev1"));
    module->subscribe("/dev1/demods/0/sample.x");
    module->set("triggernode", std::string("/dev1/demods/0/sample.x"));
    module->set("holdoff/time", 0.0);
  }

  TempDirectory directory;
  threading::ExceptionCarrier carrier{8};
  std::shared_ptr<CoreModule> module;
};

// ---- Construction

TEST_F(DaqModuleTest, ConstructionDeclaresFiftyOneParametersWithTheirDefaults) {
  EXPECT_EQ(module->get("*").size(), 51u);
  struct IntCase {
    const char* name;
    std::int64_t value;
  };
  for (const IntCase c : {IntCase{"enable", 0}, {"buffercount", 2}, {"flags", 8}, {"clearhistory", 0},
                          {"historylength", 100000}, {"endless", 0}, {"triggered", 0}, {"forcetrigger", 0},
                          {"awgcontrol", 0}, {"preview", 0}, {"fft/absolute", 0}, {"fft/window", 1},
                          {"spectrum/enable", 0}, {"spectrum/autobandwidth", 0}, {"spectrum/overlapped", 1},
                          {"type", 1}, {"edge", 1}, {"count", 1}, {"findlevel", 0}, {"holdoff/count", 0},
                          {"bits", 1}, {"bitmask", 1}, {"eventcount/mode", 1}, {"grid/mode", 4}, {"grid/cols", 512},
                          {"grid/rows", 1}, {"grid/repetitions", 1}, {"grid/rowrepetition", 0}, {"grid/direction", 0},
                          {"grid/waterfall", 0}, {"grid/overwrite", 0}, {"save/save", 0}, {"save/saveonread", 0}}) {
    EXPECT_EQ(module->getInt(c.name), c.value) << c.name;
  }
  struct DoubleCase {
    const char* name;
    double value;
  };
  for (const DoubleCase c : {DoubleCase{"buffersize", 1.0}, {"refreshrate", 5.0}, {"spectrum/frequencyspan", 13000.0},
                             {"level", 0.0}, {"hysteresis", 0.0}, {"holdoff/time", 0.2}, {"delay", -0.001},
                             {"duration", 0.01}, {"bandwidth", 0.0}, {"pulse/min", 0.0}, {"pulse/max", 0.001}}) {
    EXPECT_EQ(module->getDouble(c.name), c.value) << c.name;
  }
  EXPECT_EQ(module->getString("device"), "");
  EXPECT_EQ(module->getString("triggernode"), "");
  EXPECT_EQ(module->getString("save/filename"), "dataAcquisitionModule");
  for (const char* readOnly : {"buffersize", "buffercount", "triggered"}) {
    EXPECT_EQ(thrownMessage<VQException>([&] { module->set(readOnly, 1.0); }), std::string("Path ") + readOnly + " is read-only.");
  }
}

TEST_F(DaqModuleTest, KeywordsAndListingComeFromTheVocabulary) {
  module->set("type", std::string("pulse_tracking_trigger"));
  module->set("dataAcquisitionModule/grid/mode", std::string("linear"));
  module->set("eventcount/mode", std::string("every_sample"));
  EXPECT_EQ(module->getInt("type"), 7);
  EXPECT_EQ(module->getInt("grid/mode"), 2);
  EXPECT_EQ(module->getInt("eventcount/mode"), 0);
  EXPECT_THROW(module->set("grid/mode", std::string("exact")), ApiInvalidKeywordException);
  const std::string listing = module->listNodesJSON("pulse/max", 0);
  EXPECT_NE(listing.find("Seconds"), std::string::npos) << listing;
  EXPECT_NE(listing.find("The maximum pulse width to trigger on when using a pulse trigger."), std::string::npos);
}

// ---- Rules

TEST_F(DaqModuleTest, RefreshRateClampsWithItsOwnTexts) {
  LogCapture log;
  module->set("refreshrate", 0.05);
  EXPECT_EQ(module->getDouble("refreshrate"), 0.1);
  EXPECT_EQ(module->getDouble("buffersize"), 10.0);
  module->set("refreshrate", 500.0);
  EXPECT_EQ(module->getDouble("refreshrate"), 200.0);
  EXPECT_EQ(module->getDouble("buffersize"), 0.1);
  EXPECT_TRUE(log.contains(Severity::warning, "A refresh rate smaller than 0.1 Hz is not beneficial due to long "
                                              "refresh times. Will clamp refresh rate."));
  EXPECT_TRUE(log.contains(Severity::warning, "A refresh rate larger than 200.0 Hz is not beneficial due to large "
                                              "processing load. Will clamp refresh rate."));
}

TEST_F(DaqModuleTest, BufferRuleFollowsRefreshRateDurationAndDelay) {
  struct Case {
    double refreshRate, duration;
    double bufferSize;
    std::int64_t bufferCount;
  };
  for (const Case c : {Case{5.0, 1.0, 0.2, 7}, Case{0.1, 0.01, 10.0, 2}, Case{5.0, 0.01, 0.2, 2}}) {
    LogCapture log;
    module->set("refreshrate", c.refreshRate);
    module->set("duration", c.duration);
    EXPECT_EQ(module->getDouble("buffersize"), c.bufferSize) << c.refreshRate << "/" << c.duration;
    EXPECT_EQ(module->getInt("buffercount"), c.bufferCount) << c.refreshRate << "/" << c.duration;
    EXPECT_TRUE(log.contains(Severity::status, "Updated the Data Acquisition Module buffer size automatically to "));
  }
  module->set("refreshrate", 1.0);
  module->set("duration", 0.01);
  module->set("delay", -5.0);
  EXPECT_DOUBLE_EQ(module->getDouble("delay"), -0.9);
}

TEST_F(DaqModuleTest, DurationCoversTheColumnsOutsideExactMode) {
  module->set("device", std::string("dev1"));
  module->set("grid/cols", std::int64_t{2});
  module->set("duration", 1e-6);
  module->set("grid/cols", std::int64_t{100});
  EXPECT_EQ(module->getDouble("duration"), 1e-6) << "exact mode without a known step leaves the duration";
  module->set("grid/cols", std::int64_t{2});
  LogCapture log;
  module->set("grid/mode", std::int64_t{2});
  module->set("grid/cols", std::int64_t{100});
  EXPECT_DOUBLE_EQ(module->getDouble("duration"), 100 * kTimeBase);
  EXPECT_TRUE(log.contains(Severity::warning,
                           "Duration must not be smaller or equal to zero and must be at least the device time base "
                           "times the number of grid columns. Will change it to "));
}

TEST_F(DaqModuleTest, FlagsAlwaysDetectAndWarnAboutFillAndAlign) {
  module->set("flags", std::int64_t{0});
  EXPECT_EQ(module->getInt("flags"), 8);
  LogCapture log;
  module->set("flags", std::int64_t{3});
  EXPECT_EQ(module->getInt("flags"), 11);
  EXPECT_EQ(log.count(Severity::warning, "Flag 'align' (2) is not supported by dataAcquisitionModule and will be "
                                         "ignored."),
            2u);
  EXPECT_EQ(log.count(Severity::warning, "Flag 'fill' (1) is not supported by dataAcquisitionModule and will be "
                                         "ignored."),
            2u);
}

TEST_F(DaqModuleTest, GridAndSpectrumReactions) {
  module->set("grid/cols", std::int64_t{1});
  EXPECT_EQ(module->getInt("grid/cols"), 2);
  module->set("grid/waterfall", std::int64_t{1});
  EXPECT_EQ(module->getInt("grid/rowrepetition"), 1);
  module->set("grid/rows", std::int64_t{0});
  EXPECT_EQ(module->getInt("grid/rows"), 1);
  module->set("grid/repetitions", std::int64_t{0});
  EXPECT_EQ(module->getInt("grid/repetitions"), 1);
  module->set("spectrum/frequencyspan", 4.0);
  EXPECT_EQ(module->getDouble("refreshrate"), 2.0);
  module->set("forcetrigger", std::int64_t{1});
  EXPECT_EQ(module->getInt("forcetrigger"), 0);
  module->set("spectrum/autobandwidth", std::int64_t{1});
  EXPECT_EQ(module->getInt("spectrum/autobandwidth"), 0);
}

TEST_F(DaqModuleTest, FftAbsoluteIsRefusedOnTrvDevices) {
  module->set("fft/absolute", std::int64_t{1});
  EXPECT_EQ(module->getInt("fft/absolute"), 1);
  LogCapture log;
  module->set("device", std::string("dev3"));
  module->set("fft/absolute", std::int64_t{0});
  module->set("fft/absolute", std::int64_t{1});
  EXPECT_EQ(module->getInt("fft/absolute"), 0);
  EXPECT_TRUE(log.contains(Severity::warning, "Ignored node setting in the dataAcquisitionModule: fft/absolute, the "
                                              "node is not supported for this device."));
}

// ---- Device

TEST_F(DaqModuleTest, DeviceMustBeWellFormedWithAUsableTimeBase) {
  module->set("device", std::string("device1"));
  EXPECT_EQ(thrownMessage<VQException>([&] { module->getString("device"); }), "Device serial 'device1' is ill formed");
  module->set("device", std::string("dev2"));
  EXPECT_NE(thrownMessage<VQException>([&] { module->getString("device"); }).find("reports the time base 0"), std::string::npos);
  // Without a usable device nothing records: execute names the parameter to set.
  EXPECT_NE(thrownMessage<VQException>([&] { module->execute(); }).find("dataAcquisitionModule/device"), std::string::npos);
  EXPECT_TRUE(module->finished());
  module->set("device", std::string("dev1"));
  module->execute();
  EXPECT_FALSE(module->finished());
  EXPECT_EQ(module->getInt("enable"), 1);
  EXPECT_FALSE(callsStartingWith("echoDevice").empty());
}

TEST_F(DaqModuleTest, TheDeviceFollowsANewTriggerNodeUnlessTheCallerChoseOneSince) {
  // Each case begins with a module recording with its trigger on dev1, then the caller's sets
  // (a trigger node set while recording restarts at once), then an execute where asked.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> sets;
    bool execute;
    const char* device;  // after the last restart
  };
  const std::vector<Case> cases = {
      {"a device chosen alone stands", {{"device", "dev3"}}, true, "dev3"},
      {"a device chosen with its trigger node stands",
       {{"device", "dev3"}, {"triggernode", "/dev3/demods/0/sample.x"}}, false, "dev3"},
      {"a trigger node set alone brings its device at the next restart",
       {{"triggernode", "/dev3/demods/0/sample.x"}}, true, "dev3"},
      {"a device chosen before the trigger node gives way to the node's",
       {{"device", "dev1"}, {"triggernode", "/dev3/demods/0/sample.x"}}, true, "dev3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module->stop();
    module = createModule(MODULE_TYPE_DATA_ACQUISITION_MODULE, carrier, *session, directory.path().string(), "");
    setUpEdgeTrigger();
    module->execute();
    for (const auto& [name, value] : c.sets) module->set(name, std::string(value));
    if (c.execute) module->execute();
    EXPECT_EQ(module->getString("device"), c.device);
    // The last restart worked for the device that stands.
    EXPECT_EQ(callsStartingWith("echoDevice").back(), "echoDevice " + toUpperAscii(c.device));
  }
}

TEST_F(DaqModuleTest, EnableStartsAndStopsAndClearHistoryResets) {
  module->set("device", std::string("dev1"));
  module->set("enable", std::int64_t{1});
  EXPECT_EQ(module->getInt("enable"), 1);
  EXPECT_FALSE(module->finished());
  module->set("enable", std::int64_t{0});
  EXPECT_EQ(module->getInt("enable"), 0);
  EXPECT_TRUE(module->finished());
  module->set("clearhistory", std::int64_t{1});
  EXPECT_TRUE(eventually([&] { return module->getInt("clearhistory") == 0; }));
}

// ---- Subscriptions

TEST_F(DaqModuleTest, DemodulatorSubscriptionsWatchTheFilterSettings) {
  LogCapture log;
  module->subscribe("/dev1/demods/3/sample.x");
  EXPECT_TRUE(log.contains(Severity::debug, "DemodInfos for dev1, size = 4"));
  EXPECT_EQ(callsStartingWith("getDoubleData /dev1/demods/3/timeconstant").size(), 1u);
  EXPECT_EQ(callsStartingWith("getIntegerData /dev1/demods/3/order").size(), 1u);
  EXPECT_TRUE(callsStartingWith("getDoubleData /dev1/demods/0/timeconstant").empty());
  const std::vector<std::string> watched = {"subscribe /dev1/demods/3/order", "subscribe /dev1/demods/3/timeconstant",
                                            "subscribe /dev1/demods/3/rate"};
  for (const std::string& call : watched) EXPECT_EQ(callsStartingWith(call).size(), 1u) << call;

  module->subscribe("/dev1/demods/3/sample.y");
  for (const std::string& call : watched) EXPECT_EQ(callsStartingWith(call).size(), 1u) << call;

  // Unsubscribing one signal keeps the watch; unsubscribing everything releases it, so the
  // next subscription watches again.
  module->unsubscribe("/dev1/demods/3/sample.x");
  EXPECT_TRUE(callsStartingWith("unsubscribe /dev1/demods/3/order").empty());
  module->unsubscribe("*");
  module->subscribe("/dev1/demods/3/sample.x");
  for (const std::string& call : watched) EXPECT_EQ(callsStartingWith(call).size(), 2u) << call;
  EXPECT_EQ(callsStartingWith("getDoubleData /dev1/demods/3/timeconstant").size(), 1u) << "records are kept";
}

TEST_F(DaqModuleTest, AHugeListedDemodulatorIndexIsRefused) {
  LogCapture log;
  module->subscribe("/dev1/demods/4000000000/sample.x");
  EXPECT_TRUE(log.contains(Severity::error, "Demodulator index 4000000000"));
  EXPECT_TRUE(callsStartingWith("getDoubleData /dev1/demods/4000000000").empty());
  EXPECT_EQ(module->getInt("grid/cols"), 512);
}

// ---- Recording and triggers

TEST_F(DaqModuleTest, AnEdgeTriggerOnRecordedDataSetsTriggered) {
  setUpEdgeTrigger();
  module->execute();
  fake->queueEvent(demodFakeEvent("/dev1/demods/0/sample", squareWave(1000, -1.0, 1.0)));
  EXPECT_TRUE(eventually([&] { return module->getInt("triggered") == 1; }));
}

// A trigger forced through the module's interface comes from the caller's thread while the
// worker records: it is taken at the next block, though the signal never crosses the level.
TEST_F(DaqModuleTest, ATriggerForcedByTheCallerIsTaken) {
  setUpEdgeTrigger();
  module->execute();
  const std::string path = "/dev1/demods/0/sample";
  fake->queueEvent(demodFakeEvent(path, squareWave(1000, 0.5, 0.5)));
  ASSERT_TRUE(eventually([&] { return fake->eventsDrained(); }));
  EXPECT_EQ(module->getInt("triggered"), 0);
  module->trigger();
  fake->queueEvent(demodFakeEvent(path, squareWave(1000, 0.5, 0.5, 50, 6000000 + 600 * 1000)));
  EXPECT_TRUE(eventually([&] { return module->getInt("triggered") == 1; }));
}

TEST_F(DaqModuleTest, FindLevelSetsLevelAndHysteresis) {
  setUpEdgeTrigger();
  module->set("findlevel", std::int64_t{1});
  module->execute();
  // 0.1 s of a signal between 1 and 3 (6e6 ticks at 600 ticks a sample).
  fake->queueEvent(demodFakeEvent("/dev1/demods/0/sample", squareWave(12000, 1.0, 3.0)));
  ASSERT_TRUE(eventually([&] { return module->getInt("findlevel") == 0; }));
  EXPECT_DOUBLE_EQ(module->getDouble("level"), 2.0);
  EXPECT_DOUBLE_EQ(module->getDouble("hysteresis"), 0.2);
}

TEST_F(DaqModuleTest, AFindLevelSetWhileASearchRunsStandsAndSearchesAgain) {
  setUpEdgeTrigger();
  module->set("findlevel", std::int64_t{1});
  module->execute();
  const std::string path = "/dev1/demods/0/sample";
  // The first half of the search's 0.1 s window, between 1 and 3.
  fake->queueEvent(demodFakeEvent(path, squareWave(5000, 1.0, 3.0)));
  ASSERT_TRUE(eventually([&] { return fake->eventsDrained(); }));
  // Asked again while the search runs; the get waits until the worker has applied the set, so it
  // lands before the block that ends the search.
  module->set("findlevel", std::int64_t{1});
  ASSERT_EQ(module->getInt("findlevel"), 1);
  fake->queueEvent(demodFakeEvent(path, squareWave(6000, 1.0, 3.0, 50, 6000000 + 600 * 5000)));
  // Then the signal moves to between 10 and 30 for another window: the search asked again finds it.
  fake->queueEvent(demodFakeEvent(path, squareWave(12000, 10.0, 30.0, 50, 6000000 + 600 * 11000)));
  ASSERT_TRUE(eventually([&] { return fake->eventsDrained(); }));
  ASSERT_TRUE(eventually([&] { return module->getInt("findlevel") == 0; }));
  EXPECT_DOUBLE_EQ(module->getDouble("level"), 20.0);
  EXPECT_DOUBLE_EQ(module->getDouble("hysteresis"), 2.0);
}

TEST_F(DaqModuleTest, WatchedRateUpdatesRestartAndFollowTheSpan) {
  module->set("device", std::string("dev1"));
  module->subscribe("/dev1/demods/0/sample.x.fft.abs");
  module->set("spectrum/enable", std::int64_t{1});
  module->execute();
  EXPECT_FALSE(callsStartingWith("setDoubleData /dev1/demods/0/rate 13000").empty()) << "rates forced to the span";
  EXPECT_EQ(module->getInt("grid/cols"), 512);
  LogCapture log;
  fake->queueEvent(plainDoubleEvent("/dev1/demods/0/rate", 1000.0));
  ASSERT_TRUE(eventually([&] { return module->getDouble("spectrum/frequencyspan") == 1000.0; }));
  EXPECT_TRUE(log.contains(Severity::status, "Received update for '/dev1/demods/0/rate' - restarting."));
  EXPECT_TRUE(log.contains(Severity::status,
                           "Detected sampling rate change on subscribed demodulator /dev1/demods/0/rate: 1000 Hz"));
}

TEST_F(DaqModuleTest, FilterUpdatesRestartForSpectra) {
  module->set("device", std::string("dev1"));
  module->subscribe("/dev1/demods/0/sample.x.fft.abs");
  module->execute();
  LogCapture log;
  fake->queueEvent(plainDoubleEvent("/dev1/demods/0/timeconstant", 2e-3));
  EXPECT_TRUE(eventually([&] {
    return log.contains(Severity::status, "Received update for '/dev1/demods/0/timeconstant' - restarting.");
  }));
}

// ---- Bad input

TEST_F(DaqModuleTest, TriggerNodesMustBeAbsoluteAndComplexNodesNeverTrigger) {
  module->set("device", std::string("dev1"));
  module->subscribe("/dev1/demods/0/sample.x");
  module->set("triggernode", std::string("dev1/demods/0/sample.x"));
  EXPECT_EQ(thrownMessage<VQException>([&] { module->execute(); }), "The parameter 'trigger/triggernode' must be an absolute path.");
  EXPECT_TRUE(module->finished());

  module->set("triggernode", std::string("/dev1/demods/0/sample.foo"));
  EXPECT_EQ(thrownMessage<VQException>([&] { module->execute(); }),
            "Illegal source path/signal for trigger: /dev1/demods/0/sample.foo.");

  // A node of complex values has no trigger class: it records and never triggers.
  module->subscribe("/dev1/demods/0/complex");
  module->set("triggernode", std::string("/dev1/demods/0/sample.x"));
  module->execute();
  FakeEvent complex{VQ_VALUE_TYPE_COMPLEX, "/dev1/demods/0/complex", std::string(24, '\0'), 1};
  fake->queueEvent(complex);
  EXPECT_TRUE(eventually([&] { return fake->eventsDrained(); }));
  EXPECT_EQ(module->getInt("triggered"), 0);
  EXPECT_FALSE(module->finished());
}

TEST_F(DaqModuleTest, AGapInTheSamplesIsRecordedAndTheModuleServesOn) {
  setUpEdgeTrigger();
  module->execute();
  fake->queueEvent(demodFakeEvent("/dev1/demods/0/sample", squareWave(500, -1.0, 1.0)));
  // The next block starts 10000 samples later than the stream's spacing says.
  fake->queueEvent(demodFakeEvent("/dev1/demods/0/sample", squareWave(500, -1.0, 1.0, 50, 6000000 + 600 * 10500)));
  EXPECT_TRUE(eventually([&] { return fake->eventsDrained(); }));
  EXPECT_TRUE(eventually([&] { return module->getInt("triggered") == 1; }));
  EXPECT_FALSE(module->finished());
  CoreNodeTree tree;
  module->read(tree);
  module->finish();
  EXPECT_TRUE(module->finished());
}

TEST_F(DaqModuleTest, HugeDurationRowsAndColumnsAreBounded) {
  LogCapture log;
  module->set("duration", 1e300);
  EXPECT_EQ(module->getInt("buffercount"), 1000);
  EXPECT_DOUBLE_EQ(module->getDouble("duration"), 999 * 0.2 - 0.1);
  EXPECT_TRUE(log.contains(Severity::warning, "Module parameter /buffercount clamped from"));
  EXPECT_TRUE(log.contains(Severity::status, "Readjustment of duration "));

  module->set("grid/rows", std::int64_t{16381});
  module->set("grid/cols", std::int64_t{8388608});
  EXPECT_EQ(module->getInt("grid/rows") * module->getInt("grid/cols"), 16381 * 2048);
  EXPECT_TRUE(log.contains(Severity::warning, "Module parameter /grid/cols clamped from 8388608 to 2048"));
}

TEST_F(DaqModuleTest, ReadHandsOverAndStoppedModulesRefuse) {
  setUpEdgeTrigger();
  module->execute();
  CoreNodeTree tree;
  module->read(tree);
  module->finish();
  EXPECT_TRUE(module->finished());
  module->read(tree);
  module->stop();
  EXPECT_THROW(module->read(tree), VQAPIException);
}

}  // namespace
}  // namespace orvane::test
