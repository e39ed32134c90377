// The arithmetic of multi-device synchronisation, with the worked examples of the procedures.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/mds/mds_arithmetic.hpp"

namespace orvane::mds {
namespace {

TEST(KoraxTriggerDelays, ThreeDevicesWithDelaysTenTwentyThirty) {
  // S = 60: device 1 gets 60 + 2 * 3333 - 20, device 2 gets 60 + 3333 - 50.
  EXPECT_EQ(koraxTriggerDelays({10, 20, 30}), (std::vector<std::int32_t>{0, 6706, 3343}));
}

TEST(KoraxTriggerDelays, ADelayOutsideTheNodeRangeIsRefusedNotWrapped) {
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  EXPECT_THROW(koraxTriggerDelays({big, big, 0}), OutOfRange);
  // The sums are taken in 64 bits: S + 3333 passes 2^31 here, yet the delay itself fits.
  EXPECT_EQ(koraxTriggerDelays({0, big}), (std::vector<std::int32_t>{0, 3333}));
  EXPECT_THROW(koraxTriggerDelays({big, 0}), OutOfRange);  // 2^31 - 1 + 3333 does not fit
}

TEST(KexDelays, ThreeDevicesWithDelaysTenTwentyThirty) {
  // The calibration writes the running sums to devices 1 and 2 ...
  EXPECT_EQ(kexCalibrationDelays({10, 20, 30}), (std::vector<std::int32_t>{0, 20, 50}));
  // ... and the preparation walks back from the last device: 10, then 40, then 0 for the first.
  EXPECT_EQ(kexPrepareDelays({10, 20, 30}), (std::vector<std::int32_t>{0, 40, 10}));
}

TEST(KexDelays, SumsOutsideTheNodeRangeAreRefused) {
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  EXPECT_THROW(kexCalibrationDelays({0, big, 1}), OutOfRange);
  EXPECT_THROW(kexPrepareDelays({big, 0, 1}), OutOfRange);
}

TEST(TimestampTarget, TheLatestTimePlusTwoToThe37) {
  EXPECT_EQ(timestampTarget({100, 200}), 200 + 137438953472LL);
  EXPECT_EQ(timestampTarget({200, 100}), 200 + 137438953472LL);
  // Compared without sign: a time above 2^63 is the latest and leaves no room.
  EXPECT_THROW(timestampTarget({100, std::uint64_t{1} << 63}), OutOfRange);
  EXPECT_THROW(timestampTarget({static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 5}), OutOfRange);
}

TEST(PulseTarget, TwoSecondsAfterThePulseInTicks) {
  EXPECT_EQ(pulseTarget(1000, 1e-8), 1000 + 200000000);
  EXPECT_EQ(pulseTarget(0, 0.3), 6);  // 6.67 truncated toward zero
  EXPECT_THROW(pulseTarget(std::numeric_limits<std::int64_t>::max() - 10, 1e-8), OutOfRange);
  EXPECT_THROW(pulseTarget(0, 1e-300), OutOfRange);
}

TEST(Timebase, OnlyFinitePositiveValuesAreUsable) {
  struct Case {
    double value;
    bool valid;
  };
  for (const Case c : {Case{1.0 / 60e6, true}, Case{1e-8, true}, Case{0.0, false}, Case{-1e-8, false},
                       Case{std::nan(""), false}, Case{std::numeric_limits<double>::infinity(), false}}) {
    EXPECT_EQ(isValidTimebase(c.value), c.valid) << c.value;
  }
}

TEST(BoardRevision, MajorAndMinorOrMinusOne) {
  struct Case {
    const char* text;
    std::pair<int, int> revision;
  };
  for (const Case& c : {Case{"1.4", {1, 4}}, Case{"1.12.3", {1, 12}}, Case{"2", {-1, -1}}, Case{"", {-1, -1}},
                        Case{"1.x", {-1, -1}}, Case{"a.4", {-1, -1}}, Case{"1.", {-1, -1}}}) {
    EXPECT_EQ(boardRevision(c.text), c.revision) << c.text;
  }
}

TEST(BoardRevisionWarning, CountsOldBoardsOnlyAmongDifferingRevisions) {
  EXPECT_EQ(boardRevisionWarning({"1.2", "1.4"}),
            "\nWarning: found 1 out of 2 devices with hardware revision < 1.4. Degraded precision is expected.");
  EXPECT_EQ(boardRevisionWarning({"1.2", "1.2"}), std::nullopt);
  EXPECT_EQ(boardRevisionWarning({"1.4", "1.5"}), std::nullopt);
  // A text without a dot counts as older than 1.4.
  EXPECT_EQ(boardRevisionWarning({"2", "1.4", "1.4"}),
            "\nWarning: found 1 out of 3 devices with hardware revision < 1.4. Degraded precision is expected.");
}

TEST(DeviceList, EmptyNamesAreDroppedAndEveryOtherNameMustBeASerial) {
  EXPECT_EQ(splitDeviceList("dev1,,dev2"), (std::vector<std::string>{"dev1", "dev2"}));
  EXPECT_EQ(splitDeviceList(",dev1,"), (std::vector<std::string>{"dev1"}));
  EXPECT_TRUE(splitDeviceList("").empty());
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case& c : {Case{"dev1,,dev2", true}, Case{"DEV8001,Dev8002", true}, Case{"", true},
                        Case{"dev1/raw,dev2", false}, Case{"dev$1,dev2", false}, Case{"dev", false},
                        Case{" dev1,dev2", false}, Case{"dev1x", false}, Case{"../dev1", false}}) {
    EXPECT_EQ(isValidDeviceList(c.text), c.valid) << c.text;
  }
}

}  // namespace
}  // namespace orvane::mds
