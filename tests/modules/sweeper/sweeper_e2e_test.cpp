// The sweeper against the simulated data server, over real sockets: a resistor parallel to a
// capacitor as the device under test, swept through its oscillator.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "foundation/threading/runnable.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "nodes/vq_data.hpp"
#include "dut_sweep_scenario.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using orvane::testing::thrownMessage;

const std::string kImpedance = "/dev8100/imps/0/sample";
const std::string kVoltage = "/dev8100/demods/0/sample";
const std::string kCurrent = "/dev8100/demods/1/sample";

std::complex<double> dut(double f) {
  return kDutResistance / std::complex<double>(1.0, 2 * std::numbers::pi * f * kDutResistance * kDutCapacitance);
}

// The last wave of a node of a read result.
const CoreSweeperWave* lastWave(const CoreNodeTree& tree, const std::string& path) {
  const auto found = tree.find(path);
  if (found == tree.end()) return nullptr;
  const auto* series = dynamic_cast<const vqData<CoreSweeperWave>*>(found->second.get());
  if (series == nullptr || series->chunks().empty()) return nullptr;
  return &series->chunks().back()->data.front();
}

class SweeperAgainstSimServer : public SimServerModuleTest<> {
 protected:
  explicit SweeperAgainstSimServer(ServerScope scope = ServerScope::suite)
      : SimServerModuleTest(dutSweepScenario("dev8100"), scope) {}

  void make() { makeModule(MODULE_TYPE_SWEEP); }

  // A fast sweep of the three nodes: no settling, one sample per point.
  void configure(std::int64_t count, std::int64_t mapping) {
    module_->set("sweep/device", std::string("dev8100"));
    module_->set("sweep/gridnode", std::string("oscs/0/freq"));
    module_->set("sweep/start", 100.0);
    module_->set("sweep/stop", 20000.0);
    module_->set("sweep/samplecount", count);
    module_->set("sweep/xmapping", mapping);
    module_->set("sweep/loopcount", std::int64_t{1});
    module_->set("sweep/settling/time", 0.0);
    module_->set("sweep/settling/inaccuracy", 0.1);
    module_->set("sweep/averaging/sample", std::int64_t{1});
    module_->set("sweep/averaging/tc", 0.0);
    module_->set("sweep/averaging/time", 0.0);
    for (const std::string& path : {kImpedance, kVoltage, kCurrent}) module_->subscribe(path);
  }

  // Polls as the impedance module does until the sweeper is finished; the progress seen.
  std::vector<double> waitFinished(std::chrono::seconds limit = 60s) {
    std::vector<double> seen;
    bool looked = false;
    testing::eventually(
        [&] {
          // The progress after each pause, as such a caller sees it.
          if (std::exchange(looked, true)) seen.push_back(module_->progress());
          return module_->finished();
        },
        limit, 20ms);
    return seen;
  }

  CoreNodeTree read() {
    CoreNodeTree tree;
    module_->read(tree);
    return tree;
  }
};

TEST_F(SweeperAgainstSimServer, SettingsTakeTheirTypesAndRefuseOthers) {
  make();
  configure(7, 1);
  module_->set("sweep/scan", std::int64_t{0});
  module_->set("sweep/bandwidth", 0.0);
  module_->set("sweep/maxbandwidth", 10.0);
  module_->set("sweep/bandwidthoverlap", std::int64_t{1});
  module_->set("sweep/omegasuppression", 160.0);
  EXPECT_EQ(module_->getString("sweep/device"), "dev8100");
  EXPECT_EQ(module_->getString("sweep/gridnode"), "oscs/0/freq");
  EXPECT_EQ(module_->getDouble("sweep/start"), 100.0);
  EXPECT_EQ(module_->getInt("sweep/samplecount"), 7);
  EXPECT_EQ(module_->getInt("sweep/xmapping"), 1);
  EXPECT_EQ(module_->getDouble("sweep/maxbandwidth"), 10.0);
  EXPECT_EQ(module_->getInt("sweep/bandwidthoverlap"), 1);
  EXPECT_EQ(module_->getDouble("sweep/settling/inaccuracy"), 0.1);
  // Options by keyword, as every enumerated parameter takes them.
  module_->set("sweep/xmapping", std::string("linear"));
  EXPECT_EQ(module_->getInt("sweep/xmapping"), 0);

  EXPECT_EQ(thrownMessage<std::exception>([&] { module_->set("sweep/start", std::string("fast")); }),
            "Path sweep/start is not a string parameter.");
  EXPECT_EQ(thrownMessage<std::exception>([&] { module_->set("sweep/nosuch", 1.0); }), "Path sweep/nosuch not found.");
  // A value of a kind the parameter cannot take fails when the worker applies it: the next
  // call reports it, and the parameter keeps its value.
  module_->set("sweep/samplecount", std::complex<double>(1, 1));
  EXPECT_EQ(thrownMessage<std::exception>([&] { module_->getInt("sweep/samplecount"); }),
            "Cannot set a Complex to a Integer (64 bit) module parameter for the node /samplecount.");
  EXPECT_EQ(module_->getInt("sweep/samplecount"), 7);
  EXPECT_TRUE(std::isnan(module_->getDouble("sweep/remainingtime"))) << "unknown before a sweep";
  EXPECT_EQ(thrownMessage<std::exception>([&] { module_->set("sweep/remainingtime", 1.0); }), "Path sweep/remainingtime is read-only.");
}

TEST_F(SweeperAgainstSimServer, SweepsTheDutOnALinearAndALogarithmicGrid) {
  constexpr std::int64_t kCount = 12;
  for (const std::int64_t mapping : {0, 1}) {
    SCOPED_TRACE(mapping);
    make();
    configure(kCount, mapping);
    EXPECT_TRUE(module_->finished()) << "a new module is finished until it executes";
    // The server holds each reply 300 ms until the test has looked, so that the sweep's twelve
    // points take seconds: a fast sweep could otherwise end before the test's thread runs again
    // after the execute on a busy machine.
    observer_.syncSetInt("/sim/fault/delay", 300);
    module_->execute();
    EXPECT_FALSE(module_->finished());
    observer_.syncSetInt("/sim/fault/delay", 0);
    const std::vector<double> progress = waitFinished();
    ASSERT_TRUE(module_->finished());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(module_->progress(), 1.0);

    const CoreNodeTree tree = read();
    const CoreSweeperWave* imp = lastWave(tree, kImpedance);
    const CoreSweeperWave* voltage = lastWave(tree, kVoltage);
    const CoreSweeperWave* current = lastWave(tree, kCurrent);
    ASSERT_NE(imp, nullptr);
    ASSERT_NE(voltage, nullptr);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(imp->type, 2);
    EXPECT_EQ(voltage->type, 1);
    for (const CoreSweeperWave* wave : {imp, voltage, current}) EXPECT_EQ(wave->sampleCount, kCount);

    auto& impedance = const_cast<CoreSweeperWave&>(*imp);
    const std::vector<double>& grid = impedance.doubleSignal("grid");
    for (std::int64_t i = 0; i < kCount; ++i) {
      const double fraction = static_cast<double>(i) / (kCount - 1);
      const double expected = mapping == 0 ? 100.0 + (20000.0 - 100.0) * fraction : 100.0 * std::pow(200.0, fraction);
      EXPECT_NEAR(grid[i], expected, expected * 1e-12) << i;
      const std::complex<double> z = dut(grid[i]);
      const std::complex<double> v = kDutDrive * z / kDutResistance;
      EXPECT_NEAR(impedance.doubleSignal("realz")[i], z.real(), 1e-9) << i;
      EXPECT_NEAR(impedance.doubleSignal("imagz")[i], z.imag(), 1e-9) << i;
      EXPECT_EQ(impedance.integerSignal("flags")[i], 0);
      // Every sample taken carries the value the point set: none from before it settled.
      EXPECT_EQ(impedance.doubleSignal("frequency")[i], grid[i]) << i;
      for (const CoreSweeperWave* wave : {voltage, current}) {
        auto& w = const_cast<CoreSweeperWave&>(*wave);
        EXPECT_NEAR(w.doubleSignal("x")[i], v.real(), 1e-12) << i;
        EXPECT_NEAR(w.doubleSignal("y")[i], v.imag(), 1e-12) << i;
        EXPECT_EQ(w.doubleSignal("frequency")[i], grid[i]) << i;
        EXPECT_GE(w.integerSignal("count")[i], 1);
      }
    }
    module_->stop();
  }
}

TEST_F(SweeperAgainstSimServer, FinishEndsTheSweepWithinAPointAndLeavesTheRestNaN) {
  make();
  configure(200, 0);
  // About 50 ms a point: the sweep would take ten seconds.
  module_->set("sweep/averaging/time", 0.05);
  module_->execute();
  ASSERT_TRUE(testing::eventually([&] { return module_->progress() >= 0.02; }, 60s, 10ms));
  module_->finish();
  EXPECT_TRUE(module_->finished());
  const double atFinish = module_->progress();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(module_->progress(), atFinish) << "nothing is measured after the finish";

  const CoreNodeTree tree = read();
  auto& wave = const_cast<CoreSweeperWave&>(*lastWave(tree, kImpedance));
  const auto measured = static_cast<std::size_t>(std::llround(atFinish * 200));
  ASSERT_GE(measured, 4u);
  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(std::isnan(wave.doubleSignal("realz")[i]), i >= measured) << i;
  }
  const auto* series = dynamic_cast<const vqData<CoreSweeperWave>*>(tree.at(kImpedance).get());
  EXPECT_TRUE(series->chunks().back()->header->isFinished());
}

// A parent that owns the sweeper as its child, as the impedance module does.
class Owner final : public threading::Runnable {
 public:
  Owner(threading::ExceptionHandler& handler, std::shared_ptr<CoreModule> child)
      : Runnable("owner", handler), child_(std::move(child)) {}

 private:
  void onStart() override { addChild(child_); }
  void run() override { std::this_thread::sleep_for(5ms); }
  std::shared_ptr<CoreModule> child_;
};

TEST_F(SweeperAgainstSimServer, DrivenAsAChildRunnableAndRestartedAfterAStop) {
  std::shared_ptr<CoreModule> child = makeSweeper(carrier_, session_, directory_.path().string(), "");
  module_ = child;
  auto owner = std::make_shared<Owner>(carrier_, child);
  owner->start();
  configure(5, 1);
  const auto poll = [&] {
    module_->execute();
    ASSERT_TRUE(testing::eventually([&] { return module_->finished(); }, 120s, 100ms));
    const CoreNodeTree tree = read();
    for (const std::string& path : {kImpedance, kVoltage, kCurrent}) {
      const CoreSweeperWave* wave = lastWave(tree, path);
      ASSERT_NE(wave, nullptr) << path;
      EXPECT_EQ(wave->sampleCount, 5u);
    }
  };
  poll();

  module_->stop();
  EXPECT_TRUE(module_->isStopped());
  EXPECT_EQ(thrownMessage<std::exception>([&] { module_->execute(); }), "The sweep module thread has stopped.");
  module_->start();
  EXPECT_FALSE(module_->isStopped());
  poll();
  // The stop detached the sweeper from its owner; it is stopped on its own.
  module_->stop();
  owner->stop();
}

TEST_F(SweeperAgainstSimServer, BadSettingsAreClearErrorsAndTheModuleServesOn) {
  make();
  configure(4, 0);
  struct Case {
    const char* path;
    std::variant<std::int64_t, double, std::string> value;
    const char* message;
  };
  const Case cases[] = {
      {"sweep/samplecount", std::int64_t{0}, "The parameter 'sweep/samplecount' is 0; a sweep has 1 to 1000000 points."},
      {"sweep/samplecount", std::int64_t{2000000}, "The parameter 'sweep/samplecount' is 2000000"},
      {"sweep/xmapping", std::int64_t{1}, "A logarithmic sweep needs 'sweep/start' and 'sweep/stop' above 0"},
      {"sweep/device", std::string(""), "The parameter 'sweep/device' is empty"},
      {"sweep/device", std::string("dev8100/../x"), "is not a device ID"},
      {"sweep/device", std::string("dev9999"), "Cannot sweep device 'dev9999'"},
      {"sweep/gridnode", std::string("oscs/7/freq"), "The grid node '/dev8100/oscs/7/freq' cannot be read"},
      {"sweep/gridnode", std::string("oscs/0/freq;x"), "is not a node path below the device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    configure(4, 0);
    if (std::string(c.path) == "sweep/xmapping") module_->set("sweep/start", -1.0);
    std::visit([&](const auto& value) { module_->set(c.path, value); }, c.value);
    const std::string message = thrownMessage<std::exception>([&] { module_->execute(); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_TRUE(module_->finished());
  }
  // A NaN end is refused at the set already (an infinite one is clamped to the largest double).
  for (const char* end : {"start", "stop"}) {
    EXPECT_EQ(thrownMessage<std::exception>([&] { module_->set(std::string("sweep/") + end, std::nan("")); }),
              std::string("The module parameter /") + end + " does not accept NaN.");
  }
  // One point, and a sweep whose ends are equal, are sweeps like any other.
  for (const auto& [count, stop] : {std::pair<std::int64_t, double>{1, 20000.0}, {3, 100.0}}) {
    configure(count, 0);
    module_->set("sweep/stop", stop);
    module_->execute();
    waitFinished();
    const CoreNodeTree tree = read();
    auto& wave = const_cast<CoreSweeperWave&>(*lastWave(tree, kImpedance));
    EXPECT_EQ(wave.sampleCount, static_cast<std::uint64_t>(count));
    for (double g : wave.doubleSignal("grid")) EXPECT_EQ(g, 100.0);
    for (double r : wave.doubleSignal("realz")) EXPECT_NEAR(r, dut(100.0).real(), 1e-9);
  }
}

TEST_F(SweeperAgainstSimServer, ANodeThatIsNoSampleNodeIsRefusedAndIneffectiveSettingsAreNamed) {
  make();
  testing::LogCapture log;
  module_->subscribe("/dev8100/oscs/0/freq");
  EXPECT_TRUE(log.contains(logging::Severity::warning, "/dev8100/oscs/0/freq is not subscribed"));
  configure(2, 0);
  // Settings the sweeper stores but does not act on are named once, at execute.
  module_->set("sweep/scan", std::string("binary"));
  module_->set("sweep/bandwidthcontrol", std::int64_t{2});
  module_->execute();
  EXPECT_EQ(log.count(logging::Severity::warning, "these settings have no effect: bandwidthcontrol, scan."), 1u);
  waitFinished();
  const CoreNodeTree tree = read();
  EXPECT_EQ(tree.count("/dev8100/oscs/0/freq"), 0u);
  EXPECT_NE(lastWave(tree, kImpedance), nullptr);
}

// Waits until the module has written what its save/save queued.
void waitSaved(CoreModule& module, const std::string& root) {
  testing::eventually([&] { return module.getInt(root + "/save/save") == 0; }, 20s);
  ASSERT_EQ(module.getInt(root + "/save/save"), 0);
}

std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(SweeperAgainstSimServer, SavesTheSweepAsCsvAndZView) {
  TempDirectory config;
  ScopedEnvironment configHome("XDG_CONFIG_HOME", config.path().string());
  make();
  constexpr std::int64_t kCount = 6;
  configure(kCount, 1);
  EXPECT_EQ(module_->getString("sweep/save/filename"), "sweep");
  module_->execute();
  waitFinished();
  const CoreNodeTree tree = read();
  auto& wave = const_cast<CoreSweeperWave&>(*lastWave(tree, kImpedance));

  module_->set("sweep/save/directory", directory_.path().string());
  module_->set("sweep/save/fileformat", std::int64_t{1});  // CSV
  module_->set("sweep/save/save", std::int64_t{1});
  waitSaved(*module_, "sweep");
  const std::filesystem::path csvFolder = directory_.path() / "sweep_000";
  const auto files = nlohmann::json::parse(testing::commandOutput(
      std::string("/usr/bin/python3 ") + ORVANE_CSV_READER + " '" + csvFolder.string() + "' ';'"));
  // One file per node; in the impedance node's, one row per signal: chunk, timestamp, size,
  // name, then the points.
  ASSERT_EQ(files.size(), 3u) << files.dump();
  bool found = false;
  for (const auto& [name, rows] : files.items()) {
    if (name.find("imps") == std::string::npos) continue;
    for (const auto& row : rows) {
      const std::string signal = row.at(3).get<std::string>();
      if (signal != "grid" && signal != "realz" && signal != "imagz") continue;
      found = true;
      ASSERT_EQ(row.size(), 4u + kCount) << signal;
      EXPECT_EQ(row.at(2).get<std::string>(), std::to_string(kCount));
      for (std::int64_t i = 0; i < kCount; ++i) {
        const double expected = wave.doubleSignal(signal)[i];
        EXPECT_NEAR(std::stod(row.at(4 + i).get<std::string>()), expected, std::abs(expected) * 1e-5) << signal;
      }
    }
  }
  EXPECT_TRUE(found);

  module_->set("sweep/save/fileformat", std::int64_t{2});  // ZView
  module_->set("sweep/save/save", std::int64_t{1});
  waitSaved(*module_, "sweep");
  const std::filesystem::path zviewFolder = directory_.path() / "sweep_001";
  std::filesystem::path impedanceFile;
  for (const auto& entry : std::filesystem::directory_iterator(zviewFolder)) {
    if (entry.path().filename().string().find("imps") != std::string::npos) impedanceFile = entry.path();
  }
  ASSERT_FALSE(impedanceFile.empty());
  const std::vector<std::string> text = lines(impedanceFile);
  ASSERT_EQ(text.size(), 24u + kCount);
  EXPECT_EQ(text[0], "ZPLOT2 ASCII\r");
  for (std::int64_t i = 0; i < kCount; ++i) {
    std::istringstream point(text[24 + i]);
    double frequency = 0, drive = 0, bias = 0, time = 0, realz = 0, imagz = 0;
    point >> frequency >> drive >> bias >> time >> realz >> imagz;
    EXPECT_NEAR(frequency, wave.doubleSignal("grid")[i], wave.doubleSignal("grid")[i] * 1e-11) << i;
    EXPECT_NEAR(realz, wave.doubleSignal("realz")[i], std::abs(wave.doubleSignal("realz")[i]) * 1e-6) << i;
    EXPECT_NEAR(imagz, wave.doubleSignal("imagz")[i], std::abs(wave.doubleSignal("imagz")[i]) * 1e-6) << i;
  }
}

// A server of its own: the device goes away in the middle of the sweep.
class SweeperDeviceLoss : public SweeperAgainstSimServer {
 protected:
  SweeperDeviceLoss() : SweeperAgainstSimServer(ServerScope::test) {}
};

TEST_F(SweeperDeviceLoss, ADeviceVanishingMidSweepEndsTheSweepWithAnError) {
  make();
  module_->set("sweep/device", std::string("dev8100"));
  module_->set("sweep/samplecount", std::int64_t{100});
  module_->set("sweep/averaging/time", 0.05);
  module_->subscribe(kImpedance);
  testing::LogCapture log;
  module_->execute();
  ASSERT_TRUE(testing::eventually([&] { return module_->progress() >= 0.03; }, 60s, 10ms));
  observer_.setString("/sim/devices/remove", "dev8100");
  testing::eventually([&] { return module_->finished(); }, 30s);
  ASSERT_TRUE(module_->finished());
  EXPECT_TRUE(log.contains(logging::Severity::error, "The sweep of /dev8100/oscs/0/freq ended early"));
  // What was measured stays; the module answers on.
  CoreNodeTree tree;
  module_->read(tree);
  auto& wave = const_cast<CoreSweeperWave&>(*lastWave(tree, kImpedance));
  EXPECT_FALSE(std::isnan(wave.doubleSignal("realz")[0]));
  EXPECT_TRUE(std::isnan(wave.doubleSignal("realz")[99]));
  EXPECT_EQ(module_->getInt("sweep/samplecount"), 100);
  EXPECT_NE(thrownMessage<std::exception>([&] { module_->execute(); }).find("The grid node '/dev8100/oscs/0/freq' cannot be read"),
            std::string::npos);
  module_->stop();
}

}  // namespace
}  // namespace orvane::test
