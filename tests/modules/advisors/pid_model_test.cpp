// The PID advisor's device and loop models, its hardware value rules and its fit cost, without
// an instrument.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "modules/advisors/pid/pid_costs.hpp"
#include "modules/advisors/pid/pid_loop_model.hpp"

namespace orvane {
namespace {

using orvane::testing::LogCapture;
using orvane::testing::thrownMessage;

PidDeviceModel modelOf(const std::string& type) {
  PidDeviceModel model;
  setDeviceType(model, type);
  return model;
}

TEST(PidDeviceModel, FamiliesByTypeName) {
  struct Case {
    const char* type;
    double maxPidRate;
  };
  const Case cases[] = {
      {"KEXLI", 14062500}, {"DAREV", 14062500}, {"PZIA", 15e6 / 7}, {"vrnpll", 35e6 / 19},
      {"VRNPLL", 35e6 / 19}, {"vrnli", 426000}, {"default", 426000}, {"VRN", 426000},
  };
  for (const Case& c : cases) EXPECT_EQ(modelOf(c.type).maxPidRate, c.maxPidRate) << c.type;

  for (const char* unknown : {"darev", "pzia", "kexli", "", "KORAX8"}) {
    LogCapture log;
    PidDeviceModel model = modelOf("VRN");
    EXPECT_EQ(thrownMessage<VQAPIException>([&] { setDeviceType(model, unknown); }), "Unknown device type.");
    EXPECT_EQ(log.count(logging::error, std::string("Device has unknown device type '") + unknown + "'."), 1u);
    EXPECT_TRUE(model.inputKinds.empty());
    EXPECT_EQ(model.typeName, unknown);
    EXPECT_EQ(model.maxPidRate, 426000);  // the former constants stay
  }
}

TEST(PidDeviceModel, HardwareValueRules) {
  EXPECT_DOUBLE_EQ(quantizePllP(0.5), 460.0 / 920.35);
  EXPECT_EQ(quantizePllP(-1.0), 0.0);
  EXPECT_DOUBLE_EQ(quantizePllP(1e-5), 1.0 / 920.35);
  EXPECT_DOUBLE_EQ(quantizePllP(1e9), 256.0 * 131071.0 / 920.35);
  EXPECT_DOUBLE_EQ(quantizePllI(1e-9), 1.0 / 67057.74592);
  EXPECT_DOUBLE_EQ(quantizePllI(1e12), 64.0 * 131071.0 / 1.02322);
  EXPECT_DOUBLE_EQ(quantizePllD(1e-15), 1.0 / 1.7360709376e12);
  EXPECT_DOUBLE_EQ(quantizePllD(1.0), 131071.0 / 6.7815271e9);
  const PidDeviceModel kex = modelOf("KEXLI");
  EXPECT_DOUBLE_EQ(clampDLimitTimeConstant(1e-9, kex), 1.0259164735209957e-07);
  EXPECT_DOUBLE_EQ(clampDLimitTimeConstant(1.0, kex), 0.0023301333331524976);
}

TEST(PidLoopModel, BlocksOfTheRing) {
  PidModelParams params;
  const PidLoopModel kex(modelOf("KEXLI"), params);
  EXPECT_NEAR(kex.getSystemByIdx(1).dcGain(), 0.7071067811865476, 1e-15);  // order 4, 1e-4 s
  EXPECT_EQ(kex.getSystemByIdx(1).delay(), 1.2e-6);
  EXPECT_EQ(thrownMessage<VQException>([&] { kex.getSystemByIdx(5); }), "Unknown system index in PID model.");
  EXPECT_EQ(thrownMessage<VQException>([&] { kex.getSystemByIdx(-1); }), "Unknown system index in PID model.");

  params.pidInput = 4;  // kind 1 on a VRN: the input filter replaces the demodulator
  const PidLoopModel vrn(modelOf("VRN"), params);
  EXPECT_EQ(vrn.getSystemByIdx(1).num(), (control::Coefficients{1}));
  EXPECT_EQ(vrn.getSystemByIdx(1).delay(), 0.0);
  const double w = 2 * std::numbers::pi * 100000;
  EXPECT_EQ(vrn.getSystemByIdx(0).den(), (control::Coefficients{1, 2 * 0.706 * w, w * w}));
  EXPECT_EQ(vrn.getSystemByIdx(0).delay(), 1e-6);

  params = {};
  params.demodOrder = 0;
  const PidLoopModel flat(modelOf("KEXLI"), params);
  EXPECT_EQ(flat.getSystemByIdx(1).num(), (control::Coefficients{1}));
  EXPECT_EQ(flat.getSystemByIdx(1).delay(), 1.2e-6);
  EXPECT_DOUBLE_EQ(flat.totalTimeConstant(), 1e-4);

  params = {};
  params.dutSource = 2;
  params.demodTimeConstant = 1e-6;
  const PidLoopModel second(modelOf("KEXLI"), params);
  EXPECT_EQ(second.dominant().order, 2);
  EXPECT_DOUBLE_EQ(second.dominant().timeConstant, 1 / (2 * std::numbers::pi * 1000));
}

TEST(PidLoopModel, UnknownIndicesAreRefused) {
  PidModelParams params;
  PidDeviceModel unknown = modelOf("VRN");
  EXPECT_THROW(setDeviceType(unknown, "darev"), VQAPIException);
  EXPECT_EQ(thrownMessage<VQException>([&] { PidLoopModel(unknown, params); }),
            "Invalid or not yet supported pid input signal index 0 for device type darev.");
  params.pidOutput = 6;
  EXPECT_EQ(thrownMessage<VQException>([&] { PidLoopModel(modelOf("KEXLI"), params); }),
            "Invalid or not yet supported pid output signal index 6 for device type KEXLI.");
}

TEST(PidLoopModel, PathsSplitTheRing) {
  PidModelParams params;
  params.dutDelay = 1e-3;
  params.input = 1;
  params.output = 3;
  const PidLoopModel model(modelOf("KEXLI"), params);
  const double pidDelay = 0.5 / params.rate;
  EXPECT_DOUBLE_EQ(forwardPath(model, false).delay(), pidDelay + 2e-7);
  EXPECT_DOUBLE_EQ(feedbackPath(model, false).delay(), 1e-3 + 2e-7 + 1.2e-6);
  params.input = 3;
  params.output = 1;
  const PidLoopModel swapped(modelOf("KEXLI"), params);
  EXPECT_DOUBLE_EQ(forwardPath(swapped, false).delay(), 1e-3 + 2e-7 + 1.2e-6);
  EXPECT_DOUBLE_EQ(feedbackPath(swapped, false).delay(), pidDelay + 2e-7);
  // The default points see the whole ring forward and nothing back.
  EXPECT_DOUBLE_EQ(forwardPath(model, true).delay(), pidDelay + 2e-7 + 1e-3 + 2e-7 + 1.2e-6);
  EXPECT_EQ(feedbackPath(model, true).num(), (control::Coefficients{1}));
}

TEST(PidFitCost, TargetFromTheDominantPole) {
  const std::atomic<bool> never{false};
  PidModelParams params;
  params.demodTimeConstant = 1.0 / (2 * std::numbers::pi * 50 / 0.434979442046082);  // order 4 at 50 Hz
  {
    LogCapture log;
    const PidFitCost cost(modelOf("KEXLI"), params, never, true);
    EXPECT_NEAR(cost.effectiveTargetBandwidth(), 5000.0, 1e-6);
    EXPECT_EQ(log.count(logging::warning, "Reducing target BW to 5000 Hz"), 1u);
    EXPECT_EQ(log.count(logging::status, "Using PID fit with dominant order 4."), 1u);
    EXPECT_EQ(cost.targetStep().size(), 250u);
  }
  for (const double target : {0.0, double(INFINITY)}) {
    LogCapture log;
    params.targetBandwidth = target;
    const PidFitCost cost(modelOf("KEXLI"), params, never, true);
    EXPECT_EQ(log.count(logging::status, "Target BW"), 0u);
    EXPECT_EQ(cost.targetStep().size(), 250u);
  }
  // One integrator in the loop lifts the target 1 % at its start.
  params.targetBandwidth = 1000;
  params.dutSource = 5;
  const PidFitCost lifted(modelOf("KEXLI"), params, never, true);
  EXPECT_GT(lifted.targetStep().back().second, 0.0);

  const std::atomic<bool> interrupted{true};
  EXPECT_THROW(PidFitCost(modelOf("KEXLI"), params, interrupted, true), VQInterruptException);
}

TEST(PidFitCost, GuessAndStartPoint) {
  const std::atomic<bool> never{false};
  PidModelParams params;
  params.mode = 15;
  PidFitCost cost(modelOf("KEXLI"), params, never, true);
  cost.guessGains();
  const double p = cost.params().p;
  EXPECT_NE(p, 1.0);
  EXPECT_DOUBLE_EQ(cost.params().i, 2 * 10000 * p);
  EXPECT_DOUBLE_EQ(cost.params().d, p / (32 * 10000));
  const control::Point x = cost.startPoint();
  ASSERT_EQ(x.size(), 4u);
  EXPECT_EQ(x[3], 0.0001);
  EXPECT_TRUE(std::isfinite(cost(x)));
}

TEST(PidFitCost, WhatNoFitCanStartFrom) {
  const std::atomic<bool> never{false};
  struct Case {
    const char* name;
    std::int64_t dutSource;
    double dutBandwidth;
    double dutGain;
    control::Point start;
    const char* obstacle;
  };
  const Case cases[] = {
      {"a fit can start", 0, 1000, 1, {0.5, 50000}, ""},
      {"start gain not finite", 0, 1000, 1, {NAN, 50000}, "the start gains are not finite"},
      {"infinite DUT time constant", 1, 0, 1, {0.5, 50000}, "the loop model is not finite for these settings"},
      {"DUT without gain", 0, 1000, 0, {0.5, 50000}, "the loop has no gain outside the controller"},
      // The controller's own gains of 0 are a start, however degenerate the simplex they span.
      {"controller at zero", 0, 1000, 1, {0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PidModelParams params;
    params.dutSource = c.dutSource;
    params.dutBandwidth = c.dutBandwidth;
    params.dutGain = c.dutGain;
    PidFitCost cost(modelOf("KEXLI"), params, never, true);
    EXPECT_EQ(cost.obstacle(c.start), c.obstacle);
  }
}

}  // namespace
}  // namespace orvane
