// Writing grid cells with their repetitions and direction, spectrum rows with their bin
// layout, and the row preparation of waterfall grids.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "foundation/testing/log_capture.hpp"
#include "modules/daq/data_acquisition_module.hpp"

namespace orvane {
namespace {

using Module = DataAcquisitionModule;
using logging::Severity;
using orvane::testing::LogCapture;

constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

struct Grid {
  Grid(std::uint64_t rows, std::uint64_t cols) : buffer(rows, cols), block(1, cols) {
    chunk.resize(rows * cols);
    for (std::uint64_t c = 0; c < cols; ++c) block.timestamps[c] = 1000 + c;
  }
  Module::SignalFiling filing(bool writeIncomplete) { return {block, info, chunk, buffer, writeIncomplete}; }

  Module::ResultChunk chunk;
  GridCellBuffer buffer;
  detail::NodeTrigMetaData block;
  DataAcquisitionModuleSigInfo info;
};

TEST(WriteGridCell, DirectionPlacesTheColumns) {
  struct Case {
    std::int32_t direction;
    std::vector<std::uint64_t> row0;  // chunk column of column index 0, 1, 2, 3
    std::vector<std::uint64_t> row1;
  };
  const Case cases[] = {{0, {0, 1, 2, 3}, {0, 1, 2, 3}},
                        {1, {3, 2, 1, 0}, {3, 2, 1, 0}},
                        {2, {0, 1, 2, 3}, {3, 2, 1, 0}},
                        {7, {0, 1, 2, 3}, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    Grid g(2, 4);
    for (std::uint64_t row = 0; row < 2; ++row) {
      for (std::uint64_t k = 0; k < 4; ++k) {
        EXPECT_TRUE(Module::writeGridCell(g.filing(false), row, c.direction, k, row, 1,
                                          static_cast<double>(10 * row + k)));
      }
    }
    for (std::uint64_t k = 0; k < 4; ++k) {
      EXPECT_EQ(g.chunk.data[c.row0[k]].value, static_cast<double>(k)) << c.direction;
      EXPECT_EQ(g.chunk.data[4 + c.row1[k]].value, static_cast<double>(10 + k)) << c.direction;
      EXPECT_EQ(g.chunk.data[c.row0[k]].timestamp, 1000 + k);
    }
  }
}

TEST(WriteGridCell, RepetitionsAndOperations) {
  struct Case {
    const char* what;
    bool avg, stdDev, pwr, writeIncomplete;
    std::vector<double> shown;  // the cell's value after each of the three writes
  };
  const Case cases[] = {
      {"avg waits for the third value", true, false, false, false, {kUnset, kUnset, 2.0}},
      {"avg written at once", true, false, false, true, {1.0, 1.5, 2.0}},
      {"std", false, true, false, false, {kUnset, kUnset, 1.0}},
      {"pwr then avg", true, false, true, false, {kUnset, kUnset, 14.0 / 3.0}},
      {"plain value", false, false, false, true, {1.0, 2.0, 3.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Grid g(1, 1);
    g.info.avg = c.avg;
    g.info.std = c.stdDev;
    g.info.pwr = c.pwr;
    for (int k = 0; k < 3; ++k) {
      const bool complete =
          Module::writeGridCell(g.filing(c.writeIncomplete), 0, 0, 0, 0, 3, static_cast<double>(k + 1));
      EXPECT_EQ(complete, k == 2);
      if (std::isnan(c.shown[k])) {
        EXPECT_TRUE(std::isnan(g.chunk.data[0].value));
      } else {
        EXPECT_DOUBLE_EQ(g.chunk.data[0].value, c.shown[k]);
      }
    }
  }
}

TEST(WriteGridCell, NaNAndPreviewValuesCountNoRepetition) {
  Grid g(1, 2);
  g.info.avg = true;
  EXPECT_FALSE(Module::writeGridCell(g.filing(true), 0, 0, 0, 0, 2, 5.0));
  g.block.timestamps[0] = 2000;
  EXPECT_FALSE(Module::writeGridCell(g.filing(true), 0, 0, 0, 0, 2, kUnset));
  EXPECT_EQ(g.buffer.statistics[0].count(), 1u);
  EXPECT_EQ(g.chunk.data[0].timestamp, 1000u);  // the cell's last value's time, not the NaN's
  EXPECT_EQ(g.chunk.data[0].value, 5.0);  // the mean of the one value counted

  g.info.avg = false;
  g.block.setPreview(true);
  EXPECT_FALSE(Module::writeGridCell(g.filing(true), 0, 0, 1, 0, 1, 7.0));
  EXPECT_EQ(g.chunk.data[1].value, 7.0);
  EXPECT_EQ(g.buffer.statistics[1].count(), 0u);

  LogCapture log;
  EXPECT_FALSE(Module::writeGridCell(g.filing(true), 0, 0, 1, 5, 1, 7.0));
  EXPECT_TRUE(log.contains(Severity::error, "Access out of bounds in data acquisition. This should never happen."));
}

// A spectrum whose bin b holds b + 1 (real part) and -(b + 1) (imaginary part).
SpectrumRequest spectrumOf(std::uint64_t bins, std::int32_t valueKind) {
  SpectrumRequest request;
  request.timeBase = 1e-3;
  request.step = 2;
  request.fftLength = valueKind == 1 ? bins : 2 * (bins - 1);
  request.valueKind = valueKind;
  for (std::uint64_t b = 0; b < bins; ++b) {
    request.spectrum.emplace_back(static_cast<double>(b + 1), -static_cast<double>(b + 1));
  }
  return request;
}

TEST(CopySpectrumRow, BinLayoutOfRealAndComplexSpectra) {
  DemodFilterResponseCache cache;
  {
    Grid g(1, 5);
    g.info.complexSelector = 1;
    const SpectrumRequest request = spectrumOf(5, 0);
    const Module::SpectrumRow row = Module::copySpectrumRow(g.filing(true), request, 0, 1, cache, false);
    EXPECT_TRUE(row.done);
    const double df = 1.0 / (2 * 8 * 1e-3);
    EXPECT_DOUBLE_EQ(row.columnDelta, df);
    EXPECT_EQ(row.columnOffset, 0.0);
    const std::vector<double> expected = {1, 4, 6, 8, 10};  // bins 1 to 4 doubled
    for (std::size_t c = 0; c < 5; ++c) EXPECT_EQ(g.chunk.data[c].value, expected[c]) << c;
  }
  {
    Grid g(1, 8);
    g.info.complexSelector = 1;
    const SpectrumRequest request = spectrumOf(8, 1);
    const Module::SpectrumRow row = Module::copySpectrumRow(g.filing(true), request, 0, 1, cache, false);
    const double df = 1.0 / (2 * 8 * 1e-3);
    EXPECT_DOUBLE_EQ(row.columnDelta, df);
    EXPECT_DOUBLE_EQ(row.columnOffset, -3 * df);
    const std::vector<double> expected = {6, 7, 8, 1, 2, 3, 4};  // bins 5, 6, 7, then 0 to 3
    for (std::size_t c = 0; c < 7; ++c) EXPECT_EQ(g.chunk.data[c].value, expected[c]) << c;
    EXPECT_TRUE(std::isnan(g.chunk.data[7].value));  // the Nyquist bin is not written
  }
}

TEST(CopySpectrumRow, SelectorsScaleAndFrequencyDeviation) {
  struct Case {
    std::int32_t selector;
    std::int32_t valueKind;
    double bin1;  // expected value of column 1 (bin 1 of a real spectrum of 3 bins)
  };
  const double scale = 0.5;
  const double df = 1.0 / (2 * 4 * 1e-3);
  const Case cases[] = {
      {1, 0, 2 * 2 * scale},
      {2, 0, -2 * 2 * scale},
      {3, 0, std::sqrt(8.0) * 2 * scale},
      {4, 0, std::atan2(-2.0, 2.0)},
      {1, 3, 2 * 2 * scale * df},  // frequency deviation: times the bin's frequency
      {0, 0, kUnset},
  };
  for (const Case& c : cases) {
    Grid g(1, 3);
    g.info.complexSelector = c.selector;
    SpectrumRequest request = spectrumOf(3, c.valueKind);
    request.amplitudeScale = scale;
    DemodFilterResponseCache cache;
    Module::copySpectrumRow(g.filing(true), request, 0, 1, cache, false);
    if (std::isnan(c.bin1)) {
      EXPECT_TRUE(std::isnan(g.chunk.data[1].value));
    } else {
      EXPECT_DOUBLE_EQ(g.chunk.data[1].value, c.bin1) << c.selector << " " << c.valueKind;
    }
  }
}

TEST(CopySpectrumRow, FilterSelectorShowsTheDemodulatorResponse) {
  DemodFilterResponseCache cache;
  Grid g(1, 7);
  g.info.complexSelector = 5;
  SpectrumRequest request = spectrumOf(8, 1);
  request.demodTimeConstant = 1e-3;
  request.demodOrder = 2;
  double delta = Module::copySpectrumRow(g.filing(true), request, 0, 1, cache, false).columnDelta;
  DemodFilterResponse reference;
  reference.update(1e-3, 2, delta, 4);
  // Negative frequencies mirror the positive ones: columns 0, 1, 2 show gains 3, 2, 1.
  const std::vector<double> expected = {reference.gainAt(3), reference.gainAt(2), reference.gainAt(1),
                                        reference.gainAt(0), reference.gainAt(1), reference.gainAt(2),
                                        reference.gainAt(3)};
  for (std::size_t c = 0; c < expected.size(); ++c) EXPECT_DOUBLE_EQ(g.chunk.data[c].value, expected[c]) << c;
  EXPECT_EQ(cache.responses.size(), 1u);
  EXPECT_EQ(cache.binWidth, delta);
  // Another bin width empties the cache before the new response goes in.
  request.step = 4;
  delta = Module::copySpectrumRow(g.filing(true), request, 0, 1, cache, false).columnDelta;
  EXPECT_EQ(cache.responses.size(), 1u);
  EXPECT_EQ(cache.binWidth, delta);
  // Without a time constant the default response answers: no gains, NaN.
  request.demodTimeConstant = kUnset;
  Grid h(1, 7);
  h.info.complexSelector = 5;
  Module::copySpectrumRow(h.filing(true), request, 0, 1, cache, false);
  EXPECT_TRUE(std::isnan(h.chunk.data[3].value));
}

TEST(PrepareGridRow, CompleteRowsStartAfreshAndWaterfallsMoveDown) {
  // A complete row is emptied before it is written again.
  Grid g(2, 2);
  for (std::uint64_t k = 0; k < 2; ++k) Module::writeGridCell(g.filing(false), 1, 0, k, 1, 1, 3.0);
  EXPECT_EQ(Module::prepareGridRow(g.filing(false), false, 1, 1), 1u);
  EXPECT_TRUE(std::isnan(g.chunk.data[2].value));
  EXPECT_EQ(g.buffer.statistics[2].count(), 0u);
  EXPECT_EQ(g.buffer.counters[2], 0u);

  // Waterfall: each complete frame moves the shown rows down and fills row 0.
  Grid w(3, 2);
  for (int frame = 1; frame <= 3; ++frame) {
    const std::uint64_t row = Module::prepareGridRow(w.filing(false), true, 0, 1);
    EXPECT_EQ(row, 0u);
    for (std::uint64_t k = 0; k < 2; ++k) {
      Module::writeGridCell(w.filing(false), row, 0, k, 0, 1, frame);
    }
  }
  EXPECT_EQ(w.chunk.data[0].value, 3.0);
  EXPECT_EQ(w.chunk.data[2].value, 2.0);
  EXPECT_EQ(w.chunk.data[4].value, 1.0);
}

// ---- Frame metadata and the queues

TEST(TriggerMetaData, BlocksAndRequestsAreMadeOnce) {
  detail::TriggerMetaData frame({5, 1}, 10, -0.5);
  detail::NodeTrigMetaData& block = frame.nodeBlock("/dev1/demods/0/sample", 2, 4);
  EXPECT_EQ(&frame.nodeBlock("/dev1/demods/0/sample", 7, 9), &block);
  EXPECT_EQ(block.values.size(), 2u);
  EXPECT_EQ(block.timestamps.size(), 4u);
  EXPECT_TRUE(std::isnan(block.values[1][3]));
  EXPECT_TRUE(block.isExact());
  block.andExact(false);
  block.andExact(true);
  EXPECT_FALSE(block.isExact());
  block.addSpectrumRequest("x", 1e-6, 10, 0, 0, 0, 1, kUnset, 0, 5.0);
  block.addSpectrumRequest("x", 1e-6, 10, 0, 0, 0, 2, kUnset, 0, 9.0);
  EXPECT_EQ(block.spectra.at("x").window, 1);
  EXPECT_EQ(block.spectra.at("x").lengthRatio, 1u);
  EXPECT_EQ(frame.offset(), -0.5);
}

TEST(MetaDataQueues, APushOntoAFullQueueDropsTheOldest) {
  detail::MetaDataProcessingQueue queue;
  std::vector<detail::TriggerMetaDataPtr> frames;
  for (std::uint64_t k = 0; k < 6; ++k) frames.push_back(std::make_shared<detail::TriggerMetaData>(TriggerEvent{k, 0}, 1, 0.0));
  LogCapture log;
  for (std::size_t k = 0; k < 5; ++k) queue.push(frames[k], 5);
  EXPECT_EQ(log.count(Severity::warning), 0u);
  queue.push(frames[5], 5);
  EXPECT_TRUE(log.contains(Severity::warning,
                           "Too many triggers accumulated on processing queue. Excessive triggers dropped."));
  EXPECT_EQ(queue.size(), 5u);
  detail::TriggerMetaDataPtr out;
  EXPECT_EQ(queue.popWithin(out, 0), detail::MetaDataProcessingQueue::PopResult::record);
  EXPECT_EQ(out, frames[1]);
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(queue.pop(out));
  EXPECT_EQ(out, frames[5]);
  EXPECT_EQ(queue.popWithin(out, 1000), detail::MetaDataProcessingQueue::PopResult::timedOut);

  detail::MetaDataReadyQueue ready;
  EXPECT_EQ(ready.tryPop(), nullptr);
  ready.push(frames[0]);
  queue.push(frames[1], 5);
  detail::clearMetaDataQueues(queue, ready);
  EXPECT_EQ(ready.tryPop(), nullptr);
  EXPECT_EQ(queue.size(), 0u);
  queue.push(frames[2], 5);
  queue.stop();
  EXPECT_EQ(queue.popWithin(out, 0), detail::MetaDataProcessingQueue::PopResult::stopped);
  EXPECT_TRUE(queue.pop(out));
}

}  // namespace
}  // namespace orvane
