// Trigger frames, grids and spectra of the data acquisition module, made by the factory,
// against the simulated data server over real sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "../../files/files_test_support.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "modules/daq/fft_calc.hpp"
#include "nodes/chunk_header.hpp"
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

// Ticks of a 60 MHz clock per sample at 2 kHz.
constexpr std::uint64_t kTicksPerSample = 30000;
constexpr double kTimeBase = 1.0 / 60e6;

// demods/0: x + iy rotating at 20 Hz, one period per 100 samples; demods/1: a 20 Hz square
// wave to trigger on; demods/2: x + iy rotating at 125 Hz for spectra; demods/3: the square
// wave with the period number modulo 4 in trigger bits 18 and up.
constexpr const char* kFramesNodes = R"(
      "/demods/0/sample": {"type": "demod", "rate": 2000, "signalfrequency": 20, "amplitude": 1.0},
      "/demods/1/sample": {"type": "demod", "rate": 2000, "shape": "square", "signalfrequency": 20,
                           "amplitude": 1.0},
      "/demods/2/sample": {"type": "demod", "rate": 2000, "signalfrequency": 125, "amplitude": 0.5},
      "/demods/3/sample": {"type": "demod", "rate": 2000, "shape": "square", "signalfrequency": 20,
                           "amplitude": 1.0, "triggerbits": {"values": [0], "hold": 100, "awgrows": 4}},
      "/demods/0/rate": 2000.0, "/demods/0/timeconstant": 0.0001, "/demods/0/order": 3,
      "/demods/1/rate": 2000.0, "/demods/1/timeconstant": 0.0001, "/demods/1/order": 3,
      "/demods/2/rate": 2000.0, "/demods/2/timeconstant": 0.0002, "/demods/2/order": 2,
      "/demods/3/rate": 2000.0, "/demods/3/timeconstant": 0.0001, "/demods/3/order": 3)";

// One grid of a result node: its header and cells.
struct GridView {
  std::shared_ptr<ChunkHeader> header;
  std::vector<CoreDouble> cells;

  const CoreDouble& at(std::uint64_t row, std::uint64_t col) const { return cells.at(row * header->gridCols + col); }
};

std::vector<GridView> gridsOf(const CoreNodeTree& tree, const std::string& path) {
  std::vector<GridView> out;
  const auto found = tree.find(path);
  if (found == tree.end()) return out;
  const auto* node = dynamic_cast<const vqData<CoreDouble>*>(found->second.get());
  if (node == nullptr) return out;
  for (const auto& chunk : node->chunks()) out.push_back({chunk->header, chunk->data});
  return out;
}

class DaqFramesAgainstSimServer : public SimServerModuleTest<> {
 protected:
  DaqFramesAgainstSimServer() : SimServerModuleTest(daqScenario("dev8003", kFramesNodes)) {
    makeModule(MODULE_TYPE_DATA_ACQUISITION_MODULE).set("device", std::string("dev8003"));
  }
  // A test that slows the spectra down leaves no later test slowed, even when it fails.
  ~DaqFramesAgainstSimServer() override { detail::FFTCalc::setDelayForTesting(std::chrono::milliseconds(0)); }

  // Executes and waits until a counted acquisition has finished; then reads its results.
  CoreNodeTree runToCompletion(std::chrono::seconds limit = std::chrono::seconds(30)) {
    module_->execute();
    EXPECT_TRUE(eventually([&] { return module_->finished(); }, limit)) << "the acquisition did not finish";
    CoreNodeTree tree;
    module_->read(tree);
    return tree;
  }

  // Continuous frames of one 20 Hz period each: 100 columns of one sample.
  void continuousPeriods(std::int64_t rows, std::int64_t count) {
    module_->set("type", std::int64_t{0});
    module_->set("grid/cols", std::int64_t{100});
    module_->set("duration", 0.05);
    module_->set("grid/rows", rows);
    module_->set("count", count);
  }
};

TEST_F(DaqFramesAgainstSimServer, AnEdgeTriggerFillsTheRowsInOrderUntilCountGridsAreDone) {
  LogCapture log;
  module_->subscribe("/dev8003/demods/1/sample.x");
  module_->set("triggernode", std::string("/dev8003/demods/1/sample.x"));
  module_->set("type", std::int64_t{1});  // edge
  module_->set("level", 0.0);
  module_->set("holdoff/time", 0.0);
  module_->set("grid/cols", std::int64_t{50});
  module_->set("grid/rows", std::int64_t{4});
  module_->set("count", std::int64_t{2});
  const CoreNodeTree tree = runToCompletion();
  EXPECT_TRUE(log.contains(Severity::status, "Updating duration to 0.025s (30000) to get samples on grid."));
  const auto grids = gridsOf(tree, "/dev8003/demods/1/sample.x");
  ASSERT_GE(grids.size(), 2u);
  for (std::size_t g = 0; g < 2; ++g) {
    const GridView& grid = grids[grids.size() - 2 + g];
    const ChunkHeader& h = *grid.header;
    EXPECT_TRUE(h.isFinished());
    EXPECT_EQ(h.gridRows, 4u);
    EXPECT_EQ(h.gridCols, 50u);
    EXPECT_EQ(h.gridMode, 4u);
    EXPECT_NE(h.flags & 0x400, 0u) << "exact";
    EXPECT_NE(h.flags & 0x200, 0u) << "row done";
    EXPECT_DOUBLE_EQ(h.gridColDelta, kTicksPerSample * kTimeBase);
    EXPECT_NEAR(h.gridColOffset, -0.001, 1e-12);  // the default delay, two columns
    std::uint64_t previous = 0;
    for (std::uint64_t row = 0; row < 4; ++row) {
      // The frame starts two samples before the rising edge of the square wave.
      EXPECT_EQ(grid.at(row, 0).value, -1.0) << "row " << row;
      EXPECT_EQ(grid.at(row, 2).value, 1.0) << "row " << row;
      EXPECT_EQ(grid.at(row, 49).value, 1.0) << "row " << row;
      for (std::uint64_t col = 0; col < 50; ++col) {
        const CoreDouble& cell = grid.at(row, col);
        EXPECT_GT(cell.timestamp, previous) << "row " << row << " col " << col;
        if (col > 0) {
          EXPECT_EQ(cell.timestamp - previous, kTicksPerSample);
        }
        previous = cell.timestamp;
      }
    }
  }
  EXPECT_EQ(grids[grids.size() - 1].header->triggerNumber, grids[grids.size() - 2].header->triggerNumber + 1);
  EXPECT_DOUBLE_EQ(module_->progress(), 1.0);
}

TEST_F(DaqFramesAgainstSimServer, WithAwgControlTheTriggerBitsChooseTheRow) {
  module_->subscribe("/dev8003/demods/3/sample.x");
  module_->set("triggernode", std::string("/dev8003/demods/3/sample.x"));
  module_->set("type", std::int64_t{1});
  module_->set("holdoff/time", 0.0);
  module_->set("grid/cols", std::int64_t{50});
  module_->set("grid/rows", std::int64_t{4});
  module_->set("awgcontrol", std::int64_t{1});
  // The first grid ends with the first frame of row 3, whatever rows came before it; the
  // second is filled from row 0 to row 3.
  module_->set("count", std::int64_t{2});
  const auto grids = gridsOf(runToCompletion(), "/dev8003/demods/3/sample.x");
  ASSERT_GE(grids.size(), 2u);
  const GridView& grid = grids.back();
  EXPECT_EQ(grid.header->triggerNumber, 1u);
  // The edge of period p lands in row p mod 4: rows lie whole periods apart (to within the
  // sample the trigger time falls beside), by their row distance modulo 4.
  const auto start = [&](std::uint64_t row) { return static_cast<double>(grid.at(row, 0).timestamp); };
  for (std::uint64_t row = 1; row < 4; ++row) {
    const double periods = (start(row) - start(0)) / (100.0 * kTicksPerSample);
    const auto whole = std::llround(periods);
    EXPECT_NEAR(periods, static_cast<double>(whole), 0.02) << "row " << row;
    EXPECT_EQ(((whole % 4) + 4) % 4, static_cast<long long>(row));
  }
}

TEST_F(DaqFramesAgainstSimServer, ContinuousFramesFollowAtThePseudoTriggerSpacing) {
  module_->subscribe("/dev8003/demods/0/sample.x");
  continuousPeriods(1, 1);
  module_->set("endless", std::int64_t{1});
  module_->execute();
  CoreNodeTree tree;
  std::vector<GridView> grids;
  ASSERT_TRUE(eventually([&] {
    CoreNodeTree part;
    module_->read(part);
    for (const auto& grid : gridsOf(part, "/dev8003/demods/0/sample.x")) {
      if (grid.header->isFinished()) grids.push_back(grid);
    }
    return grids.size() >= 4;
  }, std::chrono::seconds(20)));
  for (std::size_t k = 1; k < grids.size(); ++k) {
    const std::uint64_t spacing = grids[k].header->createdTimestamp - grids[k - 1].header->createdTimestamp;
    EXPECT_EQ(spacing % (100 * kTicksPerSample), 0u) << spacing;
    EXPECT_EQ(grids[k].at(0, 1).timestamp - grids[k].at(0, 0).timestamp, kTicksPerSample);
  }
  for (const GridView& grid : grids) {
    for (const CoreDouble& cell : grid.cells) EXPECT_LE(std::abs(cell.value), 1.0 + 1e-12);
  }
}

TEST_F(DaqFramesAgainstSimServer, AGapInTheMiddleOfAFrameLeavesColumnsEmptyAndFramesGoOn) {
  LogCapture log;
  module_->subscribe("/dev8003/demods/0/sample.x");
  continuousPeriods(1, 1);
  module_->set("endless", std::int64_t{1});
  module_->execute();
  const auto grids = [&] {
    CoreNodeTree part;
    module_->read(part);
    std::size_t finished = 0;
    for (const auto& grid : gridsOf(part, "/dev8003/demods/0/sample.x")) finished += grid.header->isFinished() ? 1 : 0;
    return finished;
  };
  ASSERT_TRUE(eventually([&] { return grids() > 0; }, std::chrono::seconds(20)));
  observer_.setString("/sim/streams/gap", "/dev8003/demods/0/sample 30");
  // The 30 missing samples fall into one frame or are shared by two neighbours.
  EXPECT_TRUE(eventually([&] {
    return log.contains(Severity::warning, "Missed samples in on grid sampling. Number of samples: 70, cols: 100") ||
           log.count(Severity::warning, "Missed samples in on grid sampling. Number of samples: ") >= 2;
  }, std::chrono::seconds(20)));
  grids();
  EXPECT_TRUE(eventually([&] { return grids() > 0; }, std::chrono::seconds(20)));
  EXPECT_FALSE(module_->finished());
}

TEST_F(DaqFramesAgainstSimServer, RepetitionsAverageIdenticalPeriodsWithAvgStdAndPwrSignals) {
  for (const char* signal : {"x", "x.avg", "x.std", "x.pwr"}) {
    module_->subscribe(std::string("/dev8003/demods/0/sample.") + signal);
  }
  continuousPeriods(2, 1);
  module_->set("grid/repetitions", std::int64_t{3});
  const CoreNodeTree tree = runToCompletion();
  const auto plain = gridsOf(tree, "/dev8003/demods/0/sample.x");
  const auto avg = gridsOf(tree, "/dev8003/demods/0/sample.x.avg");
  const auto std = gridsOf(tree, "/dev8003/demods/0/sample.x.std");
  const auto pwr = gridsOf(tree, "/dev8003/demods/0/sample.x.pwr");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(avg.empty());
  ASSERT_FALSE(std.empty());
  ASSERT_FALSE(pwr.empty());
  EXPECT_EQ(plain.back().header->gridRepetitions, 3u);
  for (std::uint64_t row = 0; row < 2; ++row) {
    for (std::uint64_t col = 0; col < 100; ++col) {
      // Every frame is one whole period: three identical values per cell.
      const double x = plain.back().at(row, col).value;
      EXPECT_NEAR(avg.back().at(row, col).value, x, 1e-12);
      EXPECT_NEAR(std.back().at(row, col).value, 0.0, 1e-12);
      EXPECT_NEAR(pwr.back().at(row, col).value, x * x, 1e-12);
    }
  }
}

TEST_F(DaqFramesAgainstSimServer, TheThreeDirectionsOrderTheColumnsOfEachRow) {
  module_->subscribe("/dev8003/demods/0/sample.x");
  continuousPeriods(2, 1);
  struct Case {
    std::int64_t direction;
    bool row0Rising;
    bool row1Rising;
  };
  for (const Case& c : {Case{0, true, true}, Case{1, false, false}, Case{2, true, false}}) {
    SCOPED_TRACE("direction " + std::to_string(c.direction));
    module_->set("grid/direction", c.direction);
    const auto grids = gridsOf(runToCompletion(), "/dev8003/demods/0/sample.x");
    ASSERT_FALSE(grids.empty());
    const GridView& grid = grids.back();
    EXPECT_EQ(grid.header->gridDirection, static_cast<std::uint32_t>(c.direction));
    for (std::uint64_t row = 0; row < 2; ++row) {
      const bool rising = row == 0 ? c.row0Rising : c.row1Rising;
      EXPECT_EQ(grid.at(row, 1).timestamp > grid.at(row, 0).timestamp, rising) << "row " << row;
      EXPECT_EQ(grid.at(row, 99).timestamp > grid.at(row, 98).timestamp, rising) << "row " << row;
    }
  }
}

TEST_F(DaqFramesAgainstSimServer, AWaterfallShowsTheNewestRowFirst) {
  module_->subscribe("/dev8003/demods/0/sample.x");
  continuousPeriods(3, 1);
  module_->set("grid/waterfall", std::int64_t{1});
  EXPECT_EQ(module_->getInt("grid/rowrepetition"), 1);
  const auto grids = gridsOf(runToCompletion(), "/dev8003/demods/0/sample.x");
  ASSERT_FALSE(grids.empty());
  const GridView& grid = grids.back();
  EXPECT_EQ(grid.header->activeRow, 0u);
  EXPECT_GT(grid.at(0, 0).timestamp, grid.at(1, 0).timestamp);
  EXPECT_GT(grid.at(1, 0).timestamp, grid.at(2, 0).timestamp);
  EXPECT_EQ(grid.at(0, 0).timestamp - grid.at(1, 0).timestamp, 100 * kTicksPerSample);
}

// The column where the header's delta and offset put a frequency.
double columnOf(const ChunkHeader& h, double frequency) { return (frequency - h.gridColOffset) / h.gridColDelta; }

std::uint64_t peakColumn(const GridView& grid) {
  std::uint64_t best = 0;
  for (std::uint64_t col = 0; col < grid.header->gridCols; ++col) {
    if (grid.at(0, col).value > grid.at(0, best).value) best = col;
  }
  return best;
}

TEST_F(DaqFramesAgainstSimServer, AToneSpectrumPeaksWhereTheBinLayoutPutsIt) {
  module_->set("spectrum/frequencyspan", 2000.0);
  module_->set("spectrum/enable", std::int64_t{1});
  for (const char* signal : {"xiy.fft.abs", "x.fft.abs", "xiy.fft.abs.filter"}) {
    module_->subscribe(std::string("/dev8003/demods/2/sample.") + signal);
  }
  continuousPeriods(1, 1);
  module_->set("grid/cols", std::int64_t{512});
  module_->set("duration", 512.0 / 2000.0);
  module_->set("fft/window", std::int64_t{0});
  const CoreNodeTree tree = runToCompletion();
  const double df = 2000.0 / 512.0;
  {
    const auto grids = gridsOf(tree, "/dev8003/demods/2/sample.xiy.fft.abs");
    ASSERT_FALSE(grids.empty());
    const GridView& grid = grids.back();
    const ChunkHeader& h = *grid.header;
    EXPECT_EQ(h.gridCols, 511u);
    EXPECT_NE(h.flags & 0x40, 0u) << "spectrum";
    EXPECT_NE(h.flags & 0x80, 0u) << "spectra enabled";
    EXPECT_DOUBLE_EQ(h.gridColDelta, df);
    EXPECT_DOUBLE_EQ(h.gridColOffset, (1.0 - 256.0) * df);
    // x + iy rotates at +125 Hz: a single positive peak of the amplitude, 0.5.
    const std::uint64_t peak = peakColumn(grid);
    EXPECT_NEAR(static_cast<double>(peak), columnOf(h, 125.0), 0.5 + 1e-9);
    EXPECT_NEAR(grid.at(0, peak).value, 0.5, 0.5 * 0.37);  // rectangular window: scalloping at most 3.9 dB
    EXPECT_LT(grid.at(0, static_cast<std::uint64_t>(std::lround(columnOf(h, -125.0)))).value, 0.05);
    EXPECT_EQ(h.nenbw, 1.0);
  }
  {
    // The real part alone: the tone at 125 Hz of amplitude 0.5, one-sided.
    const auto grids = gridsOf(tree, "/dev8003/demods/2/sample.x.fft.abs");
    ASSERT_FALSE(grids.empty());
    const GridView& grid = grids.back();
    EXPECT_EQ(grid.header->gridCols, 257u);
    EXPECT_EQ(grid.header->gridColOffset, 0.0);
    const std::uint64_t peak = peakColumn(grid);
    EXPECT_NEAR(static_cast<double>(peak), columnOf(*grid.header, 125.0), 0.5 + 1e-9);
  }
  {
    // The filter signal shows the demodulator's low-pass at each column's frequency.
    const auto grids = gridsOf(tree, "/dev8003/demods/2/sample.xiy.fft.abs.filter");
    ASSERT_FALSE(grids.empty());
    const GridView& grid = grids.back();
    const ChunkHeader& h = *grid.header;
    for (const std::uint64_t col : {0u, 100u, 255u, 300u, 510u}) {
      const double f = h.gridColOffset + static_cast<double>(col) * h.gridColDelta;
      const double w = 2.0 * M_PI * f * 0.0002;
      EXPECT_NEAR(grid.at(0, col).value, std::pow(1.0 + w * w, -1.0), 1e-9) << "column " << col;
    }
    EXPECT_GT(h.bandwidth, 0.0);
  }
}

TEST_F(DaqFramesAgainstSimServer, AnUnknownWindowKeepsThePreviousOneWithAWarning) {
  LogCapture log;
  module_->set("fft/window", std::int64_t{3});
  module_->set("fft/window", std::int64_t{5});
  EXPECT_EQ(module_->getInt("fft/window"), 3);
  EXPECT_TRUE(log.contains(Severity::warning, "Unknown FFT window function 5"));
}

TEST_F(DaqFramesAgainstSimServer, ATriggerStormIsBoundedWhileTheSpectrumWorkerIsSlow) {
  LogCapture log;
  detail::FFTCalc::setDelayForTesting(std::chrono::milliseconds(50));
  module_->subscribe("/dev8003/demods/0/sample.x");
  module_->subscribe("/dev8003/demods/2/sample.xiy.fft.abs");
  module_->set("spectrum/frequencyspan", 2000.0);
  module_->set("spectrum/enable", std::int64_t{1});
  module_->set("spectrum/overlapped", std::int64_t{0});
  module_->set("type", std::int64_t{0});
  module_->set("grid/cols", std::int64_t{4});
  module_->set("duration", 0.002);
  module_->set("historylength", std::int64_t{1});
  module_->set("endless", std::int64_t{1});
  module_->execute();
  EXPECT_TRUE(eventually([&] {
    return log.contains(Severity::warning,
                        "Too many triggers accumulated on processing queue. Excessive triggers dropped.");
  }, std::chrono::seconds(20)));
  // A path unsubscribed while its frames are queued: they are dropped, the module serves on.
  module_->unsubscribe("/dev8003/demods/0/sample.x");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  detail::FFTCalc::setDelayForTesting(std::chrono::milliseconds(0));
  CoreNodeTree tree;
  module_->read(tree);
  EXPECT_FALSE(module_->finished());
  // One grid per node at most: the history length bounds what a read hands over between reads,
  // however long the reads lie apart; and grids keep coming.
  bool gridRead = false;
  EXPECT_TRUE(eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CoreNodeTree later;
    module_->read(later);
    for (const auto& [path, node] : later) {
      EXPECT_LE(node->chunkCount(), 1u) << path;
      gridRead = gridRead || node->chunkCount() == 1;
    }
    return gridRead;
  }, std::chrono::seconds(20)));
}

TEST_F(DaqFramesAgainstSimServer, APreviewShowsAnIncompleteFrameOncePerBufferPeriod) {
  module_->subscribe("/dev8003/demods/0/sample.x");
  module_->set("type", std::int64_t{0});
  module_->set("grid/mode", std::int64_t{2});  // the exact mode would shorten the frame to the samples
  module_->set("grid/cols", std::int64_t{100});
  module_->set("duration", 2.0);  // 100 columns of 20 ms: a frame takes 2 s to complete
  module_->set("preview", std::int64_t{1});
  module_->set("endless", std::int64_t{1});
  module_->execute();
  std::vector<GridView> partial;
  ASSERT_TRUE(eventually([&] {
    CoreNodeTree part;
    module_->read(part);
    for (const auto& grid : gridsOf(part, "/dev8003/demods/0/sample.x")) {
      if ((grid.header->flags & 0x1000) != 0) partial.push_back(grid);
    }
    return !partial.empty();
  }, std::chrono::seconds(20)));
  EXPECT_FALSE(partial.front().header->isFinished());
  EXPECT_GT(module_->progress(), 0.0);
  EXPECT_LT(module_->progress(), 1.0);
}

// Saves the finished grids of an edge-triggered acquisition in `format` and returns the file.
std::filesystem::path saveGrids(CoreModule& module, std::int64_t format, const std::filesystem::path& folder,
                                const char* extension) {
  module.set("save/fileformat", format);
  module.set("save/save", std::int64_t{1});
  EXPECT_TRUE(eventually([&] { return module.getInt("save/save") == 0; }, std::chrono::seconds(20)));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == extension) return entry.path();
  }
  return {};
}

TEST_F(DaqFramesAgainstSimServer, SavedGridsReadBackWithTheirChunkHeaders) {
  module_->subscribe("/dev8003/demods/1/sample.x");
  module_->set("triggernode", std::string("/dev8003/demods/1/sample.x"));
  module_->set("type", std::int64_t{1});
  module_->set("holdoff/time", 0.0);
  module_->set("grid/cols", std::int64_t{50});
  module_->set("grid/rows", std::int64_t{2});
  module_->set("grid/repetitions", std::int64_t{2});
  module_->set("save/directory", directory_.path().string());
  module_->execute();
  ASSERT_TRUE(eventually([&] { return module_->finished(); }, std::chrono::seconds(30)));
  const auto h5 = saveGrids(*module_, 4, directory_.path(), ".h5");
  ASSERT_FALSE(h5.empty());
  // Flag bits: finished 0x1, row done 0x200, exact 0x400; no spectrum (0x40), no row repetition
  // (0x800) and no preview (0x1000).
  const auto h5py = orvane::testing::run(
      "/usr/bin/python3 -c \"import h5py, sys, numpy\n"
      "g = h5py.File(sys.argv[1], 'r')['000/dev8003/demods/1/sample.x']\n"
      "h = g['chunkheader'][-1]\n"
      "v = numpy.asarray(g['value']).ravel()\n"
      "print(h['gridrows'], h['gridcols'], h['gridrepetitions'], h['gridmode'], hex(h['flags'] & 0x1e41), "
      "round(h['gridcoldelta'] * 1e6), v.size, int(numpy.isnan(v).sum()))\" '" +
      h5.string() + "' 2>&1");
  EXPECT_EQ(h5py.status, 0) << h5py.output;
  EXPECT_EQ(h5py.output, "2 50 2 4 0x601 500 100 0\n");

  const auto mat = saveGrids(*module_, 0, directory_.path(), ".mat");
  ASSERT_FALSE(mat.empty());
  const auto octave = orvane::testing::run(
      // The level "1" of the path is the second element of a struct array.
      "octave-cli --no-gui --norc --quiet --eval \"s = load('" + mat.string() +
      "'); g = s.dev8003.demods(2).sample_x; if iscell(g), g = g{end}; end; h = g.header; "
      "printf('%d %d %d %d 0x%x %d %d\\n', h.gridrows, h.gridcols, h.gridrepetitions, h.gridmode, "
      "bitand(double(h.flags), hex2dec('1e41')), numel(g.value), sum(isnan(g.value(:))))\" 2>&1");
  EXPECT_EQ(octave.status, 0) << octave.output;
  EXPECT_EQ(octave.output.rfind("2 50 2 4 0x601 100 0\n", 0), 0u) << octave.output;
  const auto matdump = orvane::testing::run("matdump -v '" + mat.string() + "' 2>&1");
  EXPECT_EQ(matdump.status, 0) << matdump.output;
  EXPECT_NE(matdump.output.find("sample_x"), std::string::npos) << matdump.output;
}

}  // namespace
}  // namespace orvane::test
