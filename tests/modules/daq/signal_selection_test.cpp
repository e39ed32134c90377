#include <gtest/gtest.h>

#include "device/node_path_utils.hpp"
#include "foundation/testing/log_capture.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/daq/grid_cell_buffer.hpp"

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::LogCapture;

struct Accepted {
  const char* path;
  std::int64_t index, second;
  std::int32_t kind, selector;
  bool fft, avg, pwr, std;
};

TEST(SignalSelectionTest, AcceptedSignalsOfEveryPathKind) {
  const Accepted cases[] = {
      {"/dev1/demods/0/sample.x", 0, 0, 0, 0, false, false, false, false},
      {"/dev1/demods/0/sample.theta", 3, 0, 2, 0, false, false, false, false},
      {"/dev1/demods/0/sample.df", 3, 0, 3, 0, false, false, false, false},
      {"/dev1/demods/0/sample.trigout3", 104, 0, 0, 0, false, false, false, false},
      {"/dev1/demods/0/sample.trigout4", 105, 0, 0, 0, false, false, false, false},
      {"/dev1/demods/0/sample.trigawgseq", 118, 0, 0, 0, false, false, false, false},
      {"/dev1/demods/0/sample.x.fft.abs.avg", 0, 0, 0, 3, true, true, false, false},
      {"/dev1/demods/0/sample.xiy.fft.real.filter", 0, 1, 1, 5, true, false, false, false},
      {"/dev1/demods/0/sample.r.pwr.std", 2, 0, 0, 0, false, false, true, true},
      {"/dev1/imps/0/sample.phasez", 3, 0, 2, 0, false, false, false, false},
      {"/dev1/imps/0/sample.z.fft.imag", 0, 1, 1, 2, true, false, false, false},
      {"/dev1/imps/0/sample.trigout3", 104, 0, 0, 0, false, false, false, false},
      {"/dev1/imps/0/sample.bias", 11, 0, 0, 0, false, false, false, false},
      {"/dev1/auxins/0/sample.auxin1", 1, 0, 0, 0, false, false, false, false},
      {"/dev1/cnts/0/sample.triginhd8", 107, 0, 0, 0, false, false, false, false},
      {"/dev1/triggers/streams/0/sample.trigmiss8", 127, 0, 0, 0, false, false, false, false},
      {"/dev1/pids/0/stream/value.avg", 0, 0, 0, 0, false, true, false, false},
  };
  for (const Accepted& c : cases) {
    const auto info = DataAcquisitionModule::selectSignal(PathSignalPair(c.path));
    ASSERT_TRUE(info) << c.path;
    EXPECT_EQ(info->signalIndex, c.index) << c.path;
    EXPECT_EQ(info->secondIndex, c.second) << c.path;
    EXPECT_EQ(info->valueKind, c.kind) << c.path;
    EXPECT_EQ(info->complexSelector, c.selector) << c.path;
    EXPECT_EQ(info->fft, c.fft) << c.path;
    EXPECT_EQ(info->avg, c.avg) << c.path;
    EXPECT_EQ(info->pwr, c.pwr) << c.path;
    EXPECT_EQ(info->std, c.std) << c.path;
  }
}

TEST(SignalSelectionTest, RefusedSignalsAreLoggedWithTheirTexts) {
  struct Refused {
    const char* path;
    Severity severity;
    const char* text;
  };
  const Refused cases[] = {
      {"/dev1/demods/0/sample.foo", Severity::error, "Unknown or not supported demod signal 'foo'. Ignored."},
      {"/dev1/demods/0/sample", Severity::error, "Unknown or not supported demod signal ''. Ignored."},
      {"/dev1/imps/0/sample.x", Severity::error, "Unknown or not supported impedance signal 'x'. Ignored."},
      {"/dev1/imps/0/sample", Severity::error, "Node level subscription is not supported for impedance. Ignored."},
      {"/dev1/auxins/0/sample", Severity::error, "Node level subscription is not supported for auxins. Ignored."},
      {"/dev1/auxins/0/sample.x", Severity::error, "Unknown or not supported auxin signal 'x'. Ignored."},
      {"/dev1/cnts/0/sample.x", Severity::error, "Unknown or not supported counter signal 'x'. Ignored."},
      {"/dev1/triggers/streams/0/sample.x", Severity::error, "Unknown or not supported trigger signal 'x'. Ignored."},
      {"/dev1/demods/0/sample.x.fft", Severity::error,
       "The signal selector 'fft' must be followed by a complex selector, one of 'real', 'imag', 'abs', or 'phase'. "
       "Signal ignored."},
      {"/dev1/demods/0/sample.x.fft.foo", Severity::error, "The signal selector 'fft' must be followed"},
      {"/dev1/demods/0/sample.x.fft.real.filter", Severity::error,
       "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of demodulator "
       "FFT(X+iY). Signal ignored."},
      {"/dev1/demods/0/sample.xiy.fft.phase.filter", Severity::error, "The signal selector 'filter' can only"},
      {"/dev1/imps/0/sample.z.fft.abs.filter", Severity::error, "The signal selector 'filter' can only"},
      {"/dev1/demods/0/sample.xiy.fft.abs.filter.avg", Severity::error,
       "No further operations can be applied to the filter output. Signal ignored."},
      {"/dev1/demods/0/sample.x.avg.pwr", Severity::warning, "Unsupported signal extensions 'pwr'. Signal ignored."},
      {"/dev1/demods/0/sample.x.avg.avg.std", Severity::warning,
       "Unsupported signal extensions 'avg.std'. Signal ignored."},
  };
  for (const Refused& c : cases) {
    LogCapture log;
    EXPECT_FALSE(DataAcquisitionModule::selectSignal(PathSignalPair(c.path))) << c.path;
    EXPECT_TRUE(log.contains(c.severity, c.text)) << c.path;
  }
}

TEST(SignalSelectionTest, FieldIndicesAndDemodulatorPaths) {
  std::vector<std::uint64_t> fields{0};
  DataAcquisitionModule::selectSignal(PathSignalPair("/dev1/demods/0/sample.xiy.fft.abs"))->collectFieldIndices(fields);
  DataAcquisitionModule::selectSignal(PathSignalPair("/dev1/demods/0/sample.r"))->collectFieldIndices(fields);
  EXPECT_EQ(fields, (std::vector<std::uint64_t>{0, 1, 2}));

  EXPECT_EQ(DataAcquisitionModule::demodIndexOfPath("/DEV2/demods/3/sample"), std::make_pair(true, std::uint64_t{3}));
  EXPECT_EQ(DataAcquisitionModule::demodIndexOfPath("/dev2/demods/3/sample/x"), std::make_pair(false, std::uint64_t{0}));
  EXPECT_EQ(DataAcquisitionModule::demodIndexOfPath("/dev2/imps/3/sample"), std::make_pair(false, std::uint64_t{0}));
  EXPECT_ANY_THROW(DataAcquisitionModule::demodIndexOfPath("/dev2/demods/99999999999999999999999/sample"));
}

TEST(GridCellBufferTest, MadeOnceAndResetKeepsSizes) {
  GridCellBuffers buffers;
  GridCellBuffer& made = gridCellBuffer(buffers, "/dev1/demods/0/sample.x", 2, 3, false);
  EXPECT_EQ(made.cellCount, 6u);
  made.counters[4] = 77;
  made.statistics[4].add(1.5);
  GridCellBuffer& again = gridCellBuffer(buffers, "/dev1/demods/0/sample.x", 5, 5, false);
  EXPECT_EQ(&again, &made);
  EXPECT_EQ(again.cellCount, 6u);
  EXPECT_EQ(again.counters[4], 77u);
  gridCellBuffer(buffers, "/dev1/demods/0/sample.x", 5, 5, true);
  EXPECT_EQ(made.counters, std::vector<std::uint64_t>(6, 0));
  EXPECT_EQ(made.statistics[4].count(), 0u);
}

}  // namespace
}  // namespace orvane::test
