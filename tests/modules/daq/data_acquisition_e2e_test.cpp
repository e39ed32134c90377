// The data acquisition module, made by the factory, against the simulated data server over
// real sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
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

// ---- The device of a run

// dev8001, dev8002 and dev8003, each streaming the square wave of demods/0.
class DaqOnThreeDevices : public SimServerModuleTest<> {
 protected:
  DaqOnThreeDevices() : SimServerModuleTest(daqScenario({"dev8001", "dev8002", "dev8003"}, kNodes)) {}

  // The ...ByNode starts run as the others, but with the trigger node alone: the caller never sets
  // "device", which the run takes from the node.
  enum class Start { fresh, finished, recording, finishedByNode, recordingByNode };

  // A new module; unless fresh, it has run with its trigger on dev8001 and, when finished, has
  // finished. A recording one records endlessly: no counted grid ends it.
  void startModule(Start start) {
    if (module_) module_->stop();
    makeModule(MODULE_TYPE_DATA_ACQUISITION_MODULE);
    module_->subscribe("/dev8003/demods/0/sample.x");
    if (start == Start::fresh) return;
    if (start == Start::recording || start == Start::recordingByNode) module_->set("endless", std::int64_t{1});
    if (start == Start::finished || start == Start::recording) module_->set("device", std::string("dev8001"));
    module_->set("triggernode", std::string("/dev8001/demods/0/sample.x"));
    module_->execute();
    if (start == Start::finished || start == Start::finishedByNode) module_->finish();
  }

  // Whether the module goes on filing data into its grids: the newest data it has filed passes
  // what it had filed when asked.
  bool keepsFiling() {
    std::uint64_t filed = 0;
    module_->hasNewData(filed);
    const std::uint64_t mark = filed;
    return eventually(
        [&] {
          module_->hasNewData(filed);
          return filed > mark;
        },
        std::chrono::seconds(30));
  }

  // Executes and reads "device", or tells why the run was refused.
  std::string deviceOfAnExecute() {
    try {
      module_->execute();
    } catch (const VQException& e) {
      return std::string("refused: ") + e.what();
    }
    return module_->getString("device");
  }

  // Sets `param` and reads "device" (the read waits until the set is applied), or tells why the
  // set, or the run it started, was refused.
  std::string deviceAfterASet(const std::string& param, const std::string& value) {
    module_->set(param, value);
    try {
      return module_->getString("device");
    } catch (const VQException& e) {
      return std::string("refused: ") + e.what();
    }
  }
};

// The device of every run follows one rule, DataAcquisitionModule::runDevice's table, over every
// way the caller chooses or withdraws a device: "device" never set, set or set to ""; the trigger
// node never set, set or cleared; which of the two came last; the chosen device connected or not;
// the module fresh, finished or recording. Each run records on the device the caller chose last:
// "device" itself, or the device of a trigger node set after it; a choice withdrawn leaves the
// other standing, and where none stands the device in force. The same settings keep that device
// on every later run. A run is an execute, or a trigger node set while recording, which restarts
// at once. A run on no device, or on one the server no longer has, is refused, and the module
// stays as it was: "device" reads as before, a finished module stays finished and disabled, a
// recording goes on.
TEST_F(DaqOnThreeDevices, EveryRunIsOnTheDeviceTheCallerChoseLast) {
  const std::string node1 = "/dev8001/demods/0/sample.x";
  const std::string node2 = "/dev8002/demods/0/sample.x";
  // A refusal is "refused: " and the parts its message holds, separated by " ... ".
  const std::string noDevice = "refused: must name a connected device";
  const std::string dev8001Gone = "refused: Device 'dev8001' ... Device not found";
  const std::string dev8002Gone = "refused: Device 'dev8002' ... Device not found";
  struct Step {
    // A parameter, or: "execute" runs, "finish", "disconnect" and "connect" the device `value` on
    // the server, "node" reads the trigger node (`value`), "files" waits for the module to file.
    std::string param;
    std::string value;
    std::string device;  // "device" after a run, or its refusal; empty after a set that does not run
  };
  const Step execute1{"execute", "", "dev8001"};
  const Step execute2{"execute", "", "dev8002"};
  const Step execute3{"execute", "", "dev8003"};
  const Step finish{"finish", "", ""};
  const Step setNode2{"triggernode", node2, ""};
  const Step setDevice2{"device", "dev8002", ""};
  const Step setDevice3{"device", "dev8003", ""};
  const Step setNoDevice{"device", "", ""};
  const Step clearNode{"triggernode", "", ""};
  // While recording, a set that changes the node is a run of its own.
  const Step runNode2{"triggernode", node2, "dev8002"};
  const Step runClearNode{"triggernode", "", "dev8003"};
  const Step runClearNodeOn1{"triggernode", "", "dev8001"};
  const Step runClearNodeOn2{"triggernode", "", "dev8002"};
  const Step refusedForNoDevice{"execute", "", noDevice};
  const Step refusedFor1Gone{"execute", "", dev8001Gone};
  const Step refusedFor2Gone{"execute", "", dev8002Gone};
  const Step disconnect1{"disconnect", "dev8001", ""};
  const Step disconnect2{"disconnect", "dev8002", ""};
  const Step connect1{"connect", "dev8001", ""};
  const Step connect2{"connect", "dev8002", ""};
  const Step node1Stays{"node", node1, ""};
  const Step files{"files", "", ""};
  struct Case {
    const char* name;
    Start start;
    std::vector<Step> steps;
  };
  // A script that applies its whole configuration before every run.
  const std::vector<Step> wholeConfiguration = {setDevice3, setNode2, execute2, setDevice3, setNode2,
                                                execute2,   setDevice3, setNode2, execute2};
  const std::vector<Step> wholeConfigurationRecording = {setDevice3, runNode2,   execute2, setDevice3, setNode2,
                                                         execute2,   setDevice3, setNode2, execute2};
  const std::vector<Case> cases = {
      {"fresh: the whole configuration before every run", Start::fresh, wholeConfiguration},
      {"finished: the whole configuration before every run", Start::finished, wholeConfiguration},
      {"recording: the whole configuration before every run", Start::recording, wholeConfigurationRecording},
      // The same node set again is a choice made again, though it changes nothing.
      {"fresh: a node, a device, the node again",
       Start::fresh,
       {setNode2, setDevice3, setNode2, execute2, execute2, execute2}},
      {"finished: a node, a device, the node again",
       Start::finished,
       {setNode2, setDevice3, setNode2, execute2, execute2, execute2}},
      {"recording: a node, a device, the node again",
       Start::recording,
       {runNode2, setDevice3, setNode2, execute2, execute2, execute2}},
      // So is the same device.
      {"fresh: a device, a node, the device again",
       Start::fresh,
       {setDevice3, setNode2, setDevice3, execute3, execute3, execute3}},
      {"finished: a device, a node, the device again",
       Start::finished,
       {setDevice3, setNode2, setDevice3, execute3, execute3, execute3}},
      {"recording: a device, a node, the device again",
       Start::recording,
       {setDevice3, runNode2, setDevice3, execute3, execute3, execute3}},
      // A cleared node withdraws its choice: the device the caller set is the run's again.
      {"fresh: a device, a node, the node cleared",
       Start::fresh,
       {setDevice3, setNode2, clearNode, execute3, execute3, execute3}},
      {"finished: a device, a node, the node cleared",
       Start::finished,
       {setDevice3, setNode2, clearNode, execute3, execute3, execute3}},
      {"recording: a device, a node, the node cleared",
       Start::recording,
       {setDevice3, runNode2, runClearNode, execute3, execute3, execute3}},
      {"fresh: a node, then a device", Start::fresh, {setNode2, setDevice3, execute3, execute3, execute3}},
      {"fresh: a device, then a node", Start::fresh, {setDevice3, setNode2, execute2, execute2, execute2}},
      {"fresh: a node alone", Start::fresh, {setNode2, execute2, execute2, execute2}},
      {"fresh: a device alone", Start::fresh, {setDevice3, execute3, execute3, execute3}},
      {"finished: a node alone", Start::finished, {setNode2, execute2, execute2, execute2}},
      {"finished: a node, then a device", Start::finished, {setNode2, setDevice3, execute3, execute3, execute3}},
      {"finished: a device, then a node", Start::finished, {setDevice3, setNode2, execute2, execute2, execute2}},
      {"finished: a device alone", Start::finished, {setDevice3, execute3, execute3, execute3}},
      {"recording: a node alone", Start::recording, {{"triggernode", node2, "dev8002"}, execute2, execute2}},
      {"recording: a node, then a device",
       Start::recording,
       {{"triggernode", node2, "dev8002"}, setDevice3, execute3, execute3}},
      {"recording: a device, then a node",
       Start::recording,
       {setDevice3, {"triggernode", node2, "dev8002"}, execute2, execute2}},
      {"recording: a device alone", Start::recording, {setDevice3, execute3, execute3, execute3}},
      // Where the caller set no device, a cleared node leaves the run on the device in force: the
      // one the node's last run took. With each order of device and node sets before the clear.
      {"fresh: a node, a run, the node cleared",
       Start::fresh,
       {setNode2, execute2, finish, clearNode, execute2, execute2}},
      {"fresh: a node twice, a run, the node cleared",
       Start::fresh,
       {setNode2, setNode2, execute2, finish, clearNode, execute2, execute2}},
      {"fresh: a node, a device, the node cleared",
       Start::fresh,
       {setNode2, setDevice3, clearNode, execute3, execute3}},
      // A device set to none is no choice of a device either.
      {"fresh: no device, a node, a run, the node cleared",
       Start::fresh,
       {setNoDevice, setNode2, execute2, finish, clearNode, execute2}},
      {"finished by node: the node cleared", Start::finishedByNode, {clearNode, execute1, execute1}},
      {"finished by node: a node, the node cleared", Start::finishedByNode, {setNode2, clearNode, execute1, execute1}},
      {"finished by node: a node twice, the node cleared",
       Start::finishedByNode,
       {setNode2, setNode2, clearNode, execute1, execute1}},
      {"finished by node: a node, a run, the node cleared",
       Start::finishedByNode,
       {setNode2, execute2, finish, clearNode, execute2, execute2}},
      {"finished by node: a device, a node, the node cleared",
       Start::finishedByNode,
       {setDevice3, setNode2, clearNode, execute3, execute3}},
      {"finished by node: a node, a device, the node cleared",
       Start::finishedByNode,
       {setNode2, setDevice3, clearNode, execute3, execute3}},
      {"recording by node: the node cleared", Start::recordingByNode, {runClearNodeOn1, execute1, execute1}},
      {"recording by node: a node, the node cleared",
       Start::recordingByNode,
       {runNode2, runClearNodeOn2, execute2, execute2}},
      {"recording by node: a node twice, the node cleared",
       Start::recordingByNode,
       {runNode2, setNode2, runClearNodeOn2, execute2}},
      {"recording by node: a device, a node, the node cleared",
       Start::recordingByNode,
       {setDevice3, runNode2, runClearNode, execute3}},
      {"recording by node: a node, a device, the node cleared",
       Start::recordingByNode,
       {runNode2, setDevice3, runClearNode, execute3}},
      // Where the caller set a device, it is the run's again.
      {"finished: the node cleared", Start::finished, {clearNode, execute1, execute1}},
      {"recording: the node cleared", Start::recording, {runClearNodeOn1, execute1}},
      {"recording: a node, the node cleared", Start::recording, {runNode2, runClearNodeOn1, execute1}},
      // "device" set to "" withdraws the caller's choice as a cleared node does: the node's device
      // stands, whichever of the two came last.
      {"fresh: a node, a run, the device cleared",
       Start::fresh,
       {setNode2, execute2, finish, setNoDevice, execute2, execute2}},
      {"fresh: a node, the device cleared", Start::fresh, {setNode2, setNoDevice, execute2, execute2}},
      {"fresh: a device, a node, the device cleared", Start::fresh, {setDevice3, setNode2, setNoDevice, execute2}},
      {"fresh: a node, a device, the device cleared", Start::fresh, {setNode2, setDevice3, setNoDevice, execute2}},
      {"fresh: a node, the device cleared, a device", Start::fresh, {setNode2, setNoDevice, setDevice3, execute3}},
      {"finished: the device cleared", Start::finished, {setNoDevice, execute1, execute1}},
      {"finished: a device, the device cleared", Start::finished, {setDevice3, setNoDevice, execute1}},
      {"finished: a node, the device cleared", Start::finished, {setNode2, setNoDevice, execute2}},
      {"finished by node: the device cleared", Start::finishedByNode, {setNoDevice, execute1, execute1}},
      {"recording: the device cleared", Start::recording, {setNoDevice, execute1, execute1}},
      {"recording: the device cleared, a node", Start::recording, {setNoDevice, runNode2, execute2}},
      {"recording by node: the device cleared", Start::recordingByNode, {setNoDevice, execute1}},
      // Where both are withdrawn, or never made, and no device is in force ("device" set to "" puts
      // none in force), the run is refused; a recording goes on with its node.
      {"fresh: a node, the node cleared", Start::fresh, {setNode2, clearNode, refusedForNoDevice, refusedForNoDevice}},
      {"fresh: a device, the device cleared", Start::fresh, {setDevice3, setNoDevice, refusedForNoDevice}},
      {"fresh: a device, a run, the device cleared",
       Start::fresh,
       {setDevice3, execute3, finish, setNoDevice, refusedForNoDevice}},
      {"fresh: a node, a run, the device cleared, the node cleared",
       Start::fresh,
       {setNode2, execute2, finish, setNoDevice, clearNode, refusedForNoDevice}},
      {"fresh: a node, a run, the node cleared, the device cleared",
       Start::fresh,
       {setNode2, execute2, finish, clearNode, setNoDevice, refusedForNoDevice}},
      {"recording by node: the device cleared, the node cleared",
       Start::recordingByNode,
       {setNoDevice, {"triggernode", "", noDevice}, node1Stays, files}},
      // A run whose device the server no longer has is refused, naming it, whoever chose it: the
      // caller's "device", the node, or the device in force; once the device is back, it runs.
      {"fresh: a node, a run, its device gone, the node cleared",
       Start::fresh,
       {setNode2, execute2, finish, disconnect2, clearNode, refusedFor2Gone, refusedFor2Gone, connect2, execute2}},
      {"fresh: a device, a run, the device gone",
       Start::fresh,
       {setDevice2, execute2, finish, disconnect2, refusedFor2Gone, connect2, execute2}},
      {"fresh: a node, a run, its device gone",
       Start::fresh,
       {setNode2, execute2, finish, disconnect2, refusedFor2Gone}},
      {"fresh: a device, the device gone", Start::fresh, {setDevice2, disconnect2, refusedFor2Gone}},
      {"fresh: a node, its device gone", Start::fresh, {setNode2, disconnect2, refusedFor2Gone}},
      {"finished: the device gone", Start::finished, {disconnect1, refusedFor1Gone, connect1, execute1}},
      // Another device chosen runs; a node on the device gone is refused as a node the server does
      // not have.
      {"finished: the device gone, another device",
       Start::finished,
       {disconnect1, setDevice3, {"execute", "", "refused: Device not found ... /dev8001/demods/0/"}, clearNode,
        execute3}},
      {"finished by node: the device gone, the node cleared",
       Start::finishedByNode,
       {disconnect1, clearNode, refusedFor1Gone, refusedFor1Gone}},
      {"recording: the device gone", Start::recording, {disconnect1, refusedFor1Gone, refusedFor1Gone}},
      {"recording: another device gone", Start::recording, {disconnect2, execute1, execute1}},
      // Continuous, so that it files without a node.
      {"recording: the node cleared, the device gone",
       Start::recording,
       {{"type", "continuous", ""}, runClearNodeOn1, disconnect1, refusedFor1Gone, connect1, execute1}},
      {"recording by node: the device cleared, the device gone",
       Start::recordingByNode,
       {setNoDevice, disconnect1, refusedFor1Gone}},
      {"recording by node: the device gone, the node cleared",
       Start::recordingByNode,
       {disconnect1, {"triggernode", "", dev8001Gone}, node1Stays, refusedFor1Gone}},
  };
  // Whether `outcome` is the refusal `expected` describes.
  const auto refusedAs = [](const std::string& outcome, const std::string& expected) {
    const std::string prefix = "refused: ";
    if (outcome.rfind(prefix, 0) != 0) return false;
    const std::string separator = " ... ";
    for (std::size_t at = prefix.size(); at <= expected.size();) {
      const std::size_t next = std::min(expected.find(separator, at), expected.size());
      if (outcome.find(expected.substr(at, next - at)) == std::string::npos) return false;
      at = next + separator.size();
    }
    return true;
  };
  std::vector<std::string> disconnected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startModule(c.start);
    int run = 0;
    for (const Step& step : c.steps) {
      if (step.param == "finish") {
        module_->finish();
        continue;
      }
      if (step.param == "disconnect") {
        // After the sets before it have been applied (a read waits for them) and, while recording,
        // once the module files: the first samples of each device, at which it reads the device's
        // time base, have then come in.
        module_->getString("device");
        if (!module_->finished()) EXPECT_TRUE(keepsFiling()) << "after run " << run;
        observer_.disconnectDevice(step.value);
        disconnected.push_back(step.value);
        continue;
      }
      if (step.param == "connect") {
        observer_.connectDevice(step.value, "1GbE", "");
        std::erase(disconnected, step.value);
        continue;
      }
      if (step.param == "node") {
        EXPECT_EQ(module_->getString("triggernode"), step.value) << "after run " << run;
        continue;
      }
      if (step.param == "files") {
        EXPECT_TRUE(keepsFiling()) << "after run " << run;
        continue;
      }
      if (step.param != "execute" && step.device.empty()) {
        module_->set(step.param, step.value);
        continue;
      }
      const std::string deviceBefore = module_->getString("device");
      const bool finishedBefore = module_->finished();
      const std::string device =
          step.param == "execute" ? deviceOfAnExecute() : deviceAfterASet(step.param, step.value);
      ++run;
      if (step.device.rfind("refused: ", 0) != 0) {
        EXPECT_EQ(device, step.device) << "run " << run;
        EXPECT_FALSE(module_->finished()) << "run " << run;
        continue;
      }
      // Refused: the module is as it was.
      EXPECT_TRUE(refusedAs(device, step.device)) << "run " << run << ": " << device;
      EXPECT_EQ(module_->getString("device"), deviceBefore) << "run " << run;
      EXPECT_EQ(module_->finished(), finishedBefore) << "run " << run;
      if (finishedBefore) EXPECT_EQ(module_->getInt("enable"), 0) << "run " << run;
    }
    // The next case finds every device on the server.
    for (const std::string& device : disconnected) observer_.connectDevice(device, "1GbE", "");
    disconnected.clear();
  }
}

// A restart the module makes itself, on the change of a setting it watches, is a run as well:
// where the device of the recording has gone from the server (chosen by the node or by "device"),
// it is refused, logged, and the recording goes on as it was; the module serves on and runs again
// once the device is back. Every watched setting that restarts: a demodulator's rate, with spectra
// enabled, and its time constant and order, for a spectrum signal.
TEST_F(DaqOnThreeDevices, ARefusedRestartOnAWatchedSettingLeavesTheRecordingGoing) {
  struct Watched {
    std::string path;
    double changed;
    double original;
    bool spectra;  // "spectrum/enable"
  };
  const std::vector<Watched> watched = {
      {"/dev8003/demods/0/rate", 1500.0, 2000.0, true},
      {"/dev8003/demods/0/timeconstant", 0.002, 0.001, false},
      {"/dev8003/demods/0/order", 4, 3, false},
  };
  for (const Watched& setting : watched) {
    SCOPED_TRACE(setting.path);
    for (const bool byNode : {true, false}) {
      SCOPED_TRACE(byNode ? "by node" : "by device, continuous");
      startModule(Start::fresh);
      module_->subscribe("/dev8003/demods/0/sample.xiy.fft.abs");
      module_->set("endless", std::int64_t{1});
      // With spectra, a run forces the rate of the demodulator to the span, from which the
      // rate set below differs.
      if (setting.spectra) module_->set("spectrum/enable", std::int64_t{1});
      if (byNode) {
        module_->set("triggernode", std::string("/dev8001/demods/0/sample.x"));
      } else {
        module_->set("device", std::string("dev8001"));
        module_->set("type", std::string("continuous"));
      }
      ASSERT_EQ(deviceOfAnExecute(), "dev8001");
      // Once the module files, the first samples of each device, at which it reads the device's
      // time base, have come in.
      ASSERT_TRUE(keepsFiling());
      LogCapture log;
      observer_.disconnectDevice("dev8001");
      observer_.setDouble(setting.path, setting.changed);
      EXPECT_TRUE(eventually([&] {
        return log.contains(Severity::error, "The restart for the update of '" + setting.path + "' was refused");
      })) << "a restart on a device the server no longer has";
      EXPECT_FALSE(module_->finished());
      EXPECT_EQ(module_->getString("device"), "dev8001");
      observer_.connectDevice("dev8001", "1GbE", "");
      EXPECT_EQ(deviceOfAnExecute(), "dev8001");
      EXPECT_FALSE(module_->finished());
      module_->stop();
      observer_.setDouble(setting.path, setting.original);
    }
  }
}

// A trigger node the server refuses is no choice of a device: the run it was to start is
// refused, and the device in force before stays in force, also for the runs after. Set while
// finished, the node stays set and every execute is refused alike; set while recording, the set
// itself is refused and the node before it is back.
// A trigger node refused while recording is a refused value: the module goes on recording with
// the node and device it had, and a good node set after it restarts as any node does. Set while
// finished, the node is not looked at until a run starts, and every run is refused.
TEST_F(DaqOnThreeDevices, ARefusedTriggerNodeLeavesTheModuleAsItWas) {
  struct Refused {
    std::string node;
    std::string message;  // a part of the refusal
  };
  const std::vector<Refused> refusals = {
      {"/dev9999/demods/0/sample.x", "/dev9999/"},
      {"dev8002/demods/0/sample.x", "must be an absolute path"},
      {"/dev8002/demods/7/sample.x", "/dev8002/demods/7/"},
  };
  const std::string node1 = "/dev8001/demods/0/sample.x";
  const std::string node2 = "/dev8002/demods/0/sample.x";
  for (const Refused& refused : refusals) {
    SCOPED_TRACE(refused.node);
    for (const Start start : {Start::fresh, Start::finished}) {
      SCOPED_TRACE(start == Start::fresh ? "fresh" : "finished");
      startModule(start);
      module_->set("device", std::string("dev8003"));
      module_->set("triggernode", refused.node);
      for (int run = 0; run < 3; ++run) {
        const std::string outcome = deviceOfAnExecute();
        EXPECT_NE(outcome.find(refused.message), std::string::npos) << "run " << run << ": " << outcome;
        EXPECT_EQ(module_->getString("device"), "dev8003") << "run " << run;
        EXPECT_TRUE(module_->finished()) << "run " << run;
      }
      // "enable" starts a run as execute does, and is refused alike.
      module_->set("enable", std::int64_t{1});
      EXPECT_NE(thrownMessage<VQException>([&] { module_->getInt("enable"); }).find(refused.message),
                std::string::npos);
      EXPECT_EQ(module_->getInt("enable"), 0);
      EXPECT_TRUE(module_->finished());
    }

    SCOPED_TRACE("recording");
    startModule(Start::recording);
    module_->set("device", std::string("dev8003"));
    module_->set("triggernode", refused.node);
    const std::string message = thrownMessage<VQException>([&] { module_->getString("triggernode"); });
    EXPECT_NE(message.find(refused.message), std::string::npos) << message;
    EXPECT_EQ(module_->getString("triggernode"), node1);
    EXPECT_EQ(module_->getString("device"), "dev8003");
    EXPECT_FALSE(module_->finished());
    EXPECT_TRUE(keepsFiling());
    for (int run = 0; run < 3; ++run) EXPECT_EQ(deviceOfAnExecute(), "dev8003") << "run " << run;

    // A good node right behind a refused one, in one batch of sets or in two, restarts on its
    // device.
    module_->set("triggernode", refused.node);
    module_->set("triggernode", node2);
    EXPECT_NE(thrownMessage<VQException>([&] { module_->getString("triggernode"); }).find(refused.message),
              std::string::npos);
    EXPECT_EQ(module_->getString("triggernode"), node2);
    EXPECT_EQ(module_->getString("device"), "dev8002");
    EXPECT_FALSE(module_->finished());
    EXPECT_TRUE(keepsFiling());

    // After a clear, where the caller never set "device": the node is refused alike, and the
    // device the cleared node's run took stays. (Recording goes continuous first, endless, so that
    // it files data without a node and no counted grid ends it.)
    SCOPED_TRACE("after a clear, by node");
    startModule(Start::finishedByNode);
    module_->set("triggernode", std::string());
    module_->set("triggernode", refused.node);
    for (int run = 0; run < 2; ++run) {
      const std::string outcome = deviceOfAnExecute();
      EXPECT_NE(outcome.find(refused.message), std::string::npos) << "run " << run << ": " << outcome;
      EXPECT_EQ(module_->getString("device"), "dev8001") << "run " << run;
      EXPECT_TRUE(module_->finished()) << "run " << run;
    }
    startModule(Start::recordingByNode);
    module_->set("endless", std::int64_t{1});
    module_->set("type", std::string("continuous"));
    EXPECT_EQ(deviceAfterASet("triggernode", ""), "dev8001");
    module_->set("triggernode", refused.node);
    EXPECT_NE(thrownMessage<VQException>([&] { module_->getString("triggernode"); }).find(refused.message),
              std::string::npos);
    EXPECT_EQ(module_->getString("triggernode"), "");
    EXPECT_EQ(module_->getString("device"), "dev8001");
    EXPECT_FALSE(module_->finished());
    EXPECT_TRUE(keepsFiling());
    EXPECT_EQ(deviceOfAnExecute(), "dev8001");
  }
}

// Going continuous while recording by a node, the device never set: "type" 0 and the node
// cleared each restart the recording, and both stay on the node's device. Endless, so that no
// counted grid ends the recording between the sets.
TEST_F(DaqOnThreeDevices, GoingContinuousWithTheNodeClearedRecordsOnTheNodesDevice) {
  const std::string node2 = "/dev8002/demods/0/sample.x";
  for (const Start start : {Start::fresh, Start::recordingByNode}) {
    SCOPED_TRACE(start == Start::fresh ? "fresh" : "recording by node");
    startModule(start);
    module_->set("endless", std::int64_t{1});
    if (start == Start::fresh) {
      module_->set("triggernode", node2);
      ASSERT_EQ(deviceOfAnExecute(), "dev8002");
    } else {
      ASSERT_EQ(deviceAfterASet("triggernode", node2), "dev8002");
    }
    EXPECT_EQ(deviceAfterASet("type", "continuous"), "dev8002");
    EXPECT_EQ(deviceAfterASet("triggernode", ""), "dev8002");
    EXPECT_EQ(module_->getString("triggernode"), "");
    EXPECT_EQ(module_->getInt("type"), 0);
    EXPECT_FALSE(module_->finished());
    EXPECT_TRUE(keepsFiling());
    EXPECT_EQ(deviceOfAnExecute(), "dev8002");
    EXPECT_FALSE(module_->finished());
  }
}

TEST_F(DaqOnThreeDevices, ARefusedTriggerNodeLeavesTheDeviceInForce) {
  const std::string absent = "/dev8002/demods/7/sample.x";
  const auto refused = [](const std::string& message) {
    return message.find("/dev8002/demods/7/") != std::string::npos;
  };

  startModule(Start::finished);
  module_->set("triggernode", absent);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string outcome = deviceOfAnExecute();
    EXPECT_TRUE(refused(outcome)) << outcome;
    EXPECT_EQ(module_->getString("device"), "dev8001");
    EXPECT_TRUE(module_->finished());
  }

  startModule(Start::recording);
  module_->set("device", std::string("dev8003"));
  module_->set("triggernode", absent);
  const std::string message = thrownMessage<VQException>([&] { module_->getString("triggernode"); });
  EXPECT_TRUE(refused(message)) << message;
  EXPECT_EQ(module_->getString("triggernode"), "/dev8001/demods/0/sample.x");
  EXPECT_EQ(module_->getString("device"), "dev8003");
  for (int run = 0; run < 2; ++run) EXPECT_EQ(deviceOfAnExecute(), "dev8003") << "run " << run;
}

}  // namespace
}  // namespace orvane::test
