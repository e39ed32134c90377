// The impedance module against the simulated data server over real sockets: a VRN and a PZ
// instrument with a connected reference that the test exchanges between steps, as a user
// exchanges the short, the open and the loads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/impedance/calib/calib_binary.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/calib/calib_trace_json.hpp"
#include "session/client_session.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/log_pause.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using orvane::testing::LogCapture;
using orvane::testing::LogPause;

// The user compensation the PZ instrument holds: a small SL compensation of its own.
std::vector<std::uint8_t> storedUserCompensation() {
  CalibData data;
  data.device = "dev5001";
  data.mode = CALIB_MODE_SL;
  data.start = 100;
  data.stop = 1e5;
  data.points = 5;
  data.setDefaultFreqLimits();
  CalibTrace trace(5);
  for (std::size_t j = 0; j < 5; ++j) {
    trace.frequency[j] = 100.0 * std::pow(10.0, 0.75 * static_cast<double>(j));
    for (auto& list : trace.stepValues) list[j] = {1.0 + static_cast<double>(j), -0.5};
  }
  trace.currentRanges = {0.01f};
  trace.voltageRanges = {3.0f};
  data.traces.push_back(trace);
  std::vector<std::uint8_t> text;
  writeCalibTraceJSON(data, text);
  return text;
}

// The bundled impedance scenario with the reference streams and the compensation nodes the
// module needs, and a KEX instrument that it must refuse.
std::string scenario() {
  std::ifstream in(IMPEDANCE_SCENARIO);
  json doc = json::parse(in);
  for (json& device : doc["devices"]) {
    const std::string id = device["id"];
    json& n = device["nodes"];
    const std::string oscillator = "/" + id + "/oscs/0/freq";
    n["/imps/0/sample"] = {{"type", "impedance"}, {"rate", 2000}, {"oscillator", oscillator}, {"reference", "impedance"}};
    n["/demods/0/sample"] = {{"type", "demod"}, {"rate", 2000}, {"oscillator", oscillator}, {"reference", "voltage"}};
    n["/demods/1/sample"] = {{"type", "demod"}, {"rate", 2000}, {"oscillator", oscillator}, {"reference", "current"}};
    n["/demods/0/timeconstant"] = 0.0001;
    n["/demods/1/timeconstant"] = 0.0001;
    n["/imps/0/voltage/demodselect"] = 0;
    n["/imps/0/current/demodselect"] = 1;
    n["/imps/0/voltage/invert"] = 0;
    n["/imps/0/current/invert"] = 0;
    n["/sigins/0/on"] = 1;
    n["/imps/0/mode"] = 0;  // four-terminal, so the third load keeps its 1 kOhm
    for (const char* terminals : {"4t", "2t"}) {
      for (int i = 0; i < 8; ++i) {
        for (const char* leaf : {"freq", "range"}) {
          n["/raw/impedance/calib/freqlimit" + std::string(terminals) + "/" + std::to_string(i) + "/" + leaf] = 0.0;
        }
      }
    }
    n["/raw/impedance/calib/internal/binarydata"] = {{"type", "vector"}, {"element", "uint8"}, {"value", json::array()}};
    n["/system/impedance/calib/internal/store"] = 0;
    n["/system/impedance/calib/user/valid"] = 1;
    n["/system/impedance/calib/user/data"] = {
        {"type", "vector"}, {"element", "uint8"}, {"value", storedUserCompensation()}, {"blocks", 3}};
  }
  // The VRN instrument delivers its user compensation with the wrong element type.
  doc["devices"][0]["nodes"]["/system/impedance/calib/user/data"]["element"] = "uint16";
  doc["devices"][0]["nodes"]["/system/impedance/calib/user/data"]["value"] = json::array({1, 2, 3});
  doc["devices"].push_back(json::parse(R"({"id": "dev2001", "type": "KEX", "options": [], "profile": false,
    "nodes": {"/system/properties/maxfreq": 5e6, "/imps/0/mode": 0, "/imps/0/voltage/inputselect": 0,
              "/imps/0/current/inputselect": 0}})"));
  return doc.dump();
}

class ImpedanceModuleAgainstSimServer : public SimServerModuleTest<> {
 protected:
  ImpedanceModuleAgainstSimServer() : SimServerModuleTest(scenario()) {
    observer_.setInt("/sim/requests/reset", 1);
    makeModule(MODULE_TYPE_IMPEDANCE_MODULE).set("impedanceModule/path", directory_.path().string());
  }
  ~ImpedanceModuleAgainstSimServer() override {
    if (module_) module_->stop();
    try {
      ClientSession cleanup("127.0.0.1", port(), VQ_API_LEVEL6);
      cleanup.connect();
      for (const char* device : {"dev3001", "dev5001"}) {
        cleanup.setString("/sim/impedance/reference", std::string(device) + " none");
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cleaning up the server: " << e.what();
    }
  }

  // A device with a short sweep from 100 Hz to 100 kHz, executed.
  void use(const std::string& device, std::int64_t mode, std::int64_t openStep = 0) {
    module_->set("impedanceModule/device", device);
    module_->set("impedanceModule/mode", mode);
    module_->set("impedanceModule/openstep", openStep);
    module_->set("impedanceModule/freq/start", 100.0);
    module_->set("impedanceModule/freq/stop", 1e5);
    module_->set("impedanceModule/freq/samplecount", std::int64_t{7});
    module_->execute();
  }

  void connect(const std::string& device, const std::string& reference) {
    observer_.setString("/sim/impedance/reference", device + " " + reference);
  }

  static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Sets "calibrate" for `step` and waits until the module has ended it; the message then.
  std::string calibrate(std::int64_t step, std::chrono::seconds limit = 120s) {
    module_->set("impedanceModule/step", step);
    module_->set("impedanceModule/calibrate", std::int64_t{1});
    EXPECT_TRUE(waitFor([&] { return module_->getInt("impedanceModule/calibrate") == 0; }, limit));
    return message();
  }

  // Sets a command parameter and waits until the module has reset it.
  std::string command(const std::string& name) {
    module_->set("impedanceModule/" + name, std::int64_t{1});
    EXPECT_TRUE(waitFor([&] { return module_->getInt("impedanceModule/" + name) == 0; }, 60s));
    return message();
  }

  std::string message() { return module_->getString("impedanceModule/message"); }
  std::int64_t status() { return module_->getInt("impedanceModule/status"); }

  // The values set on `path`, in order.
  std::vector<double> setsOf(const json& record, const std::string& path) {
    std::vector<double> values;
    for (const json& entry : record) {
      if (entry.value("path", "") == path && entry.contains("value") && entry["value"].is_number()) {
        values.push_back(entry["value"].get<double>());
      }
    }
    return values;
  }

  // The bytes of the last vector set on `path`.
  std::vector<std::uint8_t> uploaded(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    for (const json& entry : sets()) {
      if (entry.value("kind", "") == "setVector" && entry.value("path", "") == path) {
        bytes = entry["value"]["values"].get<std::vector<std::uint8_t>>();
      }
    }
    return bytes;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Header and first trace of a calibration image, as Python's struct reads them: mode, traces,
// device, start, stop, points, voltage and current ranges, grid points and the first LOAD value.
std::string decodeImage(const std::vector<std::uint8_t>& image) {
  TempDirectory directory;
  std::ofstream(directory.path() / "image.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream(directory.path() / "decode.py") << R"(import struct, sys
b = open(sys.argv[1], 'rb').read()
total, version, first, mode, count, version2 = struct.unpack_from('<iIiIiI', b, 0)
assert total == len(b)
device = struct.unpack_from('<8s', b, 24)[0].rstrip(b'\0').decode()
start, stop, points, n = struct.unpack_from('<ddqi', b, 136)
o = first + 8
end, ptab, flags, vch, nv = struct.unpack_from('<iiIIi', b, o)
vr = struct.unpack_from('<%df' % nv, b, o + 20)
v = o + 20 + 4 * nv
cch, nc = struct.unpack_from('<Ii', b, v)
cr = struct.unpack_from('<%df' % nc, b, v + 8)
nf, size = struct.unpack_from('<ii', b, ptab)
p0 = struct.unpack_from('<13d', b, ptab + 8)
print(mode, count, device, start, stop, points, [round(x, 6) for x in vr], [round(x, 6) for x in cr], nf, 'load=%d' % round(p0[5]))
)";
  return orvane::testing::commandOutput("/usr/bin/python3 " + (directory.path() / "decode.py").string() + " " +
                                        (directory.path() / "image.bin").string());
}

TEST_F(ImpedanceModuleAgainstSimServer, DeviceSetsTheFamilyDefaults) {
  EXPECT_EQ(module_->getDouble("impedanceModule/freq/start"), 0.0);
  EXPECT_EQ(module_->getInt("impedanceModule/freq/samplecount"), 201);
  EXPECT_DOUBLE_EQ(module_->getDouble("impedanceModule/loads/1/c"), 6.57e-15);
  module_->set("impedanceModule/device", std::string("dev5001"));
  EXPECT_EQ(module_->getDouble("impedanceModule/freq/start"), 80.0);
  EXPECT_EQ(module_->getDouble("impedanceModule/freq/stop"), 5e6);  // the instrument's maximum
  module_->set("impedanceModule/device", std::string("dev3001"));
  EXPECT_EQ(module_->getDouble("impedanceModule/freq/start"), 1000.0);
  EXPECT_EQ(module_->getDouble("impedanceModule/freq/stop"), 1e8);
  module_->set("impedanceModule/mode", std::int64_t{4});
  module_->set("impedanceModule/openstep", std::int64_t{1});
  EXPECT_EQ(module_->getInt("impedanceModule/expectedstatus"), 6);
  EXPECT_EQ(module_->getInt("impedanceModule/step"), 1);
  module_->set("impedanceModule/mode", std::int64_t{16});
  EXPECT_EQ(module_->getInt("impedanceModule/expectedstatus"), 13);
  EXPECT_DOUBLE_EQ(module_->getDouble("impedanceModule/loads/2/c"), 6.57e-15);
  EXPECT_EQ(module_->getDouble("impedanceModule/loads/0/c"), 0.0);
}

TEST_F(ImpedanceModuleAgainstSimServer, ShortLoadCompensationOnPzThenTransfer) {
  use("dev5001", 5);
  EXPECT_EQ(module_->getInt("impedanceModule/expectedstatus"), 5);
  connect("dev5001", "short");
  const std::string shortMessage = calibrate(0);
  EXPECT_TRUE(contains(shortMessage, "Started calibration step SHORT.")) << shortMessage;
  EXPECT_TRUE(contains(shortMessage, "Measurement Rs = ")) << shortMessage;
  EXPECT_TRUE(contains(shortMessage, "Calibration step SHORT successfully finished.")) << shortMessage;
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(module_->getInt("impedanceModule/step"), 2);
  EXPECT_NEAR(module_->getDouble("impedanceModule/progress"), 1.0, 0.02);

  observer_.setInt("/sim/requests/reset", 1);
  connect("dev5001", "load 1000 0");
  const std::string loadMessage = calibrate(2);
  EXPECT_TRUE(contains(loadMessage, "Measurement Rp = 1.00 k&#8486;, (target 1 k&#8486;)")) << loadMessage;
  EXPECT_EQ(status(), 5);
  // The range preparation of the one measured condition (3 V, 10 mA) and the sweeper's
  // settings of the standard precision; the load steps switch auto ranging off and back.
  const json record = sets();
  // Every user condition (10 mA, 100 uA, 1 uA at 3 V) measures its own load.
  EXPECT_EQ(setsOf(record, "/dev5001/currins/0/range"), (std::vector<double>{0.01f, 1e-4f, 1e-6f}));
  EXPECT_EQ(setsOf(record, "/dev5001/sigins/0/range"), (std::vector<double>{3.0, 3.0, 3.0}));
  EXPECT_EQ(setsOf(record, "/dev5001/imps/0/auto/inputrange"), (std::vector<double>{0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(setsOf(record, "/dev5001/sigins/0/autorange"), (std::vector<double>{1, 0, 1, 0, 1, 0}));
  // The amplitude limited for the 1 uA range: 1e-6 A x 0.9 x (1000 + 100) Ohm.
  EXPECT_NEAR(setsOf(record, "/dev5001/sigouts/0/amplitudes/1").at(2), 1e-6 * 0.9 * 1100, 1e-9);
  EXPECT_FALSE(setsOf(record, "/dev5001/oscs/0/freq").empty());

  observer_.setInt("/sim/requests/reset", 1);
  const std::string transfer = command("todevice");
  EXPECT_TRUE(contains(transfer, "Transfer to device succeeded.")) << transfer;
  const std::vector<std::uint8_t> image = uploaded("/dev5001/raw/impedance/calib/user/binarydata");
  ASSERT_FALSE(image.empty());
  // An independent decoder finds the module's compensation in the image.
  EXPECT_EQ(decodeImage(image), "5 3 dev5001 100.0 100000.0 7 [3.0] [0.01] 7 load=1000\n");
  // The enables follow the upload, in this order.
  std::vector<std::string> after;
  bool uploadedYet = false;
  for (const json& entry : sets()) {
    if (entry.value("kind", "") == "setVector") uploadedYet = true;
    if (uploadedYet && entry.value("kind", "") != "setVector") after.push_back(entry.value("path", ""));
  }
  EXPECT_EQ(after, (std::vector<std::string>{"/dev5001/imps/0/enable", "/dev5001/imps/0/calib/internal/enable",
                                             "/dev5001/imps/0/calib/user/enable", "/dev5001/imps/0/auto/inputrange",
                                             "/dev5001/imps/0/auto/bw"}));
}

TEST_F(ImpedanceModuleAgainstSimServer, OpenStepRunsUnderTheOpenFrequencyLimits) {
  use("dev5001", 1, 1);  // short with an open step
  EXPECT_EQ(module_->getInt("impedanceModule/expectedstatus"), 3);
  connect("dev5001", "short");
  calibrate(0);
  ASSERT_EQ(status(), 1);
  observer_.setInt("/sim/requests/reset", 1);
  connect("dev5001", "open");
  const std::string open = calibrate(1);
  EXPECT_TRUE(contains(open, "Calibration step OPEN successfully finished.")) << open;
  EXPECT_EQ(status(), 3);
  // Open limits first, then the instrument's own limits back.
  const json record = sets();
  EXPECT_EQ(setsOf(record, "/dev5001/raw/impedance/calib/freqlimit4t/1/freq"), (std::vector<double>{3e5, 1e6}));
  EXPECT_EQ(setsOf(record, "/dev5001/raw/impedance/calib/freqlimit2t/3/freq"), (std::vector<double>{2000, 1000}));
  EXPECT_EQ(setsOf(record, "/dev5001/raw/impedance/calib/freqlimit4t/3/range"), (std::vector<double>{0, 0}));
  EXPECT_EQ(observer_.getDouble("/dev5001/system/impedance/freqlimit4t/1/freq"), 1e6);
}

TEST_F(ImpedanceModuleAgainstSimServer, OpenLimitsGoBackWhenTheOpenStepFails) {
  use("dev5001", 1, 1);
  connect("dev5001", "short");
  calibrate(0);
  // A 500 Ohm resistor where the open belongs: the step fails, the limits are restored.
  connect("dev5001", "load 500 0");
  observer_.setInt("/sim/requests/reset", 1);
  const std::string failed = calibrate(1);
  EXPECT_TRUE(contains(failed, "Calibration failed. Too small measurement value during calibration.")) << failed;
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(setsOf(sets(), "/dev5001/raw/impedance/calib/freqlimit4t/1/freq"), (std::vector<double>{3e5, 1e6}));
  EXPECT_EQ(observer_.getDouble("/dev5001/system/impedance/freqlimit4t/1/freq"), 1e6);
}

TEST_F(ImpedanceModuleAgainstSimServer, VrnLoadPreparesGainsRangesAndAmplitude) {
  use("dev3001", 4);
  connect("dev3001", "load 1000 0");
  const std::string load = calibrate(2);
  EXPECT_TRUE(contains(load, "Calibration step LOAD successfully finished.")) << load;
  EXPECT_EQ(status(), 4);
  const json record = sets();
  // Current gain 100 for the 10 mA condition (the instrument held 1000); input range 1.
  EXPECT_EQ(setsOf(record, "/dev3001/zctrls/0/tamp/0/currentgain"), std::vector<double>{100});
  EXPECT_EQ(setsOf(record, "/dev3001/sigins/0/range"), std::vector<double>{1});
  // The amplitude of 0.1 V stays below both limits; it is restored after the step.
  EXPECT_EQ(setsOf(record, "/dev3001/sigouts/0/amplitudes/1"), (std::vector<double>{0.1, 0.1}));
}

TEST_F(ImpedanceModuleAgainstSimServer, InternalCalibrationRestoresModeAndVoltageInput) {
  use("dev5001", 16);
  connect("dev5001", "short");
  const std::string message = calibrate(0, 300s);
  EXPECT_TRUE(contains(message, "Calibration step SHORT successfully finished.")) << message;
  EXPECT_TRUE(contains(message, "2T measurement Rs = ")) << message;
  EXPECT_EQ(observer_.getInt("/dev5001/imps/0/mode"), 0);
  EXPECT_EQ(observer_.getInt("/dev5001/sigins/0/on"), 1);
  const json record = sets();
  EXPECT_EQ(setsOf(record, "/dev5001/sigins/0/on"), (std::vector<double>{0, 1}));
}

TEST_F(ImpedanceModuleAgainstSimServer, RefusedModeRestoreWarnsAndStillSwitchesTheInputOn) {
  use("dev5001", 16);
  connect("dev5001", "short");
  module_->set("impedanceModule/step", std::int64_t{0});
  module_->set("impedanceModule/calibrate", std::int64_t{1});
  // Once the two-terminal traces run, the instrument refuses the mode.
  ASSERT_TRUE(waitFor([&] {
    return observer_.getInt("/dev5001/sigins/0/on") == 0 && observer_.getInt("/dev5001/imps/0/mode") == 1;
  }, 300s));
  observer_.setString("/sim/fault/refuse", "/dev5001/imps/0/mode 1");
  EXPECT_TRUE(waitFor([&] { return module_->getInt("impedanceModule/calibrate") == 0; }, 120s));
  observer_.setString("/sim/fault/refuse", "/dev5001/imps/0/mode 0");
  const std::string text = message();
  EXPECT_TRUE(contains(text, "Could not change impedance mode after compensation.")) << text;
  EXPECT_EQ(observer_.getInt("/dev5001/sigins/0/on"), 1);
  observer_.setInt("/dev5001/imps/0/mode", 0);
}

TEST_F(ImpedanceModuleAgainstSimServer, SettingsChangedBetweenAndDuringSteps) {
  use("dev5001", 5);
  connect("dev5001", "short");
  calibrate(0);
  ASSERT_EQ(status(), 1);
  // Between steps: put back and reported.
  observer_.setInt("/dev5001/system/impedance/calib/cablelength", 3);
  connect("dev5001", "load 1000 0");
  const std::string between = calibrate(2);
  EXPECT_TRUE(contains(between, "Reseted following parameters as they were changed between compensation steps:\n"
                                "Please do not change the cable length during compensation."))
      << between;
  EXPECT_EQ(observer_.getInt("/dev5001/system/impedance/calib/cablelength"), 1);
  EXPECT_EQ(status(), 5);
  // During a step: the compensation is invalidated.
  module_->set("impedanceModule/step", std::int64_t{2});
  module_->set("impedanceModule/calibrate", std::int64_t{1});
  ASSERT_TRUE(waitFor([&] { return contains(message(), "Progress:"); }, 60s));
  observer_.setInt("/dev5001/imps/0/current/inputselect", 8);
  EXPECT_TRUE(waitFor([&] { return module_->getInt("impedanceModule/calibrate") == 0; }, 120s));
  observer_.setInt("/dev5001/imps/0/current/inputselect", 0);
  const std::string during = message();
  EXPECT_EQ(during.rfind("Calibration data were invalidated as some settings changed during compensation.\n"
                         "Please do not change the current input during compensation.", 0),
            0u)
      << during;
  EXPECT_EQ(status(), 0);
}

TEST_F(ImpedanceModuleAgainstSimServer, ParameterSetDuringASweepInterruptsIt) {
  use("dev5001", 5);
  module_->set("impedanceModule/freq/samplecount", std::int64_t{200});
  connect("dev5001", "short");
  module_->set("impedanceModule/step", std::int64_t{0});
  module_->set("impedanceModule/calibrate", std::int64_t{1});
  ASSERT_TRUE(waitFor([&] { return contains(message(), "Progress:"); }, 60s));
  const auto setAt = std::chrono::steady_clock::now();
  module_->set("impedanceModule/comment", std::string("interrupting"));
  EXPECT_TRUE(waitFor([&] { return module_->getInt("impedanceModule/calibrate") == 0; }, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - setAt, 5s);
  EXPECT_TRUE(contains(message(), "Calibration interrupted.")) << message();
  EXPECT_EQ(status(), 0);
  // The module lives on: the next step runs.
  module_->set("impedanceModule/freq/samplecount", std::int64_t{7});
  const std::string again = calibrate(0);
  EXPECT_TRUE(contains(again, "Calibration step SHORT successfully finished.")) << again;
}

TEST_F(ImpedanceModuleAgainstSimServer, BadSettingsGetAClearMessage) {
  // No device: the command is refused.
  module_->execute();
  EXPECT_TRUE(contains(calibrate(0, 10s), "No device selected."));
  // A KEX instrument is not compensated.
  module_->set("impedanceModule/device", std::string("dev2001"));
  EXPECT_TRUE(contains(calibrate(0, 10s), "Impedance Analyzer not implemented for KEX device family."));
  use("dev5001", 5);
  struct Case {
    const char* parameter;
    std::int64_t value;
    std::int64_t held;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"freq/samplecount", 2000, 1500, "Maximum 1500 points are allowed for the user compensation."},
           {"freq/samplecount", 0, 2, "Minimum 2 points are required for the user compensation."},
           {"freq/samplecount", -5, 2, "Minimum 2 points are required for the user compensation."},
           {"step", 7, 3, "Compensation step 7 does not exist; steps are 0 to 3. Step set to 3."},
           {"step", -1, 0, "Compensation step -1 does not exist; steps are 0 to 3. Step set to 0."}}) {
    module_->set(std::string("impedanceModule/") + c.parameter, c.value);
    EXPECT_EQ(module_->getInt(std::string("impedanceModule/") + c.parameter), c.held) << c.parameter << c.value;
    EXPECT_TRUE(waitFor([&] { return contains(message(), c.text); }, 5s)) << message();
  }
  // An incomplete compensation is not transferred.
  observer_.setInt("/sim/requests/reset", 1);
  command("todevice");
  EXPECT_TRUE(uploaded("/dev5001/raw/impedance/calib/user/binarydata").empty());
}

TEST_F(ImpedanceModuleAgainstSimServer, ConnectionDroppedDuringAStep) {
  use("dev5001", 5);
  // The instrument goes away in the middle of a step: the step fails, the module lives on.
  connect("dev5001", "short");
  module_->set("impedanceModule/step", std::int64_t{0});
  module_->set("impedanceModule/calibrate", std::int64_t{1});
  ASSERT_TRUE(waitFor([&] { return contains(message(), "Progress:"); }, 60s));
  ClientSession dropper("127.0.0.1", port(), VQ_API_LEVEL6);
  dropper.connect();
  try {
    dropper.setInt("/sim/connections/drop", 1);
  } catch (const std::exception&) {
    // The setter's own connection goes too.
  }
  EXPECT_TRUE(waitFor([&] { return module_->getInt("impedanceModule/calibrate") == 0; }, 120s));
  EXPECT_TRUE(contains(message(), "Calibration failed.")) << message();
  EXPECT_FALSE(module_->finished());
  // Shown once, however many passes meet the lost connection.
  std::this_thread::sleep_for(300ms);
  const std::string text = message();
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 6) << text;
}

// Slows a sample stream of the server for as long as it lives, then gives it its rate back.
class SlowStream {
 public:
  SlowStream(std::uint16_t port, std::string stream, double rate, double usual)
      : control_("127.0.0.1", port, VQ_API_LEVEL6), stream_(std::move(stream)), usual_(usual) {
    control_.connect();
    control_.setString("/sim/streams/rate", stream_ + " " + std::to_string(rate));
  }
  ~SlowStream() {
    try {
      control_.setString("/sim/streams/rate", stream_ + " " + std::to_string(usual_));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "restoring the rate of " << stream_ << ": " << e.what();
    }
  }
  SlowStream(const SlowStream&) = delete;
  SlowStream& operator=(const SlowStream&) = delete;

 private:
  ClientSession control_;
  std::string stream_;
  double usual_;
};

TEST_F(ImpedanceModuleAgainstSimServer, SweepThatNeverFinishesFailsTheStepAndTheModuleGoesOn) {
  use("dev5001", 1);
  module_->set("impedanceModule/freq/samplecount", std::int64_t{3});
  connect("dev5001", "short");
  {
    // Three impedance samples a second: every point still gets its 20 samples (in about 7 s,
    // so the sweeper itself never gives up on a point), but the three points outlast the
    // step's deadline of 10 s + 3 x 1.4 s for a sweep of three points.
    const SlowStream slow(port(), "/dev5001/imps/0/sample", 3, 2000);
    const std::string text = calibrate(0, 90s);
    EXPECT_TRUE(contains(text, "Calibration failed. The sweep did not finish within 14 s.")) << text;
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(module_->getInt("impedanceModule/step"), 0);
    EXPECT_FALSE(module_->finished());
  }
  // The stalled sweep is ended, not left behind: the next step sweeps afresh and completes.
  const std::string again = calibrate(0);
  EXPECT_TRUE(contains(again, "Calibration step SHORT successfully finished.")) << again;
  EXPECT_FALSE(contains(again, "did not finish")) << again;
  EXPECT_EQ(status(), 1);
}

TEST_F(ImpedanceModuleAgainstSimServer, ConnectionDroppedDuringTheUpload) {
  use("dev5001", 5);
  connect("dev5001", "short");
  calibrate(0);
  connect("dev5001", "load 1000 0");
  calibrate(2);
  ASSERT_EQ(status(), 5);
  // The image takes several blocks: the server loses every connection when the second arrives.
  const std::string imageNode = "/dev5001/raw/impedance/calib/user/binarydata";
  observer_.setInt("/sim/requests/reset", 1);
  observer_.setString("/sim/fault/vector/dropmidway", imageNode + " 1");
  const std::string transfer = command("todevice");
  ClientSession after("127.0.0.1", port(), VQ_API_LEVEL6);
  after.connect();
  after.setString("/sim/fault/vector/dropmidway", imageNode + " 0");
  EXPECT_TRUE(contains(transfer, "Transfer to device. Connection lost.")) << transfer;
  EXPECT_FALSE(contains(transfer, "Transfer to device succeeded.")) << transfer;
  EXPECT_EQ(module_->getInt("impedanceModule/todevice"), 0);
  // Part of the image arrived, never all of it, and nothing switched a compensation on.
  const json counts = json::parse(after.getString("/sim/requests/counts"));
  EXPECT_GE(counts[imageNode].value("set", 0), 2) << counts.dump();
  for (const json& entry : json::parse(after.getString("/sim/requests/sets"))) {
    EXPECT_NE(entry.value("kind", ""), "setVector") << entry.dump();
    EXPECT_NE(entry.value("path", ""), "/dev5001/imps/0/calib/user/enable") << entry.dump();
  }
  // The measured compensation is kept. The module's connection stays lost: it lives on and
  // says so for every command instead of hanging.
  EXPECT_EQ(status(), 5);
  EXPECT_FALSE(module_->finished());
  const std::string again = command("todevice");
  EXPECT_TRUE(contains(again, "Connection lost.")) << again;
  EXPECT_FALSE(contains(again, "Transfer to device succeeded.")) << again;
  EXPECT_FALSE(module_->finished());
}

TEST_F(ImpedanceModuleAgainstSimServer, SavedCompensationLoadsBackAsTheSameImage) {
  use("dev5001", 5);
  module_->set("impedanceModule/filename", std::string("comp"));
  const std::string saved = command("save");
  EXPECT_TRUE(contains(saved, "Successfully saved user compensation as 'comp.cal'.")) << saved;
  std::ifstream in(directory_.path() / "comp.cal", std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(file, storedUserCompensation());

  observer_.setInt("/sim/requests/reset", 1);
  const std::string loaded = command("load");
  EXPECT_TRUE(contains(loaded, "Successfully loaded user compensation 'comp.cal'.")) << loaded;
  CalibData data;
  parseCalibTraceJSON(data, file, "dev5001");
  std::vector<std::uint8_t> image;
  writeCalibBinaryData(data, image);
  EXPECT_EQ(uploaded("/dev5001/raw/impedance/calib/user/binarydata"), image);
  // A user compensation never touches the internal calibration.
  EXPECT_TRUE(setsOf(sets(), "/dev5001/system/impedance/calib/internal/store").empty());
}

TEST_F(ImpedanceModuleAgainstSimServer, FileNamesStayInTheCompensationDirectory) {
  use("dev5001", 5);
  struct Case {
    std::string fileName;
    std::string file;  // where the save writes, empty for nowhere
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"", "", "Filename cannot be empty. Will not save user compensation."},
           {"../x", "x.cal", "Successfully saved user compensation as 'x.cal'."},
           {"/etc/y", "etcy.cal", "Successfully saved user compensation as 'etcy.cal'."},
           {"a&b", "a&amp;b.cal", "Successfully saved user compensation as 'a&amp;b.cal'."}}) {
    module_->set("impedanceModule/filename", c.fileName);
    EXPECT_TRUE(contains(command("save"), c.text)) << c.fileName << ": " << message();
    if (!c.file.empty()) {
      EXPECT_TRUE(std::filesystem::exists(directory_.path() / c.file)) << c.file;
    }
  }
  std::ofstream(directory_.path() / "empty.cal");
  std::ofstream(directory_.path() / "broken.cal") << "{\"HEADER\": [1, 2";
  std::ofstream(directory_.path().parent_path() / "outside.cal") << "{}";
  for (const auto& [fileName, text] : std::vector<std::pair<std::string, std::string>>{
           {"", "Please choose a file to load a user compensation."},
           {"missing", "File 'missing.cal' does not exist."},
           {"empty", "Failed to load user compensation 'empty.cal'. \nPlease make sure"},
           {"broken", "Failed to load user compensation 'broken.cal'."},
           {(directory_.path().parent_path() / "outside").string(), "Failed to load user compensation '"},
           {"../outside", "File 'outside.cal' does not exist."}}) {
    module_->set("impedanceModule/filename", fileName);
    EXPECT_TRUE(contains(command("load"), text)) << fileName << ": " << message();
  }
  std::filesystem::remove(directory_.path().parent_path() / "outside.cal");
}

TEST_F(ImpedanceModuleAgainstSimServer, UserDataWithoutItsLastBlockSavesNothing) {
  use("dev5001", 5);
  module_->set("impedanceModule/filename", std::string("partial"));
  observer_.setString("/sim/fault/vector/droplast", "/dev5001/system/impedance/calib/user/data 1");
  const std::string text = command("save");
  observer_.setString("/sim/fault/vector/droplast", "/dev5001/system/impedance/calib/user/data 0");
  EXPECT_TRUE(contains(text, "Cannot read compensation data. Failed to save compensation data.")) << text;
  EXPECT_FALSE(std::filesystem::exists(directory_.path() / "partial.cal"));
}

TEST_F(ImpedanceModuleAgainstSimServer, UploadCancelledByASet) {
  use("dev5001", 5);
  // 36 conditions: an image of about 26 kB, uploaded in blocks of 1 kB whose acknowledgements
  // the server holds back, so the upload takes several seconds.
  CalibData data;
  parseCalibTraceJSON(data, storedUserCompensation(), "dev5001");
  data.traces.resize(36, data.traces.front());
  std::vector<std::uint8_t> text;
  writeCalibTraceJSON(data, text);
  std::ofstream(directory_.path() / "large.cal", std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
  module_->set("impedanceModule/filename", std::string("large"));
  observer_.setInt("/sim/fault/delay", 300);
  module_->set("impedanceModule/load", std::int64_t{1});
  // A client keeps setting a parameter: one of its sets is pending when the upload runs.
  int count = 0;
  EXPECT_TRUE(waitFor([&] {
    module_->set("impedanceModule/comment", "set " + std::to_string(++count));
    return module_->getInt("impedanceModule/load") == 0;
  }, 120s));
  observer_.setInt("/sim/fault/delay", 0);
  EXPECT_TRUE(contains(message(), "Failed to load user compensation 'large.cal'.")) << message();
  // The module goes on: the same file loads when nothing interrupts it.
  EXPECT_TRUE(contains(command("load"), "Successfully loaded user compensation 'large.cal'.")) << message();
}

TEST_F(ImpedanceModuleAgainstSimServer, ThreeLoadsOnVrn) {
  use("dev3001", 8);
  EXPECT_EQ(module_->getInt("impedanceModule/expectedstatus"), 7);
  // Loads too close together are refused before anything is swept.
  module_->set("impedanceModule/loads/1/r", 50.0);
  EXPECT_TRUE(contains(calibrate(0), "Load values R1 and R2 are too close to each other.")) << message();
  EXPECT_EQ(status(), 0);
  module_->set("impedanceModule/loads/1/r", 100000.0);
  const std::vector<std::pair<std::int64_t, std::string>> steps{
      {0, "load 10 0"}, {1, "load 100000 0"}, {2, "load 1000 0"}};
  for (const auto& [step, reference] : steps) {
    connect("dev3001", reference);
    const std::string text = calibrate(step);
    EXPECT_TRUE(contains(text, "successfully finished.")) << text;
  }
  EXPECT_EQ(status(), 7);
  EXPECT_TRUE(contains(command("todevice"), "Transfer to device succeeded.")) << message();
}

// A command the caller sets while another one is failing stands: the failure ends only the
// command whose work failed, never one set after that work began, and a later pass carries the
// new one out. The worker is held where it finds the first command failing, and the second is
// set while it is held, so it reaches the module before the failure is published.
TEST_F(ImpedanceModuleAgainstSimServer, ACommandSetWhileAnotherFailsStands) {
  use("dev3001", 8);  // three loads: status 0 of 7, so a transfer is refused
  connect("dev3001", "load 10 0");
  const char* const tooClose = "Load values R1 and R2 are too close to each other.";
  struct Case {
    double secondLoad;  // "loads/1/r" for the first command: 50 Ohm is too close to the first load
    const char* first;
    const char* failure;  // the record of the first command's failure
    std::optional<double> secondLoadWhileHeld;
    const char* second;
    const char* done;  // the record of the second command carried out
  };
  const Case cases[] = {
      {50.0, "calibrate", tooClose, std::nullopt, "todevice", "Status 0, expected 7"},
      {100000.0, "todevice", "Status 0, expected 7", std::nullopt, "calibrate",
       "Calibration step LOAD0 successfully finished."},
      // The caller mends the load and asks again at once.
      {50.0, "calibrate", tooClose, 100000.0, "calibrate", "Calibration step LOAD0 successfully finished."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    module_->set("impedanceModule/step", std::int64_t{0});
    module_->set("impedanceModule/loads/1/r", c.secondLoad);
    LogCapture log;
    {
      LogPause failing(logging::status, c.failure);
      module_->set(std::string("impedanceModule/") + c.first, std::int64_t{1});
      ASSERT_TRUE(failing.waitUntilHeld(60s));
      if (c.secondLoadWhileHeld) module_->set("impedanceModule/loads/1/r", *c.secondLoadWhileHeld);
      module_->set(std::string("impedanceModule/") + c.second, std::int64_t{1});
    }
    ASSERT_TRUE(waitFor([&] {
      return module_->getInt("impedanceModule/calibrate") == 0 && module_->getInt("impedanceModule/todevice") == 0;
    }, 120s));
    EXPECT_TRUE(log.contains(logging::status, c.done)) << message();
  }
}

// A failure ends only the command whose work failed: a transfer asked for together with a step
// whose loads are refused is still examined, and refused on its own for the incomplete
// compensation. Both commands reach the module while it is finished, so it takes them in one pass.
TEST_F(ImpedanceModuleAgainstSimServer, ARefusedStepLeavesTheTransferAskedWithIt) {
  module_->set("impedanceModule/device", std::string("dev3001"));
  module_->set("impedanceModule/mode", std::int64_t{8});
  module_->set("impedanceModule/loads/1/r", 50.0);
  module_->set("impedanceModule/calibrate", std::int64_t{1});
  module_->set("impedanceModule/todevice", std::int64_t{1});
  LogCapture log;
  module_->execute();
  ASSERT_TRUE(waitFor([&] {
    return module_->getInt("impedanceModule/calibrate") == 0 && module_->getInt("impedanceModule/todevice") == 0;
  }, 60s));
  EXPECT_TRUE(log.contains(logging::status, "Load values R1 and R2 are too close to each other."));
  EXPECT_TRUE(log.contains(logging::status, "Status 0, expected 7")) << "the transfer was never examined";
}

TEST_F(ImpedanceModuleAgainstSimServer, HighImpedanceLoadMeasuresTheLowRangesWithTheFourthLoad) {
  use("dev5001", 4);
  module_->set("impedanceModule/highimpedanceload", std::int64_t{1});
  EXPECT_EQ(module_->getInt("impedanceModule/expectedstatus"), 12);
  connect("dev5001", "load 1000 0");
  EXPECT_TRUE(contains(calibrate(2), "Calibration step LOAD successfully finished.")) << message();
  observer_.setInt("/sim/requests/reset", 1);
  connect("dev5001", "load 1000000 0");
  EXPECT_TRUE(contains(calibrate(3), "Calibration step LOAD1 successfully finished.")) << message();
  EXPECT_EQ(status(), 12);
  EXPECT_EQ(setsOf(sets(), "/dev5001/currins/0/range"), (std::vector<double>{1e-6f, 1e-7f}));
}

TEST_F(ImpedanceModuleAgainstSimServer, LoadedInternalCalibrationsStayWithTheirInstrument) {
  use("dev5001", 5);
  CalibData data;
  parseCalibTraceJSON(data, storedUserCompensation(), "dev5001");
  data.mode = CALIB_MODE_INTERNAL;
  for (const auto& [device, fileName] : {std::pair{"dev5001", "own"}, {"dev9999", "foreign"}}) {
    data.device = device;
    std::vector<std::uint8_t> text;
    writeCalibTraceJSON(data, text);
    std::ofstream(directory_.path() / (std::string(fileName) + ".cal"), std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
  }
  observer_.setInt("/sim/requests/reset", 1);
  module_->set("impedanceModule/filename", std::string("foreign"));
  EXPECT_TRUE(contains(command("load"), "Failed to load user compensation 'foreign.cal'.")) << message();
  EXPECT_TRUE(uploaded("/dev5001/raw/impedance/calib/internal/binarydata").empty());
  // The instrument's own internal calibration goes to the internal node and is stored.
  module_->set("impedanceModule/filename", std::string("own"));
  EXPECT_TRUE(contains(command("load"), "Successfully loaded user compensation 'own.cal'.")) << message();
  EXPECT_FALSE(uploaded("/dev5001/raw/impedance/calib/internal/binarydata").empty());
  EXPECT_TRUE(uploaded("/dev5001/raw/impedance/calib/user/binarydata").empty());
  EXPECT_EQ(setsOf(sets(), "/dev5001/system/impedance/calib/internal/store"), std::vector<double>{1});
}

TEST_F(ImpedanceModuleAgainstSimServer, UserDataOfAnotherElementTypeSavesNothing) {
  use("dev3001", 4);
  module_->set("impedanceModule/filename", std::string("wide"));
  EXPECT_TRUE(contains(command("save"), "Cannot read compensation data. Failed to save compensation data.")) << message();
  EXPECT_FALSE(std::filesystem::exists(directory_.path() / "wide.cal"));
}

}  // namespace
}  // namespace orvane::test
