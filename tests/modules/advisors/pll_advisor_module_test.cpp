// The "pllAdvisor" module made by the module factory: publishing, rate snapping, searches and
// bad input. It reads no instrument, so its session is never connected.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "advisor_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/log_pause.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "session/client_session.hpp"

namespace orvane::test {
namespace {

using orvane::testing::LogCapture;
using orvane::testing::LogPause;
using namespace std::chrono_literals;
using orvane::testing::thrownMessage;

class PllAdvisorModule : public ::testing::Test {
 protected:
  PllAdvisorModule() {
    module_ = createModule(MODULE_TYPE_PLL_ADVISOR, carrier_, session_, "", "");
    module_->execute();
    // The first step finds the default p against the held gain and publishes.
    EXPECT_TRUE(eventually([&] { return module_->getDouble("pllAdvisor/rate") == 14062500.0; }));
    EXPECT_TRUE(eventually([&] { return bodeSize() == 250; }));
  }
  ~PllAdvisorModule() override { module_->stop(); }

  std::size_t bodeSize() { return advisorWave(*module_, "pllAdvisor/bode").signals["grid"].size(); }
  double d(const char* name) { return module_->getDouble(std::string("pllAdvisor/") + name); }
  std::int64_t i(const char* name) { return module_->getInt(std::string("pllAdvisor/") + name); }
  void set(const char* name, double v) { module_->set(std::string("pllAdvisor/") + name, v); }
  void set(const char* name, std::int64_t v) { module_->set(std::string("pllAdvisor/") + name, v); }
  // Lets the worker run several whole steps: a set and a get of a parameter that takes no part in
  // any calculation wait for its next step each, so two of them enclose a whole step.
  void stepSeveralTimes() {
    for (int k = 0; k < 6; ++k) {
      set("q", 1000.0 + k);
      d("q");
    }
  }
  // Waits for a search started with "calculate" 1 to publish.
  bool search() {
    set("calculate", std::int64_t{1});
    return eventually([&] { return i("calculate") == 0; });
  }

  threading::ExceptionCarrier carrier_{8};
  ClientSession session_{"127.0.0.1", 1, VQ_API_LEVEL6};
  std::shared_ptr<CoreModule> module_;
};

TEST_F(PllAdvisorModule, DefaultsArePublishedAfterExecute) {
  EXPECT_EQ(d("demodbw"), 20000.0);
  EXPECT_EQ(i("order"), 1);
  EXPECT_EQ(d("p"), 1.0);
  EXPECT_EQ(d("i"), 0.0);
  EXPECT_EQ(d("d"), 0.0);
  EXPECT_EQ(i("calculate"), 0);
  EXPECT_EQ(d("targetbw"), 10000.0);
  EXPECT_EQ(d("center"), 10000000.0);
  EXPECT_EQ(d("q"), 1000.0);
  EXPECT_GT(d("pllbw"), 0.0);
  EXPECT_GT(d("pmfreq"), 0.0);
  CoreAdvisorWave bode = advisorWave(*module_, "pllAdvisor/bode");
  EXPECT_DOUBLE_EQ(bode.signals["grid"].front(), 0.1);
  EXPECT_DOUBLE_EQ(bode.signals["grid"].back(), 200000.0);
  EXPECT_EQ(bode.signals["x"].size(), 250U);
  EXPECT_EQ(bode.signals["y"].size(), 250U);
  EXPECT_EQ(i("targetfail"), d("targetbw") > d("pllbw") ? 1 : 0);
}

TEST_F(PllAdvisorModule, RateSnapsToTheLoopRates) {
  struct Case {
    double requested, published;
  };
  // Each published rate differs from the one before, so its response differs too: the new
  // response shows that the publish, which writes the rate once more, is done.
  const Case cases[] = {{1e6, 878906.25},     {2e7, 14062500.0},       {110000.0, 109863.28125},
                        {3515625.0, 3515625.0}, {1.0, 109863.28125},   {0.0, 14062500.0},
                        {1e6, 878906.25},     {-5.0, 14062500.0},      {1e6, 878906.25},
                        {std::numeric_limits<double>::infinity(), 14062500.0}};
  for (const Case& c : cases) {
    const std::vector<double> before = advisorWave(*module_, "pllAdvisor/bode").signals["x"];
    set("rate", c.requested);
    EXPECT_TRUE(eventually([&] {
      return d("rate") == c.published && advisorWave(*module_, "pllAdvisor/bode").signals["x"] != before;
    })) << c.requested;
  }
}

TEST_F(PllAdvisorModule, NaNIsRefusedAndAValidSetAfterItIsKept) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (const char* name : {"p", "i", "d", "demodbw", "rate", "targetbw", "center", "q"}) {
    EXPECT_EQ(thrownMessage<VQAPIException>([&] { set(name, kNaN); }),
              std::string("The module parameter /") + name + " does not accept NaN.");
  }
  LogCapture log;
  const std::vector<double> before = advisorWave(*module_, "pllAdvisor/bode").signals["x"];
  set("demodbw", 30000.0);
  EXPECT_TRUE(eventually([&] { return advisorWave(*module_, "pllAdvisor/bode").signals["x"] != before; }));
  stepSeveralTimes();
  EXPECT_EQ(log.count(logging::debug, "Detected PLL coefficient change."), 1u);
  EXPECT_EQ(d("demodbw"), 30000.0);
}

TEST_F(PllAdvisorModule, AGainOverflowingToInfinityIsComputedOnce) {
  LogCapture log;
  set("d", 1e308);  // scaled by -180 * 14 062 500: minus infinity inside
  EXPECT_TRUE(eventually([&] { return log.contains(logging::warning, "the loop gains overflow"); }));
  const std::size_t detections = log.count(logging::debug, "Detected PLL coefficient change.");
  EXPECT_EQ(detections, 1u);
  stepSeveralTimes();
  EXPECT_EQ(log.count(logging::debug, "Detected PLL coefficient change."), detections);
  EXPECT_EQ(d("d"), 1e308) << "a response's publication leaves the setting as it was made";
}

// What a client sees of the module: its settings and the figures published for them.
struct Published {
  std::map<std::string, double> values;
  std::vector<double> x, y;
  bool operator==(const Published&) const = default;
};

Published published(CoreModule& module) {
  Published out;
  for (const char* name : {"p", "i", "d", "demodbw", "rate", "pllbw", "pm", "pmfreq"}) {
    out.values[name] = module.getDouble(std::string("pllAdvisor/") + name);
  }
  for (const char* name : {"order", "stable", "targetfail", "calculate"}) {
    out.values[name] = static_cast<double>(module.getInt(std::string("pllAdvisor/") + name));
  }
  CoreAdvisorWave bode = advisorWave(module, "pllAdvisor/bode");
  out.x = bode.signals["x"];
  out.y = bode.signals["y"];
  return out;
}

std::ostream& operator<<(std::ostream& out, const Published& p) {
  for (const auto& [name, value] : p.values) out << name << " " << value << ", ";
  return out << p.x.size() << " Bode points";
}

void setSetting(CoreModule& module, const std::string& name, double value) {
  if (name == "order" || name == "calculate") {
    module.set("pllAdvisor/" + name, static_cast<std::int64_t>(value));
  } else {
    module.set("pllAdvisor/" + name, value);
  }
}

// A setting made while the response to another is computed stands: the response's publication
// leaves it, and the next pass computes for it, so the module settles on the loop the client
// set, with the figures that a module given all of its settings at once publishes. The second
// set reaches the worker while it is held between the detection of the first and the
// publication of its response.
TEST_F(PllAdvisorModule, ASettingMadeWhileAResponseIsComputedStands) {
  struct Case {
    const char* first;
    double firstValue;
    const char* second;
    double secondValue;
  };
  const Case cases[] = {
      {"p", -10.5, "i", -200.25},     {"i", -50.0, "demodbw", 30000.0}, {"demodbw", 25000.0, "p", -3.0},
      {"demodbw", 2e6, "demodbw", 40000.0},  // the capped form of the first is not written over the second
      {"demodbw", 15000.0, "demodbw", 3e6},  // the capped form of the second stands
      {"order", 3.0, "d", -0.001},    {"p", -2.0, "rate", 1e6},        {"p", -4.0, "p", -5.5},
  };
  std::map<std::string, double> settings = {{"p", 1.0},      {"i", 0.0},     {"d", 0.0},
                                            {"demodbw", 2e4}, {"order", 1.0}, {"rate", 14062500.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    {
      LogPause detected(logging::debug, "Detected PLL coefficient change.");
      setSetting(*module_, c.first, c.firstValue);
      ASSERT_TRUE(detected.waitUntilHeld(60s));
      setSetting(*module_, c.second, c.secondValue);
    }
    settings[c.first] = c.firstValue;
    settings[c.second] = c.secondValue;

    // A module given every setting before its first computation.
    const std::shared_ptr<CoreModule> reference = createModule(MODULE_TYPE_PLL_ADVISOR, carrier_, session_, "", "");
    for (const auto& [name, value] : settings) setSetting(*reference, name, value);
    reference->execute();
    ASSERT_TRUE(eventually([&] { return !advisorWave(*reference, "pllAdvisor/bode").signals["x"].empty(); }));
    const Published expected = published(*reference);
    reference->stop();

    ASSERT_TRUE(eventually([&] { return published(*module_) == expected; }))
        << "expected " << expected << "\n     got " << published(*module_);
    stepSeveralTimes();
    EXPECT_EQ(published(*module_), expected);
  }
}

// Lets a module's worker run several whole steps: a set and a get of a parameter that takes no
// part in any calculation wait for its next step each.
void stepSeveralTimes(CoreModule& module) {
  for (int k = 0; k < 6; ++k) {
    module.set("pllAdvisor/q", 1000.0 + k);
    module.getDouble("pllAdvisor/q");
  }
}

// Waits until the module has nothing left to compute: no search asked for, and what it
// publishes stays the same over several whole steps.
bool settled(CoreModule& module) {
  return eventually([&] {
    if (module.getInt("pllAdvisor/calculate") == 1) return false;
    const Published before = published(module);
    stepSeveralTimes(module);
    return published(module) == before;
  });
}

// A setting or command made while a search runs stands: the search's publication writes the
// coefficients it found and sets "calculate" back to 0 only when the client has not set it since
// the search was taken, so the module ends where a module given the same sets one after the
// other, each once the one before was done, ends. The later sets reach the worker while it is
// held inside the search.
TEST_F(PllAdvisorModule, ASettingMadeWhileASearchRunsStands) {
  using Sets = std::vector<std::pair<const char*, double>>;
  struct Case {
    const char* name;
    Sets meanwhile;
  };
  const Case cases[] = {
      {"an order: the found gains are computed for it", {{"order", 3.0}}},
      {"a search for a new target", {{"targetbw", 2000.0}, {"calculate", 1.0}}},
      {"a search for a new order", {{"order", 3.0}, {"calculate", 1.0}}},
      {"a hold", {{"calculate", 2.0}}},
      {"a hold, then an order", {{"calculate", 2.0}, {"order", 5.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<CoreModule> module = createModule(MODULE_TYPE_PLL_ADVISOR, carrier_, session_, "", "");
    module->execute();
    ASSERT_TRUE(settled(*module));
    {
      LogPause searching(logging::debug, "Kp search: ");
      setSetting(*module, "calculate", 1.0);
      ASSERT_TRUE(searching.waitUntilHeld(60s));
      for (const auto& [name, value] : c.meanwhile) setSetting(*module, name, value);
    }
    ASSERT_TRUE(settled(*module));

    const std::shared_ptr<CoreModule> reference = createModule(MODULE_TYPE_PLL_ADVISOR, carrier_, session_, "", "");
    reference->execute();
    ASSERT_TRUE(settled(*reference));
    setSetting(*reference, "calculate", 1.0);
    ASSERT_TRUE(settled(*reference));
    for (const auto& [name, value] : c.meanwhile) setSetting(*reference, name, value);
    ASSERT_TRUE(settled(*reference));

    const Published expected = published(*reference);
    EXPECT_EQ(published(*module), expected) << "expected " << expected << "\n     got " << published(*module);
    EXPECT_EQ(module->getDouble("pllAdvisor/targetbw"), reference->getDouble("pllAdvisor/targetbw"));
    reference->stop();
    module->stop();
  }
}

// A loop whose response is not finite, or whose closed loop does not fall below a level inside
// the scanned range, proves nothing: it is published as not stable and failing its target, with
// no bandwidth or phase margin, and the reason is logged. The next computable loop is judged
// again.
TEST_F(PllAdvisorModule, ALoopThatCannotBeJudgedIsNotStable) {
  // A proportional loop with a phase margin of 90 degrees.
  set("p", -1.0);
  ASSERT_TRUE(eventually([&] { return i("stable") == 1; }));
  const std::vector<double> judged = advisorWave(*module_, "pllAdvisor/bode").signals["x"];
  struct Case {
    const char* gain;
    double value;
    const char* reason;
  };
  const Case cases[] = {
      // Scaled to the instrument's units the derivative gain is infinite: every Bode point is NaN.
      {"d", -1e308, "the loop gains overflow when scaled to the instrument's units"},
      // A finite integral gain whose loop overflows at low frequencies: 88 Bode points are NaN.
      {"i", 1e308, "the frequency response of the loop is not finite"},
      // Finite everywhere, but the closed loop stays above -3 dB up to 1 MHz.
      {"p", -1e10, "the closed loop does not fall below -3 dB up to 1 MHz"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const double kept = d(c.gain);
    set(c.gain, c.value);
    EXPECT_TRUE(eventually([&] { return advisorWave(*module_, "pllAdvisor/bode").signals["x"] != judged; }))
        << c.gain;
    EXPECT_EQ(i("stable"), 0) << c.gain;
    EXPECT_EQ(i("targetfail"), 1) << c.gain;
    EXPECT_TRUE(std::isnan(d("pllbw"))) << c.gain << " " << d("pllbw");
    EXPECT_TRUE(std::isnan(d("pm"))) << c.gain << " " << d("pm");
    EXPECT_TRUE(std::isnan(d("pmfreq"))) << c.gain << " " << d("pmfreq");
    EXPECT_TRUE(log.contains(logging::warning, std::string("pllAdvisor: ") + c.reason +
                                                   "; the loop is published as not stable."))
        << c.gain;

    set(c.gain, kept);
    EXPECT_TRUE(eventually([&] { return advisorWave(*module_, "pllAdvisor/bode").signals["x"] == judged; }))
        << c.gain;
    EXPECT_EQ(i("stable"), 1) << c.gain;
    EXPECT_NEAR(d("pm"), 90.0, 1e-3) << c.gain;
    EXPECT_GT(d("pllbw"), 0.0) << c.gain;
  }
}

// A loop is published as stable only when its closed loop is: every pole inside the unit
// circle. The phase margin is read where the closed loop first falls below magnitude 1, which
// passes an integral gain that feeds back positively and a derivative gain that lifts the loop
// above 1 again behind its delay. Such a loop keeps its figures as computed, fails its target
// and says why in the log. Stable loops stay stable, also those whose poles near z = 1 the
// multiplied-out closed-loop polynomial no longer holds apart from the unit circle.
TEST_F(PllAdvisorModule, ALoopIsPublishedAsStableOnlyWhenItsClosedLoopIs) {
  struct Case {
    const char* name;
    double p, i, d, demodbw;
    std::int64_t order;
    double rate;
    double pm;  // degrees, as computed
    bool stable;
  };
  const Case cases[] = {
      {"integral gain of the sign that feeds back positively", -1.0, 1000.0, 0.0, 20000.0, 1, 14062500.0, 180.0,
       false},
      {"derivative gain above 1 behind the delay", -1.0, 0.0, -0.01, 20000.0, 4, 14062500.0, 90.0, false},
      {"derivative gain without a demodulator filter", -1.0, 0.0, -0.003, 20000.0, 0, 878906.25, 90.0, false},
      {"derivative gain ten times too large", -1.0, -1000.0, -0.1, 20000.0, 2, 878906.25, 82.15, false},
      {"a stable PID loop", -1.0, -1000.0, -0.01, 20000.0, 2, 878906.25, 67.61, true},
      {"a stable loop of eight filter sections", -1.0, 0.0, -0.001, 20000.0, 8, 14062500.0, 90.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stepSeveralTimes();  // a computation the last case left running is published
    const std::vector<double> before = advisorWave(*module_, "pllAdvisor/bode").signals["x"];
    // Nothing is computed while "calculate" is 2: the loop is computed once, on all settings.
    set("calculate", std::int64_t{2});
    set("p", c.p);
    set("i", c.i);
    set("d", c.d);
    set("demodbw", c.demodbw);
    set("order", c.order);
    set("rate", c.rate);
    LogCapture log;
    set("calculate", std::int64_t{0});
    ASSERT_TRUE(eventually([&] {
      return advisorWave(*module_, "pllAdvisor/bode").signals["x"] != before && std::abs(d("pm") - c.pm) < 0.01;
    })) << "pm " << d("pm");
    EXPECT_EQ(i("stable"), c.stable ? 1 : 0);
    EXPECT_TRUE(std::isfinite(d("pllbw")));
    EXPECT_TRUE(std::isfinite(d("pmfreq")));
    const std::string pole = "pllAdvisor: the closed loop has a pole at z = ";
    if (c.stable) {
      EXPECT_FALSE(log.contains(logging::warning, pole));
      continue;
    }
    EXPECT_EQ(i("targetfail"), 1);
    EXPECT_TRUE(log.contains(logging::warning, pole));
    EXPECT_TRUE(log.contains(logging::warning, ", not inside the unit circle; the loop is published as not stable."));
  }
}

// The gain search's own loops are stable, also at a narrow bandwidth and a high filter order,
// where the closed-loop poles lie closest to z = 1.
TEST_F(PllAdvisorModule, SearchedLoopsOfNarrowBandwidthAreStable) {
  const std::pair<double, std::int64_t> searches[] = {{1.0, 1}, {10.0, 8}, {30.0, 7}};
  for (const auto& [target, order] : searches) {
    SCOPED_TRACE(std::to_string(target) + " Hz, order " + std::to_string(order));
    set("targetbw", target);
    set("order", order);
    LogCapture log;
    ASSERT_TRUE(search());
    EXPECT_EQ(i("stable"), 1);
    EXPECT_GT(d("pm"), 60.0);
    EXPECT_FALSE(log.contains(logging::warning, "pllAdvisor: "));
  }
}

TEST_F(PllAdvisorModule, DemodulatorBandwidthAboveOneMegahertzIsLimited) {
  LogCapture log;
  set("demodbw", 2e6);
  EXPECT_TRUE(eventually([&] { return d("demodbw") == 1e6; }));
  EXPECT_TRUE(log.contains(logging::warning, "Demodulator bandwidth larger than 1MHz is not supported for PLL."));
  EXPECT_TRUE(log.contains(logging::debug, "Detected PLL coefficient change. Will calculate frequency response."));
}

TEST_F(PllAdvisorModule, CalculateTwoFreezesAndOneSearches) {
  const double bandwidth = d("pllbw");
  set("calculate", std::int64_t{2});
  set("p", 3.0);
  stepSeveralTimes();
  EXPECT_EQ(d("pllbw"), bandwidth);
  EXPECT_EQ(i("calculate"), 2);

  LogCapture log;
  set("d", 7.0);
  ASSERT_TRUE(search());
  EXPECT_EQ(d("d"), 0.0);
  EXPECT_NEAR(d("demodbw"), 17367.758484, 1e-5);
  EXPECT_EQ(d("rate"), 3515625.0);
  // The internal gains are the user's times -180 (and the integral's time base): a positive
  // advised gain reads negative.
  EXPECT_LT(d("p"), 0.0);
  EXPECT_LT(d("i"), 0.0);
  EXPECT_EQ(bodeSize(), 250U);
  EXPECT_GT(d("pm"), 55.0);
  EXPECT_EQ(i("stable"), d("pm") >= 60.0 ? 1 : 0);
  EXPECT_EQ(i("targetfail"), 10000.0 > d("pllbw") ? 1 : 0);
  EXPECT_TRUE(log.contains(logging::debug, "Kp search: "));
  EXPECT_TRUE(log.contains(logging::debug, "End of loops, Kp "));
}

TEST_F(PllAdvisorModule, BadInputLeavesTheModuleRunning) {
  {
    // An order the model cannot build: logged, the results stay.
    LogCapture log;
    const double bandwidth = d("pllbw");
    set("order", std::int64_t{9});
    EXPECT_TRUE(eventually([&] { return log.contains(logging::error, "Illegal order for demodulator."); }));
    EXPECT_EQ(d("pllbw"), bandwidth);
  }
  for (const std::int64_t order : {std::int64_t{-1}, std::int64_t{12}}) {
    // A search with it runs as order 1.
    LogCapture log;
    set("order", order);
    ASSERT_TRUE(search());
    EXPECT_TRUE(log.contains(logging::warning, "Illegal demodulator order " + std::to_string(order) + "."));
    EXPECT_EQ(i("order"), 1);
  }
  {
    // A target of 0 has no crossover: the gains stay, the bandwidth is the table's floor.
    const double p = d("p");
    set("targetbw", 0.0);
    ASSERT_TRUE(search());
    EXPECT_NEAR(d("demodbw"), 10.2, 1e-9);
    EXPECT_EQ(d("p"), p);
    EXPECT_EQ(i("targetfail"), 0);
  }
  {
    // No gain at all: a zero loop, whose bandwidth is the lowest scan frequency.
    set("p", 0.0);
    set("i", 0.0);
    set("d", 0.0);
    EXPECT_TRUE(eventually([&] { return d("pllbw") == 1e-4; }));
    EXPECT_EQ(d("p"), 0.0);
    EXPECT_EQ(d("i"), 0.0);
  }
  set("p", 1.0);
  set("order", std::int64_t{4});
  EXPECT_TRUE(eventually([&] { return d("pllbw") > 1.0; }));
}

}  // namespace
}  // namespace orvane::test
