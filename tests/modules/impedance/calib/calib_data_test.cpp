// The calibration records, the texts of modes, inputs and steps, and the five compensation
// calculations with their flag bits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "modules/impedance/calib/calib_data.hpp"

namespace orvane::test {
namespace {

using orvane::testing::thrownMessage;
using C = std::complex<double>;

TEST(CalibRecords, DefaultsAndSweepConstructor) {
  const CalibData data;
  EXPECT_EQ(data.version, 1u);
  EXPECT_EQ(data.start, 1000.0);
  EXPECT_EQ(data.stop, 10000.0);
  EXPECT_EQ(data.points, 2);
  EXPECT_EQ(data.mode, 0u);
  EXPECT_TRUE(data.traces.empty() && data.freqLimit4T.empty() && data.compDelay.empty());

  const CalibTrace empty(0);
  EXPECT_TRUE(empty.frequency.empty());
  for (const auto& list : empty.stepValues) EXPECT_TRUE(list.empty());

  const CalibTrace sweep(3);
  EXPECT_EQ(sweep.extVoltageGain, 1.0f);
  EXPECT_EQ(sweep.extCurrentGain, 1.0f);
  ASSERT_EQ(sweep.frequency.size(), 3u);
  EXPECT_TRUE(std::isnan(sweep.frequency[2]));
  for (const auto& list : sweep.stepValues) {
    ASSERT_EQ(list.size(), 3u);
    for (const C& value : list) EXPECT_TRUE(std::isnan(value.real()) && std::isnan(value.imag()));
  }
  EXPECT_TRUE(sweep.interpolators[0].empty());
}

TEST(CalibRecords, DefaultFrequencyLimitsHaveEightEntriesEach) {
  orvane::testing::LogCapture log;
  CalibData data;
  data.freqLimit4T = {{1, 2}};
  data.setDefaultFreqLimits();
  EXPECT_EQ(data.freqLimit4T, (ComplexList{{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000}, {}, {}, {}, {}, {}}));
  EXPECT_EQ(data.freqLimit2T, (ComplexList{{0.01, 1e7}, {0.001, 1e6}, {1e-4, 5e4}, {1e-5, 1000}, {}, {}, {}, {}}));
  EXPECT_TRUE(log.contains(logging::debug, "Wrote default frequency limits for setting min current range to calib data."));
}

TEST(CalibTexts, ModesInputsAndSteps) {
  const std::pair<std::uint32_t, const char*> modes[] = {{0, "NONE"}, {1, "S"},  {2, "O"},   {3, "SO"},
                                                         {4, "L"},    {5, "SL"}, {6, "OL"},  {7, "SOL"},
                                                         {8, "LLL"},  {16, "INTERNAL"}};
  for (const auto& [mode, text] : modes) EXPECT_EQ(impedanceCalibrationModeToString(mode), text);
  for (const std::uint32_t bad : {9u, 15u, 17u, 0xFFFFFFFFu}) {
    EXPECT_EQ(thrownMessage<VQException>([&] { impedanceCalibrationModeToString(bad); }), "Unknown compensation mode.");
  }

  EXPECT_EQ(impedanceCurrentInputNumberToString(0), "CURRENTINPUT1");
  EXPECT_EQ(impedanceVoltageInputNumberToString(0), "VOLTAGEINPUT1");
  EXPECT_EQ(impedanceCurrentInputNumberToString(8), "AUXIN1");
  EXPECT_EQ(impedanceVoltageInputNumberToString(9), "AUXIN2");
  for (const std::uint64_t bad : {1ull, 7ull, 10ull}) {
    EXPECT_EQ(thrownMessage<VQException>([&] { impedanceCurrentInputNumberToString(bad); }),
              "Invalid number for impedance input.");
    EXPECT_EQ(thrownMessage<VQException>([&] { impedanceVoltageInputNumberToString(bad); }),
              "Invalid number for impedance input.");
  }

  struct Step {
    std::uint32_t mode, step;
    const char* name;
  };
  const Step steps[] = {{8, 0, "LOAD0"}, {7, 0, "SHORT"},      {8, 1, "LOAD1"},    {16, 1, "OPEN"},
                        {8, 2, "LOAD2"}, {0, 2, "LOAD"},       {7, 3, "LOAD1"},    {8, 4, "LOAD2"},
                        {7, 8, "COMMONMODE"}, {8, 9, "SHORT2PT"}, {7, 10, "LOAD2PT"}};
  for (const Step& s : steps) EXPECT_EQ(impedanceStep2String(s.mode, s.step), s.name) << s.mode << "/" << s.step;
  for (const std::uint32_t bad : {5u, 6u, 7u, 11u}) {
    EXPECT_EQ(thrownMessage<VQException>([&] { impedanceStep2String(7, bad); }),
              "Unhandled zIndex when making POINTS XY identifier.");
  }
}

// Three traces of two points with distinct values in every list.
CalibData threeTraces() {
  CalibData data;
  for (int t = 0; t < 3; ++t) {
    CalibTrace trace(2);
    trace.frequency = {100.0 * (t + 1), 200.0 * (t + 1)};
    for (std::size_t list = 0; list < kCalibStepLists; ++list) {
      trace.stepValues[list] = {C(t + 1, list), C(2 * (t + 1), -1.0 * list)};
    }
    const std::pair<double, double> reference{t + 0.5, t + 0.25};
    trace.shortRL = trace.openRC = trace.loadRC = trace.short2TRL = trace.open2TRC = trace.load2TRC = reference;
    trace.flags = 0x80000000u;
    data.traces.push_back(trace);
  }
  return data;
}

struct Operation {
  const char* name;
  void (CalibData::*calculate)(std::uint64_t, const CalculationRule&);
  CalibList list;
  std::pair<double, double> CalibTrace::*reference;
  bool copiesGrid;
  bool copiesCommonMode;
  std::uint32_t oneEntryBit;
  std::uint32_t threeEntryBit;
};

const Operation kOperations[] = {
    {"short4T", &CalibData::calculateShort4T, CALIB_LIST_SHORT, &CalibTrace::shortRL, true, true, 0x10, 0x1},
    {"open4T", &CalibData::calculateOpen4T, CALIB_LIST_OPEN, &CalibTrace::openRC, true, false, 0x20, 0x2},
    {"load4T", &CalibData::calculateLoad4T, CALIB_LIST_LOAD, &CalibTrace::loadRC, true, false, 0x40, 0x4},
    {"short2T", &CalibData::calculateShort2T, CALIB_LIST_SHORT_2T, &CalibTrace::short2TRL, false, false, 0x4000, 0x100},
    {"load2T", &CalibData::calculateLoad2T, CALIB_LIST_LOAD_2T, &CalibTrace::load2TRC, false, false, 0x4000, 0x400},
};

TEST(CalibCalculations, OneEntryCopiesTheListReferenceAndWhatGoesWithIt) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    CalibData data = threeTraces();
    const CalibData before = data;
    (data.*op.calculate)(0, {2});
    const CalibTrace& t = data.traces[0];
    const CalibTrace& s = before.traces[2];
    EXPECT_EQ(t.stepValues[op.list], s.stepValues[op.list]);
    EXPECT_EQ(t.*op.reference, s.*op.reference);
    EXPECT_EQ(t.frequency, op.copiesGrid ? s.frequency : before.traces[0].frequency);
    EXPECT_EQ(t.stepValues[CALIB_LIST_COMMON_MODE],
              op.copiesCommonMode ? s.stepValues[CALIB_LIST_COMMON_MODE]
                                  : before.traces[0].stepValues[CALIB_LIST_COMMON_MODE]);
    EXPECT_EQ(t.flags, 0x80000000u | op.oneEntryBit);
    // Nothing else of the target, and nothing of the other traces, changes.
    for (std::size_t list = 0; list < kCalibStepLists; ++list) {
      if (list != op.list && list != CALIB_LIST_COMMON_MODE) {
        EXPECT_EQ(t.stepValues[list], before.traces[0].stepValues[list]);
      }
    }
    EXPECT_EQ(data.traces[1].stepValues, before.traces[1].stepValues);

    // A rule naming the target itself only sets the bit.
    CalibData self = threeTraces();
    (self.*op.calculate)(1, {1});
    EXPECT_EQ(self.traces[1].stepValues, threeTraces().traces[1].stepValues);
    EXPECT_EQ(self.traces[1].flags, 0x80000000u | op.oneEntryBit);
  }
}

TEST(CalibCalculations, ThreeEntriesScaleTheFirstByTheRatioOfTheOthers) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    CalibData data = threeTraces();
    const CalibData before = data;
    (data.*op.calculate)(2, {0, 1, 0});
    const auto& x = data.traces[2].stepValues[op.list];
    ASSERT_EQ(x.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const C expected = before.traces[0].stepValues[op.list][i] *
                         (before.traces[1].stepValues[op.list][i] / before.traces[0].stepValues[op.list][i]);
      EXPECT_EQ(x[i], expected) << i;
    }
    EXPECT_EQ(data.traces[2].flags, 0x80000000u | op.threeEntryBit);
    EXPECT_EQ(data.traces[2].*op.reference, before.traces[0].*op.reference);
    // The common-mode list is copied, never scaled.
    if (op.copiesCommonMode) {
      EXPECT_EQ(data.traces[2].stepValues[CALIB_LIST_COMMON_MODE], before.traces[0].stepValues[CALIB_LIST_COMMON_MODE]);
    }
  }
}

TEST(CalibCalculations, ZeroDivisorsAndEmptyTargets) {
  CalibData data = threeTraces();
  data.traces[2].stepValues[CALIB_LIST_LOAD] = {C(0, 0), C(1, 1)};
  data.traces[1].stepValues[CALIB_LIST_LOAD] = {C(0, 0), C(5, 5)};
  // (s, a, a): X_s where X_a is non-zero, non-finite where it is zero.
  data.calculateLoad4T(0, {0, 2, 2});
  const auto& x = data.traces[0].stepValues[CALIB_LIST_LOAD];
  EXPECT_FALSE(std::isfinite(x[0].real()) && std::isfinite(x[0].imag()));
  EXPECT_EQ(x[1], C(2, -2));

  CalibData emptyTarget = threeTraces();
  emptyTarget.traces[1].stepValues[CALIB_LIST_OPEN].clear();
  emptyTarget.calculateOpen4T(0, {1, 2, 2});
  EXPECT_TRUE(emptyTarget.traces[0].stepValues[CALIB_LIST_OPEN].empty());
  EXPECT_EQ(emptyTarget.traces[0].flags, 0x80000000u | 0x2u);

  CalibData none = threeTraces();
  none.calculateShort4T(0, {});
  EXPECT_EQ(none.traces[0].stepValues, threeTraces().traces[0].stepValues);
  EXPECT_EQ(none.traces[0].flags, 0x80000000u);
}

TEST(CalibCalculations, BadRulesAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    std::uint64_t target;
    CalculationRule rule;
    std::function<void(CalibData&)> prepare;
  };
  const Case cases[] = {
      {"two entries", 0, {1, 2}, {}},
      {"four entries", 0, {1, 2, 0, 1}, {}},
      {"target out of range", 3, {1}, {}},
      {"source out of range", 0, {3}, {}},
      {"ratio index out of range", 0, {1, 2, 7}, {}},
      {"numerator shorter", 0, {1, 2, 0},
       [](CalibData& d) {
         for (auto& list : d.traces[2].stepValues) list.resize(1);
       }},
      {"denominator shorter", 0, {1, 2, 0},
       [](CalibData& d) {
         for (auto& list : d.traces[0].stepValues) list.clear();
       }},
  };
  for (const Operation& op : kOperations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + ": " + c.name);
      CalibData data = threeTraces();
      if (c.prepare) c.prepare(data);
      const CalibData before = data;
      EXPECT_EQ(thrownMessage<VQException>([&] { (data.*op.calculate)(c.target, c.rule); }),
                "Illegal calculation rule for impedance trace.");
      for (std::size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(data.traces[t].stepValues, before.traces[t].stepValues);
        EXPECT_EQ(data.traces[t].frequency, before.traces[t].frequency);
        EXPECT_EQ(data.traces[t].flags, before.traces[t].flags);
        EXPECT_EQ(data.traces[t].*op.reference, before.traces[t].*op.reference);
      }
    }
  }
}

}  // namespace
}  // namespace orvane::test
