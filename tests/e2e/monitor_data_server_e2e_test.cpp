// The monitor's back end against the simulated data server over real TCP: the example system
// configurations, served by a simserver that plays every instrument they list, with the
// instruments steered through simserver's "/sim/..." control nodes and ordinary sets.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "config.hpp"
#include "config_paths.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "monitor_loop.hpp"
#include "session/client_session.hpp"
#include "simserver_process.hpp"

using orvane::testing::TempDirectory;

namespace orvane::brevixmon {
namespace {

using orvane::testing::LogCapture;

// How each instrument of the example systems is steered: the node that decides connected, with
// the value that gives connected 0, 1 and 2 (-1: the model knows no such state), and one enable
// that makes it execute.
struct Instrument {
  const char* id;
  const char* clock;
  int64_t clockFor[3];
  const char* enable;
};

constexpr const char* kReferenceClock = "/system/clocks/referenceclock/status";
constexpr const char* kInputClock = "/system/clocks/referenceclock/in/status";
constexpr const char* kErrors = "/raw/error/json/errors";
constexpr const char* kSevereError = R"({"messages":[{"severity":2,"message":"Simulated fault."}]})";

const Instrument kInstruments[] = {
    {"dev8001", kReferenceClock, {2, 0, 1}, "/awgs/1/enable"},                        // KORAX8
    {"dev8002", kReferenceClock, {2, 0, 1}, "/awgs/1/enable"},                        // KORAX4
    {"dev9001", "/tsyncs/0/connection/status", {0, 2, 3}, "/execution/enable"},       // HOLVA
    {"dev9002", "/tsyncs/0/connection/status", {0, 2, 3}, "/execution/enable"},       // HOLVA
    {"dev12001", kInputClock, {2, 0, 1}, "/qachannels/1/generator/enable"},           // TRVQA2
    {"dev12002", kInputClock, {2, 0, 1}, "/qachannels/3/generator/enable"},           // TRVQA4
    {"dev12101", kInputClock, {2, 0, 1}, "/sgchannels/0/awg/enable"},                 // TRVSG4
    {"dev12102", kInputClock, {2, 0, 1}, "/sgchannels/7/awg/enable"},                 // TRVSG8
    {"dev13001", kInputClock, {2, 0, 1}, "/sgchannels/5/awg/enable"},                 // VOVAV
    {"dev2001", "/system/extclk", {0, 1, -1}, "/awgs/0/enable"},                      // ZIVID
};

// Every file of the examples folder, as the program takes the folder named on its command line:
// the folder holds configurations only.
std::vector<std::filesystem::path> exampleFiles() { return expandConfigPaths({MONITOR_EXAMPLES_DIR}); }

// A scenario that serves every instrument of the configurations with its type's profile: an
// idle instrument, connected 1 and executing 0.
std::string scenarioFor(const std::vector<Config>& configs) {
  nlohmann::json devices = nlohmann::json::array();
  for (const Config& config : configs) {
    for (const auto& rack : config.racks) {
      for (const RackSlot& slot : rack) {
        if (slot.devid && slot.devtype) {
          devices.push_back({{"id", *slot.devid}, {"type", deviceTypeName(*slot.devtype)}});
        }
      }
    }
  }
  return nlohmann::json{{"devices", devices}}.dump();
}

// The configurations of the example systems, pointed at one simserver; the monitor over them,
// its loop run by the test thread.
class MonitorAgainstSimServer : public ::testing::Test {
 protected:
  MonitorAgainstSimServer() {
    for (const auto& file : exampleFiles()) configs_.push_back(loadConfig(file.string()));
    server_ = std::make_unique<test::SimServerProcess>(scenarioFor(configs_));
    port_ = server_->port();
    for (Config& config : configs_) {
      config.host = "127.0.0.1";
      config.port = port_;
    }
    monitor_ = std::make_unique<Monitor>(loop_, wiring_.path(), configs_);
    devices_ = devicesById(*monitor_);
  }

  ~MonitorAgainstSimServer() override {
    monitor_.reset();
    drainLoop(loop_);
  }

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  // Runs the monitor's loop until `condition` holds; false when it still does not after a
  // deadline far beyond a data server's retry wait.
  bool runUntil(const std::function<bool()>& condition) {
    return runLoopUntil(loop_, condition, std::chrono::seconds(180));
  }

  // A session of the test's own to steer the simulated instruments.
  std::unique_ptr<ClientSession> steering() const {
    auto session = std::make_unique<ClientSession>("127.0.0.1", port_, VQ_API_LEVEL6);
    session->connect();
    return session;
  }

  const Device& device(const std::string& id) const { return *devices_.at(id); }

  bool allReachable(bool reachable) const {
    return std::all_of(devices_.begin(), devices_.end(),
                       [reachable](const auto& entry) { return entry.second->isReachable() == reachable; });
  }

  // Whether every instrument is reachable with the expected connected (-1: as its model's
  // nearest state, see below) and executing values.
  bool allIn(int connected, int executing) const {
    return std::all_of(std::begin(kInstruments), std::end(kInstruments), [&](const Instrument& instrument) {
      const Device& d = device(instrument.id);
      return d.isReachable() && d.connected() == expectedConnected(instrument, connected) &&
             d.executing() == executing;
    });
  }

  // A model without the state shows what its clock still says: the ZIVID stays at 1 when told 2.
  static int expectedConnected(const Instrument& instrument, int connected) {
    return instrument.clockFor[connected] < 0 ? 1 : connected;
  }

  // Runs the loop until every instrument is in the state; else names the ones that are not.
  bool reachAll(int connected, int executing) {
    if (runUntil([&] { return allIn(connected, executing); })) return true;
    expectAllIn(connected, executing);
    return false;
  }

  // Names the instruments that are not in the expected state.
  void expectAllIn(int connected, int executing) const {
    for (const Instrument& instrument : kInstruments) {
      SCOPED_TRACE(instrument.id);
      const Device& d = device(instrument.id);
      EXPECT_TRUE(d.isReachable());
      EXPECT_EQ(d.connected(), expectedConnected(instrument, connected));
      EXPECT_EQ(d.executing(), executing);
    }
  }

  // Sets every instrument's clock for `connected` and every enable to `enabled`.
  void steerAll(ClientSession& session, int connected, int64_t enabled) const {
    for (const Instrument& instrument : kInstruments) {
      const std::string base = std::string("/") + instrument.id;
      if (instrument.clockFor[connected] >= 0) session.setInt(base + instrument.clock, instrument.clockFor[connected]);
      session.setInt(base + instrument.enable, enabled);
    }
  }

  void setErrors(ClientSession& session, const std::string& errors) const {
    for (const Instrument& instrument : kInstruments) {
      session.setString(std::string("/") + instrument.id + kErrors, errors);
    }
  }

  LogCapture log_;
  TempDirectory wiring_;
  std::vector<Config> configs_;
  std::unique_ptr<test::SimServerProcess> server_;
  uint16_t port_ = 0;
  boost::asio::io_context loop_;
  std::unique_ptr<Monitor> monitor_;
  std::map<std::string, const Device*> devices_;
};

TEST_F(MonitorAgainstSimServer, EveryModelFollowsItsInstrument) {
  ASSERT_TRUE(reachAll(1, 0));
  EXPECT_EQ(log_.count(logging::status, "Connection to data server " + endpoint() + " established."), 1u);

  // Every instrument is announced once, in ascending order within each line (the systems may
  // still be registering their devices when the first cycle lists them).
  const std::string prefix = "Newly connected to data server " + endpoint() + ": ";
  std::multiset<std::string> announced;
  for (const auto& record : log_.records()) {
    if (record.severity != logging::status || !record.message.starts_with(prefix)) continue;
    std::vector<std::string> ids;
    for (size_t begin = prefix.size(); begin < record.message.size();) {
      size_t end = record.message.find(", ", begin);
      if (end == std::string::npos) end = record.message.size();
      ids.push_back(record.message.substr(begin, end - begin));
      begin = end + 2;
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << record.message;
    announced.insert(ids.begin(), ids.end());
  }
  std::multiset<std::string> all;
  for (const Instrument& instrument : kInstruments) all.insert(instrument.id);
  EXPECT_EQ(announced, all);

  struct Phase {
    const char* name;
    int connected;
    int64_t enabled;
    const char* errors;  // null: left as it is
    int executing;
  };
  const Phase phases[] = {
      {"connected 2, executing 1", 2, 1, nullptr, 1},
      {"connected 0, executing 2 on a severe error", 0, 1, kSevereError, 2},
      {"connected 1, executing 0 once the error is gone", 1, 0, "", 0},
  };
  const auto session = steering();
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    steerAll(*session, phase.connected, phase.enabled);
    if (phase.errors != nullptr) setErrors(*session, phase.errors);
    if (!reachAll(phase.connected, phase.executing)) return;
  }
  EXPECT_EQ(log_.count(logging::warning), 0u);
  EXPECT_EQ(log_.count(logging::error), 0u);
}

TEST_F(MonitorAgainstSimServer, ADeviceLeavingTheListingIsUnreachableWithAResetState) {
  ASSERT_TRUE(reachAll(1, 0));
  const auto session = steering();
  session->setInt("/dev8001/awgs/1/enable", 1);
  ASSERT_TRUE(runUntil([this] { return device("dev8001").executing() == 1; }));

  session->setString("/sim/devices/remove", "dev8001");
  ASSERT_TRUE(runUntil([this] { return !device("dev8001").isReachable(); }));
  EXPECT_EQ(log_.countExactly(logging::status, "Newly disconnected from data server " + endpoint() + ": dev8001"), 1u);
  const Device& removed = device("dev8001");
  EXPECT_EQ(removed.connected(), 0);
  EXPECT_EQ(removed.executing(), 0);
  for (const Property& property : removed.visibleProperties()) {
    SCOPED_TRACE(property.relPath());
    EXPECT_FALSE(property.hasValue());
  }
  EXPECT_TRUE(device("dev8002").isReachable());

  // Back in the listing, with its profile's idle values: subscribed anew, and live. Only the
  // announcements from here on count: the first cycle may have announced dev8001 alone or at the
  // head of a list, depending on how far the systems had registered their devices by then.
  log_.clear();
  session->setString("/sim/devices/add", R"({"id": "dev8001", "type": "KORAX8"})");
  ASSERT_TRUE(runUntil([this] {
    const Device& d = device("dev8001");
    return d.isReachable() && d.connected() == 1 && d.executing() == 0;
  }));
  const std::string announcement = "Newly connected to data server " + endpoint() + ": ";
  EXPECT_EQ(log_.count(logging::status, announcement), 1u);
  EXPECT_EQ(log_.countExactly(logging::status, announcement + "dev8001"), 1u);
  session->setInt("/dev8001/awgs/1/enable", 1);
  EXPECT_TRUE(runUntil([this] { return device("dev8001").executing() == 1; }));
}

TEST_F(MonitorAgainstSimServer, DroppedConnectionsMakeEveryDeviceUnreachableUntilTheNextOne) {
  ASSERT_TRUE(reachAll(1, 0));
  try {
    steering()->setInt("/sim/connections/drop", 1);
  } catch (const std::exception&) {
    // The steering connection is dropped with all others, before any reply.
  }
  const std::string lost = "Connection to data server " + endpoint() + " lost.";
  ASSERT_TRUE(runUntil([&] { return log_.count(logging::status, lost) == 1 && allReachable(false); }));
  for (const Instrument& instrument : kInstruments) {
    SCOPED_TRACE(instrument.id);
    EXPECT_EQ(device(instrument.id).connected(), 0);
  }

  // The next connection lists every device again, requests its values and subscribes anew.
  ASSERT_TRUE(reachAll(1, 0));
  EXPECT_EQ(log_.count(logging::status, "Connection to data server " + endpoint() + " established."), 2u);
  const auto session = steering();
  steerAll(*session, 2, 1);
  EXPECT_TRUE(reachAll(2, 1));
  EXPECT_EQ(log_.count(logging::warning), 0u);
}

TEST_F(MonitorAgainstSimServer, ARestartedServerBringsEveryDeviceBackLive) {
  ASSERT_TRUE(reachAll(1, 0));
  const std::string scenario = scenarioFor(configs_);
  server_.reset();
  ASSERT_TRUE(runUntil([this] { return allReachable(false); }));
  EXPECT_EQ(log_.count(logging::status, "Connection to data server " + endpoint() + " lost."), 1u);

  server_ = std::make_unique<test::SimServerProcess>(scenario, port_);
  ASSERT_TRUE(reachAll(1, 0));
  const auto session = steering();
  steerAll(*session, 2, 1);
  EXPECT_TRUE(reachAll(2, 1));
}

}  // namespace
}  // namespace orvane::brevixmon
