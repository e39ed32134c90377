// The "pidAdvisor" module against the simulated data server over real sockets: responses,
// advice, writes to the instrument, tuning on the simulated loop, interruptions and bad input.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "foundation/testing/eventually.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/log_pause.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"
#include "simserver_module_fixture.hpp"

namespace orvane::test {
namespace {

using nlohmann::json;
using orvane::testing::LogCapture;
using orvane::testing::LogPause;
using namespace std::chrono_literals;

// What a capture holds, one record a line, for a failure's message.
std::string logText(const LogCapture& log) {
  std::string text;
  for (const LogCapture::Record& record : log.records()) text += record.message + "\n";
  return text;
}

class PidAdvisorAgainstSimServer : public SimServerModuleTest<> {
 protected:
  PidAdvisorAgainstSimServer() : SimServerModuleTest(scenarioFile(PID_ADVISOR_SCENARIO)) {
    observer_.setInt("/sim/requests/reset", 1);
    makeModule(MODULE_TYPE_PID_ADVISOR);
  }

  // Waits up to `limit` for `condition`; false when it never held.
  static bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    return orvane::testing::eventually(condition, limit, 20ms);
  }

  // A module value once the sets queued before are applied. A get waits up to 5 s for them and
  // throws while the worker is still busy with the trial a set interrupts, which on a loaded
  // machine can take longer: then it is asked again.
  template <class Get>
  static auto applied(Get get) -> decltype(get()) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      try {
        return get();
      } catch (const VQAPIException&) {
        if (std::chrono::steady_clock::now() > end) throw;
      }
    }
  }

  // The variance of the simulated error stream of dev2001's PID 0 at gains (p, i).
  double errorVariance(double p, double i) {
    ClientSession probe("127.0.0.1", port(), VQ_API_LEVEL6);
    probe.connect();
    probe.setDouble("/dev2001/pids/0/p", p);
    probe.setDouble("/dev2001/pids/0/i", i);
    probe.setDouble("/dev2001/pids/0/stream/rate", 220000.0);
    probe.sync();
    probe.subscribe("/dev2001/pids/0/stream/error");
    auto event = std::make_unique<VQEvent>();
    std::vector<double> values;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (values.size() < 20000 && std::chrono::steady_clock::now() < end) {
      probe.pollEvent(*event, 100);
      if (event->valueType != VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE) continue;
      for (std::uint32_t k = 0; k < event->count; ++k) {
        double v;
        std::memcpy(&v, event->data + 16 * k + 8, sizeof v);
        values.push_back(v);
      }
    }
    // No unsubscribe: its reply would queue behind the samples streamed meanwhile, which a
    // client under the sanitizers on a loaded machine may read more slowly than they come. The
    // probe's connection closes with it.
    double mean = 0, m2 = 0;
    for (const double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    for (const double v : values) m2 += (v - mean) * (v - mean);
    return m2 / static_cast<double>(values.size());
  }

  // Sets the module's double settings ("pid/p" and the like) in order.
  void setDoubles(const std::vector<std::pair<const char*, double>>& doubles) {
    for (const auto& [key, value] : doubles) module_->set(std::string("pidAdvisor/") + key, value);
  }

  // Sets `command` ("response", "calculate") to 1 and waits until the module sets it back to 0;
  // a failure shows what `log` captured meanwhile.
  ::testing::AssertionResult commandDone(const std::string& command, const LogCapture& log,
                                         std::chrono::seconds limit = 60s) {
    const std::string path = "pidAdvisor/" + command;
    module_->set(path, std::int64_t{1});
    if (eventually([&] { return module_->getInt(path) == 0; }, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << command << "\" never returned to 0; the module logged:\n"
                                         << logText(log);
  }

  void useDevice(const std::string& device) {
    module_->set("pidAdvisor/device", device);
    module_->set("pidAdvisor/index", std::int64_t{0});
  }
};

// A whole tuning run reads the loop's error stream at the 220 kHz the advisor sets. A client built
// with ThreadSanitizer reads far slower than that: its backlog grows until the server drops it, so
// the tests that tune only run in the other builds.
#if defined(__SANITIZE_THREAD__)
#define ORVANE_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(ORVANE_TEST_UNDER_TSAN)
constexpr bool kTuningStreamKeptUp = false;
#else
constexpr bool kTuningStreamKeptUp = true;
#endif

TEST_F(PidAdvisorAgainstSimServer, AutoRepublishesTheResponseOnAModelChange) {
  LogCapture log;
  useDevice("dev2001");
  module_->execute();
  ASSERT_TRUE(eventually([&] { return module_->getDouble("pidAdvisor/pm") != 0.0; }));
  const double firstMargin = module_->getDouble("pidAdvisor/pm");
  const double firstBandwidth = module_->getDouble("pidAdvisor/bw");
  EXPECT_GT(firstBandwidth, 0.0);
  // Published in Hz: below the bandwidth's neighbourhood, never 2π above it.
  EXPECT_GT(module_->getDouble("pidAdvisor/pmfreq"), 0.0);

  module_->set("pidAdvisor/dut/source", std::int64_t{1});
  module_->set("pidAdvisor/dut/bw", 200.0);
  EXPECT_TRUE(eventually([&] { return module_->getDouble("pidAdvisor/pm") != firstMargin; }))
      << "the module logged:\n" << logText(log);
  EXPECT_EQ(module_->getInt("pidAdvisor/calculate"), 0);
}

TEST_F(PidAdvisorAgainstSimServer, CalculateAdvisesPublishesAndReturnsToZero) {
  useDevice("dev2001");
  module_->set("pidAdvisor/pid/targetbw", 100.0);
  module_->set("pidAdvisor/dut/source", std::int64_t{1});
  module_->set("pidAdvisor/dut/bw", 1000.0);
  module_->execute();
  module_->set("pidAdvisor/calculate", std::int64_t{1});
  ASSERT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/calculate") == 0; }, 300s));
  EXPECT_EQ(module_->getDouble("pidAdvisor/progress"), 1.0);
  EXPECT_EQ(module_->getDouble("pidAdvisor/pid/rate"), 14062500.0 / 8);
  EXPECT_NE(module_->getDouble("pidAdvisor/pid/p"), 1.0);
  EXPECT_GT(module_->getDouble("pidAdvisor/bw"), 0.0);
}

// A command the client sets while an advice's response is pending is the client's new request:
// neither the publication of that response nor its failure takes it back, and the next pass
// carries it out. The worker is held after the advice has written its gains, before the pass that
// applies the queued sets and computes their response; the command is queued there. Where the
// response fails, the instrument's PID input turns meanwhile to one the model does not know.
TEST_F(PidAdvisorAgainstSimServer, ACommandSetWhileAnAdvicesResponseIsPendingIsCarriedOut) {
  struct Case {
    const char* command;
    bool responseFails;
    // The record each run of the command's action logs.
    logging::Severity severity;
    const char* run;
  };
  const Case cases[] = {
      {"calculate", false, logging::status, "PID Advisor advise ..."},
      {"calculate", true, logging::status, "PID Advisor advise ..."},
      {"response", true, logging::warning, "Invalid or not yet supported pid input signal index 42"},
  };
  useDevice("dev2001");
  module_->set("pidAdvisor/auto", std::int64_t{0});
  // From gains of zero the simplex has no extent: the fit settles at once.
  module_->set("pidAdvisor/pid/mode", std::int64_t{1});
  setDoubles({{"pid/p", 0.0}, {"pid/i", 0.0}, {"pid/d", 0.0}});
  module_->execute();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.responseFails ? ", the response fails" : ""));
    observer_.setInt("/dev2001/pids/0/input", 0);
    LogCapture log;
    {
      LogPause written(logging::debug, "PID Advisor: advised gains written");
      module_->set("pidAdvisor/calculate", std::int64_t{1});
      ASSERT_TRUE(written.waitUntilHeld(300s)) << "the advice never wrote its gains; the module logged:\n"
                                               << logText(log);
      if (c.responseFails) observer_.setInt("/dev2001/pids/0/input", 42);
      module_->set(std::string("pidAdvisor/") + c.command, std::int64_t{1});
    }
    ASSERT_TRUE(eventually(
        [&] { return module_->getInt("pidAdvisor/calculate") == 0 && module_->getInt("pidAdvisor/response") == 0; },
        300s));
    EXPECT_EQ(log.count(c.severity, c.run), 2u) << "the module logged:\n" << logText(log);
    EXPECT_EQ(module_->getInt("pidAdvisor/tune"), 0);
  }
  observer_.setInt("/dev2001/pids/0/input", 0);
}

// Loops the model cannot compute (a rate of 0 or -0 puts an infinite delay in the PID, a DUT
// bandwidth of 0 an infinite time constant or no gain) or cannot judge (a delay far beyond what
// its Pade factor follows at the crossover) are never published as stable, nor as meeting the
// target.
TEST_F(PidAdvisorAgainstSimServer, WhatCannotBeComputedIsPublishedAsNotStable) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> doubles;
    std::int64_t dutSource;
    const char* reason;
    bool advise;
  };
  const Case cases[] = {
      {"PID rate 0", {{"pid/rate", 0.0}}, 0, "the loop model is not finite for these settings", false},
      // -0 passes the range: half a sample of it is a delay of minus infinity.
      {"PID rate -0", {{"pid/rate", -0.0}}, 0, "the loop model is not finite for these settings", false},
      {"PID rate -0, the open loop shown", {{"pid/rate", -0.0}, {"tf/closedloop", 0.0}}, 0,
       "the loop model is not finite for these settings", false},
      {"first-order DUT of bandwidth 0", {{"dut/bw", 0.0}}, 1, "the loop model is not finite for these settings",
       false},
      {"second-order DUT of bandwidth 0", {{"dut/bw", 0.0}}, 2, "the closed loop has no gain at DC", false},
      {"P beyond the double range in products", {{"pid/p", 1e308}}, 0,
       "the stability margins of the loop could not be computed", false},
      {"DUT delay 1e6 s", {{"dut/delay", 1e6}}, 0,
       "the loop delay is too long for its crossover frequency to be judged", false},
      {"advice with a DUT delay of 1e6 s", {{"dut/delay", 1e6}}, 0,
       "the loop delay is too long for its crossover frequency to be judged", true},
  };
  useDevice("dev2001");
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->execute();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setDoubles(
        {{"pid/rate", 14062500.0}, {"pid/p", 1.0}, {"dut/bw", 1000.0}, {"dut/delay", 0.0}, {"tf/closedloop", 1.0}});
    module_->set("pidAdvisor/dut/source", c.dutSource);
    // Advice of P alone: a one-dimensional fit settles in few trials, even under the sanitizers.
    module_->set("pidAdvisor/pid/mode", std::int64_t{c.advise ? 1 : 3});
    setDoubles(c.doubles);
    LogCapture log;
    ASSERT_TRUE(commandDone(c.advise ? "calculate" : "response", log, 300s));
    const std::string message = std::string("PID Advisor: ") + c.reason + "; the loop is published as not stable.";
    EXPECT_EQ(log.count(logging::warning, message), 1u) << "the module logged:\n" << logText(log);
    EXPECT_EQ(module_->getInt("pidAdvisor/stable"), 0);
    EXPECT_EQ(module_->getInt("pidAdvisor/targetfail"), 1);
    EXPECT_TRUE(std::isnan(module_->getDouble("pidAdvisor/bw")));
    EXPECT_TRUE(std::isnan(module_->getDouble("pidAdvisor/pm")));
  }
  // The module works on: the default loop gets its figures again.
  module_->set("pidAdvisor/dut/delay", 0.0);
  module_->set("pidAdvisor/dut/source", std::int64_t{0});
  module_->set("pidAdvisor/pid/p", 0.4);
  module_->set("pidAdvisor/pid/i", 80000.0);
  module_->set("pidAdvisor/response", std::int64_t{1});
  ASSERT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/response") == 0; }));
  EXPECT_EQ(module_->getInt("pidAdvisor/stable"), 1);
  EXPECT_GT(module_->getDouble("pidAdvisor/bw"), 0.0);
}

// A loop is published as stable only when its closed loop is: every pole in the left
// half-plane and a step response that does not grow. Margins read at the crossovers pass a plant
// that is unstable by itself, and a phase that wrapped; the figures stay published as computed.
TEST_F(PidAdvisorAgainstSimServer, ALoopIsPublishedAsStableOnlyWhenItsClosedLoopIs) {
  struct Case {
    const char* name;
    std::int64_t dutSource;
    std::vector<std::pair<const char*, double>> doubles;
    double pm;  // degrees, as computed
    bool stable;
    bool closedLoopUnstable;
  };
  const Case cases[] = {
      {"resonator of Q -10", 3, {{"dut/q", -10.0}}, 73.55, false, true},
      {"resonator of Q -1000", 3, {{"dut/q", -1000.0}}, 85.44, false, true},
      {"second-order DUT of damping -0.01", 2, {{"dut/damping", -0.01}}, 91.07, false, true},
      {"second-order DUT of damping 0", 2, {{"dut/damping", 0.0}}, 92.19, false, true},
      {"constant DUT with P 1e6", 0, {{"pid/p", 1e6}}, 160.75, false, true},
      {"internal PLL, Q 1e308", 4, {{"dut/q", 1e308}}, 89.57, false, true},
      {"constant DUT with P 1e4", 0, {{"pid/p", 1e4}}, -163.51, false, true},
      {"a stable loop", 0, {{"pid/p", 0.4}, {"pid/i", 1000.0}}, 89.51, true, false},
      // Stable, but with less phase margin than the advisor asks for.
      {"a stable loop of small margin", 5, {{"pid/p", 1.0}, {"pid/i", 1000.0}}, 10.98, false, false},
  };
  useDevice("dev2001");
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->execute();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setDoubles({{"pid/p", 1.0}, {"pid/i", 100000.0}, {"dut/q", 10.0}, {"dut/damping", 0.707}});
    module_->set("pidAdvisor/dut/source", c.dutSource);
    setDoubles(c.doubles);
    LogCapture log;
    ASSERT_TRUE(commandDone("response", log));
    EXPECT_EQ(module_->getInt("pidAdvisor/stable"), c.stable ? 1 : 0);
    EXPECT_NEAR(module_->getDouble("pidAdvisor/pm"), c.pm, 0.01);
    EXPECT_TRUE(std::isfinite(module_->getDouble("pidAdvisor/bw")));
    EXPECT_TRUE(std::isfinite(module_->getDouble("pidAdvisor/pmfreq")));
    if (c.closedLoopUnstable) {
      EXPECT_EQ(log.count(logging::warning, "PID Advisor: the closed loop has a pole at s = "), 1u)
          << "the module logged:\n" << logText(log);
      EXPECT_EQ(log.count(logging::warning, ", not in the left half-plane; the loop is published as not stable."), 1u);
      EXPECT_EQ(module_->getInt("pidAdvisor/targetfail"), 1);
    } else {
      EXPECT_EQ(log.count(logging::warning), 0u) << "the module logged:\n" << logText(log);
    }
  }
}

// Advice that cannot succeed (no target to fit, a loop the model cannot compute, a loop with no
// gain outside the controller) is refused before the fit takes its first step: nothing is
// written, the progress never moves, and the module serves on.
TEST_F(PidAdvisorAgainstSimServer, AdviceThatCannotSucceedIsRefusedBeforeItStarts) {
  struct Case {
    const char* name;
    const char* key;
    double value;
    std::int64_t dutSource;
    const char* reason;
  };
  const Case cases[] = {
      {"target bandwidth 0", "pid/targetbw", 0.0, 0, "the target bandwidth is 0 Hz"},
      {"first-order DUT of bandwidth 0", "dut/bw", 0.0, 1, "the loop model is not finite for these settings"},
      {"DUT gain 0", "dut/gain", 0.0, 0, "the loop has no gain outside the controller"},
  };
  useDevice("dev2001");
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->execute();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module_->set("pidAdvisor/pid/targetbw", 10000.0);
    module_->set("pidAdvisor/dut/bw", 1000.0);
    module_->set("pidAdvisor/dut/gain", 1.0);
    module_->set("pidAdvisor/dut/source", c.dutSource);
    module_->set(std::string("pidAdvisor/") + c.key, c.value);
    const double p = applied([&] { return module_->getDouble("pidAdvisor/pid/p"); });
    const double rate = module_->getDouble("pidAdvisor/pid/rate");
    const double timeConstant = module_->getDouble("pidAdvisor/demod/timeconstant");
    LogCapture log;
    module_->set("pidAdvisor/calculate", std::int64_t{1});
    ASSERT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/calculate") == 0; }))
        << "the module logged:\n" << logText(log);
    EXPECT_EQ(log.count(logging::warning, std::string("PID Advisor: no advice, ") + c.reason + "."), 1u)
        << "the module logged:\n" << logText(log);
    EXPECT_EQ(module_->getDouble("pidAdvisor/progress"), 0.0);
    EXPECT_EQ(module_->getDouble("pidAdvisor/pid/p"), p);
    EXPECT_EQ(module_->getDouble("pidAdvisor/pid/rate"), rate);
    EXPECT_EQ(module_->getDouble("pidAdvisor/demod/timeconstant"), timeConstant);
  }
  module_->set("pidAdvisor/dut/gain", 1.0);
  module_->set("pidAdvisor/dut/source", std::int64_t{0});
  module_->set("pidAdvisor/response", std::int64_t{1});
  ASSERT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/response") == 0; }));
  EXPECT_GT(module_->getDouble("pidAdvisor/bw"), 0.0);
}

TEST_F(PidAdvisorAgainstSimServer, ToDeviceWritesTheListedNodesInOrder) {
  struct Case {
    const char* device;
    const char* type;
    std::vector<std::string> leaves;
  };
  const Case cases[] = {
      {"dev2001", "pid",
       {"pids/0/p", "pids/0/i", "pids/0/d", "pids/0/rate", "pids/0/dlimittimeconstant", "pids/0/demod/order",
        "pids/0/demod/timeconstant", "pids/0/demod/harmonic"}},
      {"dev4001", "pid",
       {"pids/0/p", "pids/0/i", "pids/0/d", "pids/0/demod/order", "pids/0/demod/timeconstant",
        "pids/0/demod/harmonic"}},
      {"dev3001", "pll",
       {"plls/0/autotimeconstant", "plls/0/autopid", "plls/0/p", "plls/0/i", "plls/0/d", "plls/0/timeconstant",
        "plls/0/order", "plls/0/harmonic"}},
  };
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->execute();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    useDevice(c.device);
    module_->set("pidAdvisor/pid/type", std::string(c.type));
    // Reading the device type makes "vrn" decide which nodes are written.
    module_->set("pidAdvisor/response", std::int64_t{1});
    ASSERT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/response") == 0; }));
    observer_.setInt("/sim/requests/reset", 1);
    module_->set("pidAdvisor/todevice", std::int64_t{1});
    std::vector<std::string> expected;
    for (const auto& leaf : c.leaves) expected.push_back(std::string("/") + c.device + "/" + leaf);
    EXPECT_TRUE(eventually([&] { return setPaths().size() >= expected.size(); }));
    EXPECT_EQ(setPaths(), expected);
    EXPECT_EQ(module_->getInt("pidAdvisor/todevice"), 0);
  }
}

// Tunes P alone: a one-dimensional simplex settles in far fewer trials than P and I together,
// each trial a measurement of the simulated loop. Writing several gains back is shown by the
// tests below, which tune P and I.
TEST_F(PidAdvisorAgainstSimServer, TuningLowersTheErrorAndWritesTheBestGains) {
  if (!kTuningStreamKeptUp) GTEST_SKIP() << "a client under ThreadSanitizer cannot keep up with the error stream";
  const double startP = 0.05;
  const double startI = 50.0;
  observer_.setDouble("/dev2001/pids/0/p", startP);
  observer_.setDouble("/dev2001/pids/0/i", startI);
  useDevice("dev2001");
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->set("pidAdvisor/tuner/mode", std::int64_t{1});
  module_->set("pidAdvisor/tuner/averagetime", 0.005);
  module_->execute();
  observer_.setInt("/sim/requests/reset", 1);
  LogCapture log;
  module_->set("pidAdvisor/tune", std::int64_t{1});
  const std::string error = "/dev2001/pids/0/stream/error";
  // A run that aborts (a client the server dropped for reading the stream too slowly, say)
  // fails the test at once instead of at the limit.
  const auto aborted = [&] { return log.contains(logging::warning, "tuning aborted"); };
  ASSERT_TRUE(eventually([&] { return count(error, "unsubscribe") >= 1 || aborted(); }, 600s));
  ASSERT_FALSE(aborted()) << "the tuning run aborted:\n" << logText(log);
  // "tune" repeats while it is 1: a second run may have begun before the set was applied; the
  // set interrupts it within one trial, and it writes back the gains it started from, the first
  // run's best. Once the set is applied (the get waits for it) no further run begins.
  module_->set("pidAdvisor/tune", std::int64_t{0});
  ASSERT_EQ(applied([&] { return module_->getInt("pidAdvisor/tune"); }), 0);
  ASSERT_TRUE(eventually([&] { return count(error, "subscribe") == count(error, "unsubscribe"); }));

  const json record = sets();
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record[0]["path"], "/dev2001/pids/0/stream/rate");
  EXPECT_EQ(record[0]["value"], 220000.0);
  const double p = observer_.getDouble("/dev2001/pids/0/p");
  EXPECT_NE(p, startP);
  EXPECT_EQ(module_->getDouble("pidAdvisor/pid/p"), p);
  EXPECT_EQ(observer_.getDouble("/dev2001/pids/0/i"), startI);
  EXPECT_EQ(count("/dev2001/pids/0/i", "set"), 0);
  EXPECT_LT(errorVariance(p, startI), errorVariance(startP, startI));
}

// "tune" repeats while it stays 1. A 0 queued while a run writes its result, after the run's
// last measurement and before the worker's next pass, ends the repetition: no further run
// begins, none is interrupted, nothing more is written.
TEST_F(PidAdvisorAgainstSimServer, TuneSetToZeroAsARunEndsStartsNoFurtherRun) {
  if (!kTuningStreamKeptUp) GTEST_SKIP() << "a client under ThreadSanitizer cannot keep up with the error stream";
  // From gains of zero the simplex has no extent: it settles after its first three trials, and
  // the fourth gain write of the run is its result.
  observer_.setDouble("/dev2001/pids/0/p", 0.0);
  observer_.setDouble("/dev2001/pids/0/i", 0.0);
  useDevice("dev2001");
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->set("pidAdvisor/tuner/mode", std::int64_t{3});
  module_->set("pidAdvisor/tuner/averagetime", 0.005);
  module_->execute();
  observer_.setInt("/sim/requests/reset", 1);
  LogCapture log;
  {
    LogPause atResult(logging::debug, " P = 0 I = 0", 4);
    module_->set("pidAdvisor/tune", std::int64_t{1});
    // A run that aborts (a client the server dropped for reading the stream too slowly, say)
    // never reaches its result: that fails the test at once instead of at the limit.
    const auto limit = std::chrono::steady_clock::now() + 300s;
    while (!atResult.waitUntilHeld(1s)) {
      ASSERT_FALSE(log.contains(logging::warning, "tuning aborted")) << "the tuning run aborted";
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the tuning run never reached its result";
    }
    module_->set("pidAdvisor/tune", std::int64_t{0});
  }
  // Each get returns once the queued sets are applied; the second set is applied in a later pass
  // of the worker than "tune", so whatever that pass began has ended by then.
  EXPECT_EQ(applied([&] { return module_->getInt("pidAdvisor/tune"); }), 0);
  module_->set("pidAdvisor/dut/gain", 2.0);
  EXPECT_EQ(applied([&] { return module_->getDouble("pidAdvisor/dut/gain"); }), 2.0);

  const std::string error = "/dev2001/pids/0/stream/error";
  EXPECT_EQ(log.count(logging::status, "PID tuning ..."), 1u);
  EXPECT_FALSE(log.contains(logging::debug, "PID Advisor: tuning interrupted"));
  EXPECT_EQ(count(error, "subscribe"), 1);
  EXPECT_EQ(count(error, "unsubscribe"), 1);
  EXPECT_EQ(count("/dev2001/pids/0/p", "set"), 4);
  EXPECT_EQ(count("/dev2001/pids/0/i", "set"), 4);
  // The result reaches the module's gains too.
  EXPECT_EQ(module_->getDouble("pidAdvisor/pid/p"), 0.0);
  EXPECT_EQ(module_->getDouble("pidAdvisor/pid/i"), 0.0);
}

TEST_F(PidAdvisorAgainstSimServer, ASetInterruptsAdviceAndTuning) {
  // Also a tuning trial: its acknowledged sets and sync wait behind the stream's backlog.
  if (!kTuningStreamKeptUp) GTEST_SKIP() << "a client under ThreadSanitizer cannot keep up with the error stream";
  useDevice("dev2001");
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->set("pidAdvisor/tuner/averagetime", 0.05);
  module_->execute();
  {
    LogCapture log;
    module_->set("pidAdvisor/calculate", std::int64_t{1});
    ASSERT_TRUE(eventually([&] { return module_->getDouble("pidAdvisor/progress") > 0.0; }));
    module_->set("pidAdvisor/dut/gain", 2.0);
    EXPECT_TRUE(eventually([&] { return log.contains(logging::debug, "PID Advisor: calculation interrupted"); }));
    EXPECT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/calculate") == 0; }));
  }
  {
    observer_.setDouble("/dev2001/pids/0/p", 0.25);
    observer_.setDouble("/dev2001/pids/0/i", 75.0);
    LogCapture log;
    observer_.setInt("/sim/requests/reset", 1);
    module_->set("pidAdvisor/tune", std::int64_t{1});
    ASSERT_TRUE(eventually([&] { return count("/dev2001/pids/0/p", "set") >= 3; }));
    module_->set("pidAdvisor/tune", std::int64_t{0});
    EXPECT_TRUE(eventually([&] { return log.contains(logging::debug, "PID Advisor: tuning interrupted"); }));
    EXPECT_TRUE(eventually([&] { return count("/dev2001/pids/0/stream/error", "unsubscribe") == 1; }));
    EXPECT_EQ(observer_.getDouble("/dev2001/pids/0/p"), 0.25);
    EXPECT_EQ(observer_.getDouble("/dev2001/pids/0/i"), 75.0);
  }
}

TEST_F(PidAdvisorAgainstSimServer, BadInputIsRefusedAndTheModuleWorksOn) {
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->execute();
  struct Case {
    const char* device;
    logging::Severity severity;
    const char* message;
  };
  const Case cases[] = {
      {"", logging::warning, "PID Advisor: calculation was incomplete - no result produced."},
      {"dev9999", logging::warning, "Could not access device in PID advisor."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    LogCapture log;
    useDevice(c.device);
    module_->set("pidAdvisor/calculate", std::int64_t{1});
    EXPECT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/calculate") == 0; }));
    EXPECT_TRUE(eventually([&] { return log.contains(c.severity, c.message); }));
  }

  // A PID input the kind tables do not hold, and demodulator order 0.
  useDevice("dev2001");
  observer_.setInt("/dev2001/pids/0/input", 42);
  {
    LogCapture log;
    module_->set("pidAdvisor/response", std::int64_t{1});
    EXPECT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/response") == 0; }));
    EXPECT_TRUE(eventually(
        [&] { return log.contains(logging::warning, "Invalid or not yet supported pid input signal index 42"); }));
  }
  observer_.setInt("/dev2001/pids/0/input", 0);
  module_->set("pidAdvisor/demod/order", std::int64_t{0});
  module_->set("pidAdvisor/response", std::int64_t{1});
  EXPECT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/response") == 0; }));

  // Tuning with nothing to vary writes no gain.
  {
    LogCapture log;
    observer_.setInt("/sim/requests/reset", 1);
    module_->set("pidAdvisor/tuner/mode", std::int64_t{0});
    module_->set("pidAdvisor/tune", std::int64_t{1});
    EXPECT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/tune") == 0; }));
    EXPECT_TRUE(log.contains(logging::warning, "PID Advisor: calculation was incomplete - tuning aborted"));
    EXPECT_TRUE(sets().empty());
  }

  // An error stream of another value type (demodulator samples) is never taken for errors.
  {
    useDevice("dev5001");
    observer_.setDouble("/dev5001/pids/0/p", 0.25);
    LogCapture log;
    module_->set("pidAdvisor/tuner/mode", std::int64_t{3});
    module_->set("pidAdvisor/tune", std::int64_t{1});
    EXPECT_TRUE(eventually(
        [&] { return log.contains(logging::debug, "PID Advisor: skipping an error-stream event of value type 3."); }));
    module_->set("pidAdvisor/tune", std::int64_t{0});
    EXPECT_TRUE(eventually([&] { return log.contains(logging::debug, "PID Advisor: tuning interrupted"); }));
    EXPECT_EQ(observer_.getDouble("/dev5001/pids/0/p"), 0.25);
    useDevice("dev2001");
  }

  // The server drops every connection while tuning: the tuning ends, the module stays.
  {
    LogCapture log;
    module_->set("pidAdvisor/tuner/mode", std::int64_t{3});
    module_->set("pidAdvisor/tune", std::int64_t{1});
    ASSERT_TRUE(eventually([&] { return count("/dev2001/pids/0/p", "set") >= 2; }));
    ClientSession dropper("127.0.0.1", port(), VQ_API_LEVEL6);
    dropper.connect();
    try {
      dropper.setInt("/sim/connections/drop", 1);
    } catch (const std::exception&) {
      // The setter's own connection goes too.
    }
    EXPECT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/tune") == 0; }));
    EXPECT_TRUE(log.contains(logging::warning, "PID Advisor: calculation was incomplete - tuning aborted"));
    module_->set("pidAdvisor/dut/gain", 3.0);
    EXPECT_EQ(module_->getDouble("pidAdvisor/dut/gain"), 3.0);
  }
}

// A tuning run that has nothing to vary or nothing to measure ends before it writes a gain, and
// its warning says which.
TEST_F(PidAdvisorAgainstSimServer, TuningThatCannotMeasureSaysWhy) {
  struct Case {
    const char* device;
    std::int64_t tunerMode;
    double averageTime;
    const char* cause;
  };
  const Case cases[] = {
      {"dev2001", 0, 0.05, "The tuner mode 0 selects no gain to vary."},
      {"dev2001", 3, 1e-6,
       "An averaging time of 1e-06 s holds no sample of the error stream at 220000 samples per second."},
      // The instrument takes no stream rate above 100 samples per second: 0.5 samples.
      {"dev6001", 3, 0.005,
       "The instrument runs the error stream at 100 samples per second, which gives no sample in the averaging "
       "time of 0.005 s."},
  };
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->execute();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    useDevice(c.device);
    module_->set("pidAdvisor/tuner/mode", c.tunerMode);
    module_->set("pidAdvisor/tuner/averagetime", c.averageTime);
    ASSERT_EQ(applied([&] { return module_->getDouble("pidAdvisor/tuner/averagetime"); }), c.averageTime);
    observer_.setInt("/sim/requests/reset", 1);
    LogCapture log;
    module_->set("pidAdvisor/tune", std::int64_t{1});
    ASSERT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/tune") == 0; }));
    EXPECT_EQ(log.count(logging::warning, std::string("PID Advisor: calculation was incomplete - tuning aborted. ") +
                                              c.cause),
              1u)
        << "the module logged:\n" << logText(log);
    EXPECT_EQ(count("/" + std::string(c.device) + "/pids/0/p", "set"), 0);
  }
}

// The warning of a tuning that a failure ended says what failed.
TEST_F(PidAdvisorAgainstSimServer, AbortedTuningLogsTheFailure) {
  module_->set("pidAdvisor/auto", std::int64_t{0});
  module_->execute();
  useDevice("dev9999");
  LogCapture log;
  module_->set("pidAdvisor/tune", std::int64_t{1});
  EXPECT_TRUE(eventually([&] { return module_->getInt("pidAdvisor/tune") == 0; }));
  EXPECT_TRUE(eventually([&] {
    return log.contains(logging::warning, "PID Advisor: calculation was incomplete - tuning aborted. Exception: ");
  }));
}

}  // namespace
}  // namespace orvane::test
