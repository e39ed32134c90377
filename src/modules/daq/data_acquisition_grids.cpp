// Filing frames into result grids: the row of each frame, new grids and chunks, the chunk
// header that describes a grid, the cells with their repetitions, spectrum rows, and the end
// of a counted acquisition.

#include <algorithm>
#include <cmath>

#include "foundation/float_constants.hpp"
#include "foundation/logging.hpp"
#include "foundation/saturating_cast.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/framework/chunk_name_generator.hpp"
#include "modules/framework/demodulator_filter.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

// Header flag bits of a grid chunk.
constexpr std::uint32_t kFlagSpectrum = 0x40;
constexpr std::uint32_t kFlagSpectrumEnabled = 0x80;
constexpr std::uint32_t kFlagOverlapped = 0x100;
constexpr std::uint32_t kFlagRowDone = 0x200;
constexpr std::uint32_t kFlagExact = 0x400;
constexpr std::uint32_t kFlagRowRepetition = 0x800;
constexpr std::uint32_t kFlagPartial = 0x1000;

std::size_t positionIn(const std::vector<std::uint64_t>& fieldIndices, std::int64_t index) {
  const auto found = std::find(fieldIndices.begin(), fieldIndices.end(), static_cast<std::uint64_t>(index));
  if (found != fieldIndices.end()) return static_cast<std::size_t>(found - fieldIndices.begin());
  ORVANE_LOG(error) << "Unknown signal index, using first registered signal.";
  return 0;
}

}  // namespace

bool DataAcquisitionModule::writeGridCell(std::uint64_t chunkRow, std::uint64_t columns, std::int32_t direction,
                                          std::uint64_t column, ResultChunk& chunk, GridCellBuffer& buffer,
                                          const detail::NodeTrigMetaData& block,
                                          const DataAcquisitionModuleSigInfo& info, std::uint64_t repetitions,
                                          std::uint64_t statisticsRow, bool writeIncomplete, double value) {
  std::uint64_t f = column;
  if (direction == 1 || (direction == 2 && chunkRow % 2 == 1)) f = columns - column - 1;
  const std::uint64_t o = chunkRow * columns + f;
  const std::uint64_t s = statisticsRow * columns + f;
  if (s >= buffer.statistics.size() || o >= chunk.data.size()) {
    ORVANE_LOG(error) << "Access out of bounds in data acquisition. This should never happen.";
    return false;
  }
  RunningStatistics& cell = buffer.statistics[s];
  bool complete = false;
  if (!std::isnan(value)) {
    buffer.counters[s] = column < block.timestamps.size() ? block.timestamps[column] : 0;
    if (info.pwr) value *= value;
    cell.add(value);
    if (!block.isPreview()) complete = cell.count() >= repetitions;
  }
  CoreDouble& sample = chunk.data[o];
  sample.timestamp = buffer.counters[s];
  if (complete || writeIncomplete) {
    sample.value = info.avg ? cell.mean() : info.std ? cell.standardDeviation() : value;
  }
  if (block.isPreview()) cell.reset();
  return complete;
}

std::uint64_t DataAcquisitionModule::prepareGridRow(bool waterfall, bool writeIncomplete, std::uint64_t gridRow,
                                                    std::uint64_t rows, std::uint64_t columns,
                                                    std::uint64_t repetitions, ResultChunk& chunk,
                                                    GridCellBuffer& buffer, const detail::NodeTrigMetaData& block) {
  const std::uint64_t first = gridRow * columns;
  if (first >= buffer.statistics.size() || columns == 0) return waterfall ? 0 : gridRow;
  const std::uint64_t held = buffer.statistics[first].count();
  if (held == repetitions) {
    for (std::uint64_t k = 0; k < columns && first + k < buffer.statistics.size(); ++k) {
      buffer.statistics[first + k].reset();
      buffer.counters[first + k] = 0;
    }
    if (!waterfall) {
      for (std::uint64_t k = 0; k < columns && first + k < chunk.data.size(); ++k) chunk.data[first + k] = CoreDouble();
      return gridRow;
    }
  }
  if (!waterfall) return gridRow;
  if (rows <= 1 || block.isPreview() || writeIncomplete) return 0;
  if (buffer.statistics[first].count() + 1 == repetitions && chunk.data.size() >= rows * columns) {
    // The value about to be written completes the row: the shown rows move down by one.
    std::copy_backward(chunk.data.begin(), chunk.data.begin() + static_cast<std::ptrdiff_t>((rows - 1) * columns),
                       chunk.data.begin() + static_cast<std::ptrdiff_t>(rows * columns));
    std::fill(chunk.data.begin(), chunk.data.begin() + static_cast<std::ptrdiff_t>(columns), CoreDouble());
  }
  return 0;
}

bool DataAcquisitionModule::copySpectrumRow(ResultChunk& chunk, GridCellBuffer& buffer,
                                            const detail::NodeTrigMetaData& block,
                                            const DataAcquisitionModuleSigInfo& info, std::uint64_t statisticsRow,
                                            const SpectrumRequest& request, std::uint64_t repetitions,
                                            double& columnDelta, double& columnOffset,
                                            DemodFilterResponseCache& filterCache, bool waterfall,
                                            bool writeIncomplete) {
  const double period = static_cast<double>(request.fftLength) * request.timeBase;
  const double df = 1.0 / (static_cast<double>(request.step) * period);
  const std::uint64_t n = request.spectrum.size();
  const std::uint64_t ratio = std::max<std::uint64_t>(request.lengthRatio, 1);
  columnDelta = df / static_cast<double>(ratio);
  const bool isComplex = request.isComplex();
  std::uint64_t half = n;
  columnOffset = 0.0;
  if (isComplex) {
    half = n / 2;
    columnOffset = (1.0 - std::floor(static_cast<double>(n * ratio) / 2.0)) * columnDelta;
  }
  const std::int32_t selector = info.complexSelector;
  const bool realUsed = selector == 1 || selector == 3 || selector == 4;
  const bool imagUsed = selector == 2 || selector == 3 || selector == 4;

  const DemodFilterResponse* response = &filterCache.defaultResponse;
  const double tc = selector == 5 ? request.demodTimeConstant : kNaN;
  if (!std::isnan(tc)) {
    if (df != filterCache.binWidth) {
      filterCache.binWidth = df;
      filterCache.responses.clear();
    }
    DemodFilterResponse& cached = filterCache.responses[{half, request.demodOrder, tc}];
    cached.update(tc, request.demodOrder, df, half);
    response = &cached;
  }
  if (statisticsRow >= buffer.rows) return false;
  const std::uint64_t chunkRow = prepareGridRow(waterfall, writeIncomplete, statisticsRow, buffer.rows, buffer.cols,
                                                repetitions, chunk, buffer, block);
  const auto valueOf = [&](double re, double im, std::uint64_t gainIndex) {
    switch (selector) {
      case 1: return re;
      case 2: return im;
      case 3: return std::sqrt(re * re + im * im);
      case 4: return std::atan2(im, re);
      case 5: return response->gainAt(gainIndex);
      default: return kNaN;
    }
  };
  const auto parts = [&](std::uint64_t b, double factor) {
    const std::complex<double> bin = request.spectrum[b];
    const double re = realUsed ? bin.real() * request.amplitudeScale * factor : kNaN;
    const double im = imagUsed ? bin.imag() * request.amplitudeScale * factor : kNaN;
    return std::pair{re, im};
  };

  bool done = false;
  std::uint64_t column = isComplex ? ratio - 1 : 0;
  const auto write = [&](double value) {
    done = writeGridCell(chunkRow, buffer.cols, 0, column, chunk, buffer, block, info, repetitions, statisticsRow,
                         writeIncomplete, value) ||
           done;
    column += ratio;
  };
  if (isComplex) {
    for (std::uint64_t b = half + 1, i = 0; b < n; ++b, ++i) {
      const auto [re, im] = parts(b, 1.0);
      write(valueOf(re, im, half - i - 1));
    }
  }
  for (std::uint64_t b = 0; b < half; ++b) {
    double factor = 1.0;
    if (request.isFrequencyDeviation()) factor *= static_cast<double>(b) * df;
    if (!isComplex && b > 0) factor *= 2.0;
    const auto [re, im] = parts(b, factor);
    write(valueOf(re, im, b));
  }
  return done;
}

bool DataAcquisitionModule::completeGrid(std::uint64_t timestamp, bool finished) {
  bool walked = true;
  for (const auto& [path, node] : results_) {
    if (node->chunkCount() == 0 || node->getLastChunkHeader()->isFinished()) {
      walked = false;
      break;
    }
    const auto header = node->getLastChunkHeader();
    header->setFlag(ChunkHeader::kFinished, finished);
    header->changedTimestamp = timestamp;
  }
  if (walked && !results_.empty()) {
    framesInGrid_ = 0;
    ++gridCount_;
    if (completedGrids_ < gridCount_) ++completedGrids_;
  }
  return !endless_ && completedGrids_ >= static_cast<std::uint64_t>(std::max<std::int64_t>(triggerSettings_.count, 0));
}

void DataAcquisitionModule::fillGrids() {
  while (!finishedFlag) {
    detail::TriggerMetaDataPtr frame = queues_.second->tryPop();
    if (!frame) return;
    fileFrame(*frame);
  }
}

void DataAcquisitionModule::fileFrame(const detail::TriggerMetaData& frame) {
  const TriggerSettings& ts = triggerSettings_;
  const std::int64_t delayTicks = saturatingToInt64(ts.delay / timeBase_);
  const std::uint64_t frameStart = frame.trigger().timestamp + static_cast<std::uint64_t>(delayTicks);
  if (awgControl_) currentRow_ = frame.trigger().triggerBits >> 18;
  if (ts.gridRows != 0 && currentRow_ >= ts.gridRows) currentRow_ %= ts.gridRows;
  bool newGrid = false;
  if (currentRow_ == 0 && rowDone_) {
    framesInGrid_ = 0;
    newGrid = !(endless_ && overwrite_);
  }
  rowDone_ = false;
  bool partial = false;
  const std::size_t history = results_.empty() ? 0 : results_.begin()->second->chunkCount();
  // Every history length keeps at least the grid being filled.
  const std::size_t historyBound = static_cast<std::size_t>(std::max<std::uint64_t>(historyLength, 1));

  for (const auto& [path, block] : frame.nodes()) {
    const auto record = subscriptions.find(path);
    if (record == subscriptions.end()) return;  // unsubscribed meanwhile: the frame is dropped
    std::vector<std::pair<std::string, const SignalSubscription*>> signals;
    for (const auto& [name, signal] : record->second.signals) {
      if ((signal.mode & subscriptionUser) != 0) signals.emplace_back(name, &signal);
    }
    std::sort(signals.begin(), signals.end());
    for (const auto& [name, signal] : signals) {
      const std::string resultPath = name.empty() ? path : path + "." + name;
      auto& slot = results_[resultPath];
      if (!slot) {
        auto node = std::make_shared<vqData<CoreDouble>>(true);
        node->setModuleNode(true);
        node->setEquisampled(true);
        node->setTimeBase(timeBase_);
        node->setName(resultPath);
        if (history > 0) node->setChunkCount(history - 1);
        slot = std::move(node);
        newGrid = true;
      }
      auto* node = dynamic_cast<vqData<CoreDouble>*>(slot.get());
      if (node == nullptr) continue;
      const DataAcquisitionModuleSigInfo& info = getSigInfo(*signal);
      std::uint64_t cols = ts.gridCols;
      const SpectrumRequest* request = nullptr;
      if (info.fft) {
        const auto found = block->spectra.find(info.signalName);
        if (found == block->spectra.end()) {
          ORVANE_LOG(error) << "No fft result found for frequency domain signal";
        } else {
          request = &found->second;
          cols = request->binCount;
        }
      }
      GridCellBuffer& gridBuffer = gridCellBuffer(gridBuffers_, resultPath, ts.gridRows, cols, newGrid);
      bool newChunk = false;
      if (newGrid || node->chunkCount() == 0) {
        if (node->chunkCount() >= historyBound) node->setChunkCount(historyBound - 1);
        node->growBy(1);
        newChunk = true;
      }
      ResultChunk& chunk = *node->chunks().back();
      chunk.resize(gridBuffer.cellCount);
      partial = partial || block->isPreview();
      const bool writeIncomplete =
          !ts.gridRowRepetition || (currentRow_ == 0 && !node->getLastChunkHeader()->isFinished());

      double columnDelta = 0.0;
      double columnOffset = 0.0;
      double timeConstant = kNaN;
      std::uint64_t order = 1;
      std::int32_t window = 0;
      double centre = 0.0;
      double nenbw = kNaN;
      if (!info.fft) {
        const std::size_t position = positionIn(record->second.fieldIndices, info.signalIndex);
        if (currentRow_ < gridBuffer.rows) {
          const std::uint64_t chunkRow = prepareGridRow(waterfall_, writeIncomplete, currentRow_, gridBuffer.rows,
                                                        gridBuffer.cols, ts.gridRepetitions, chunk, gridBuffer, *block);
          const std::vector<double>* values = position < block->values.size() ? &block->values[position] : nullptr;
          for (std::uint64_t c = 0; c < gridBuffer.cols; ++c) {
            const double value = values != nullptr && c < values->size() ? (*values)[c] : kNaN;
            rowDone_ = writeGridCell(chunkRow, gridBuffer.cols, ts.gridDirection, c, chunk, gridBuffer, *block, info,
                                     ts.gridRepetitions, currentRow_, writeIncomplete, value) ||
                       rowDone_;
          }
        }
        columnDelta = static_cast<double>(frame.step()) * timeBase_;
        columnOffset = frame.offset() * static_cast<double>(frame.step()) * timeBase_;
      } else if (request != nullptr) {
        if (!std::isnan(request->demodTimeConstant)) {
          timeConstant = request->demodTimeConstant;
          order = request->demodOrder;
          window = request->window;
        }
        centre = request->frequency;
        rowDone_ = copySpectrumRow(chunk, gridBuffer, *block, info, currentRow_, *request, ts.gridRepetitions,
                                   columnDelta, columnOffset, *filterCache_, waterfall_, writeIncomplete) ||
                   rowDone_;
        nenbw = request->enbw;
        if (fftAbsolute_) columnOffset += centre;
      }
      chunk.continuousTime.timestamp = frame.trigger().timestamp;
      if (static_cast<std::uint64_t>(ts.gridRows) * cols != gridBuffer.cellCount) {
        ORVANE_LOG(error) << "Illegal size in data acquisition (" << ts.gridRows << " * " << cols
                          << " != " << gridBuffer.cellCount << ").";
      }
      if (newGrid || newChunk) {
        auto header = std::make_shared<ChunkHeader>(frameStart, chunkNameGenerator->nextName(frameStart));
        header->triggerNumber = gridCount_;
        header->setFlag(ChunkHeader::kFinished, false);
        header->setFlag(kFlagSpectrum, info.fft);
        header->setFlag(kFlagSpectrumEnabled, spectrumEnable_);
        header->setFlag(kFlagOverlapped, overlapped_);
        header->setFlag(kFlagRowRepetition, ts.gridRowRepetition);
        header->setModuleFlag(3, static_cast<std::uint32_t>(info.fft ? window : 0));
        header->gridRows = ts.gridRows;
        header->gridCols = static_cast<std::uint32_t>(cols);
        header->gridMode = static_cast<std::uint32_t>(ts.gridMode);
        header->gridOperation = static_cast<std::uint32_t>(ts.gridOperation);
        header->gridDirection = static_cast<std::uint32_t>(ts.gridDirection);
        header->gridRepetitions = ts.gridRepetitions;
        header->gridRowDelta = 1.0;
        header->gridRowOffset = 0.0;
        node->setLastChunkHeader(header);
      }
      ChunkHeader& header = *node->getLastChunkHeader();
      header.gridColDelta = columnDelta;
      header.gridColOffset = columnOffset;
      header.changedTimestamp = newestTimestamp_;
      std::uint64_t activeRow = currentRow_;
      if (waterfall_) {
        activeRow = 0;
      } else if (!writeIncomplete && !rowDone_) {
        activeRow = currentRow_ == 0 ? ts.gridRows - 1 : currentRow_ - 1;
      }
      header.activeRow = static_cast<std::uint32_t>(activeRow);
      header.setFlag(kFlagRowDone, rowDone_);
      header.setFlag(kFlagExact, block->isExact());
      header.setFlag(kFlagPartial, partial);
      header.bandwidth = kNaN;
      if (!std::isnan(timeConstant)) {
        try {
          header.bandwidth = DemodulatorFilter(static_cast<std::int64_t>(order)).timeConstantToBandwidthNep(timeConstant);
        } catch (const std::exception&) {
          header.bandwidth = kNaN;  // an order the filter table does not know has no bandwidth
        }
      }
      header.center = info.fft ? centre : 0.0;
      header.nenbw = info.fft ? nenbw : kNaN;
      if (node->chunkCount() > 0) node->setLastChunkTimestamp(newestTimestamp_);
      progress_ = partial && header.gridCols > 0
                      ? static_cast<double>(block->sampleCount) / static_cast<double>(header.gridCols)
                      : 0.0;
    }
  }

  lastFilledTimestamp_ = newestTimestamp_;
  if (!partial) ++framesInGrid_;
  bool checkCompletion = false;
  if (ts.gridRowRepetition) {
    if (rowDone_) {
      ++currentRow_;
      if (currentRow_ >= ts.gridRows) {
        currentRow_ = 0;
        checkCompletion = true;
      } else {
        rowDone_ = false;
      }
    }
  } else {
    if (!partial) ++currentRow_;
    if (currentRow_ >= ts.gridRows) {
      currentRow_ = 0;
      checkCompletion = rowDone_;
    }
  }
  if (checkCompletion && completeGrid(frameStart, true)) finishedFlag = true;
}

}  // namespace orvane
