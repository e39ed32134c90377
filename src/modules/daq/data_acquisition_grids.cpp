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
// The part of a grid header's module flags that holds the FFT window type of a spectrum.
constexpr std::uint32_t kWindowTypeMask = 3;

std::size_t positionIn(const std::vector<std::uint64_t>& fieldIndices, std::int64_t index) {
  const auto found = std::find(fieldIndices.begin(), fieldIndices.end(), static_cast<std::uint64_t>(index));
  if (found != fieldIndices.end()) return static_cast<std::size_t>(found - fieldIndices.begin());
  ORVANE_LOG(error) << "Unknown signal index, using first registered signal.";
  return 0;
}

// The signals a caller subscribed on a node, by name: the order their grids are filled in.
std::vector<std::pair<std::string, const SignalSubscription*>> userSignals(const SubscriptionRecord& record) {
  std::vector<std::pair<std::string, const SignalSubscription*>> signals;
  for (const auto& [name, signal] : record.signals) {
    if ((signal.mode & subscriptionUser) != 0) signals.emplace_back(name, &signal);
  }
  std::sort(signals.begin(), signals.end());
  return signals;
}

// The spectrum the worker computed for a frequency-domain signal, or none (logged).
const SpectrumRequest* spectrumOf(const detail::NodeTrigMetaData& block, const DataAcquisitionModuleSigInfo& info) {
  const auto found = block.spectra.find(info.signalName);
  if (found != block.spectra.end()) return &found->second;
  ORVANE_LOG(error) << "No fft result found for frequency domain signal";
  return nullptr;
}

// Begins a chunk for the grid when a new grid starts or the node has none, keeping at most
// `historyBound` chunks; true when it did.
bool openGridChunk(vqData<CoreDouble>& node, bool newGrid, std::size_t historyBound) {
  if (!newGrid && node.chunkCount() != 0) return false;
  if (node.chunkCount() >= historyBound) node.setChunkCount(historyBound - 1);
  node.growBy(1);
  return true;
}

}  // namespace

bool DataAcquisitionModule::writeGridCell(const SignalFiling& filing, std::uint64_t chunkRow, std::int32_t direction,
                                          std::uint64_t column, std::uint64_t statisticsRow, std::uint64_t repetitions,
                                          double value) {
  GridCellBuffer& buffer = filing.buffer;
  const detail::NodeTrigMetaData& block = filing.block;
  const std::uint64_t columns = buffer.cols;
  std::uint64_t f = column;
  if (direction == 1 || (direction == 2 && chunkRow % 2 == 1)) f = columns - column - 1;
  const std::uint64_t o = chunkRow * columns + f;
  const std::uint64_t s = statisticsRow * columns + f;
  if (s >= buffer.statistics.size() || o >= filing.chunk.data.size()) {
    ORVANE_LOG(error) << "Access out of bounds in data acquisition. This should never happen.";
    return false;
  }
  RunningStatistics& cell = buffer.statistics[s];
  bool complete = false;
  if (!std::isnan(value)) {
    buffer.counters[s] = column < block.timestamps.size() ? block.timestamps[column] : 0;
    if (filing.info.pwr) value *= value;
    cell.add(value);
    if (!block.isPreview()) complete = cell.count() >= repetitions;
  }
  CoreDouble& sample = filing.chunk.data[o];
  sample.timestamp = buffer.counters[s];
  if (complete || filing.writeIncomplete) {
    sample.value = filing.info.avg ? cell.mean() : filing.info.std ? cell.standardDeviation() : value;
  }
  if (block.isPreview()) cell.reset();
  return complete;
}

std::uint64_t DataAcquisitionModule::prepareGridRow(const SignalFiling& filing, bool waterfall, std::uint64_t gridRow,
                                                    std::uint64_t repetitions) {
  GridCellBuffer& buffer = filing.buffer;
  std::vector<CoreDouble>& cells = filing.chunk.data;
  const std::uint64_t rows = buffer.rows;
  const std::uint64_t columns = buffer.cols;
  const std::uint64_t first = gridRow * columns;
  if (first >= buffer.statistics.size() || columns == 0) return waterfall ? 0 : gridRow;
  const std::uint64_t held = buffer.statistics[first].count();
  if (held == repetitions) {
    for (std::uint64_t k = 0; k < columns && first + k < buffer.statistics.size(); ++k) {
      buffer.statistics[first + k].reset();
      buffer.counters[first + k] = 0;
    }
    if (!waterfall) {
      for (std::uint64_t k = 0; k < columns && first + k < cells.size(); ++k) cells[first + k] = CoreDouble();
      return gridRow;
    }
  }
  if (!waterfall) return gridRow;
  if (rows <= 1 || filing.block.isPreview() || filing.writeIncomplete) return 0;
  if (buffer.statistics[first].count() + 1 == repetitions && cells.size() >= rows * columns) {
    // The value about to be written completes the row: the shown rows move down by one.
    std::copy_backward(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>((rows - 1) * columns),
                       cells.begin() + static_cast<std::ptrdiff_t>(rows * columns));
    std::fill(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(columns), CoreDouble());
  }
  return 0;
}

DataAcquisitionModule::SpectrumRow DataAcquisitionModule::copySpectrumRow(const SignalFiling& filing,
                                                                          const SpectrumRequest& request,
                                                                          std::uint64_t statisticsRow,
                                                                          std::uint64_t repetitions,
                                                                          DemodFilterResponseCache& filterCache,
                                                                          bool waterfall) {
  SpectrumRow row;
  const double period = static_cast<double>(request.fftLength) * request.timeBase;
  const double df = 1.0 / (static_cast<double>(request.step) * period);
  const std::uint64_t n = request.spectrum.size();
  const std::uint64_t ratio = std::max<std::uint64_t>(request.lengthRatio, 1);
  row.columnDelta = df / static_cast<double>(ratio);
  const bool isComplex = request.isComplex();
  std::uint64_t half = n;
  if (isComplex) {
    half = n / 2;
    row.columnOffset = (1.0 - std::floor(static_cast<double>(n * ratio) / 2.0)) * row.columnDelta;
  }
  const std::int32_t selector = filing.info.complexSelector;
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
  if (statisticsRow >= filing.buffer.rows) return row;
  const std::uint64_t chunkRow = prepareGridRow(filing, waterfall, statisticsRow, repetitions);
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

  std::uint64_t column = isComplex ? ratio - 1 : 0;
  const auto write = [&](double value) {
    row.done = writeGridCell(filing, chunkRow, 0, column, statisticsRow, repetitions, value) || row.done;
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
  return row;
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

// What a filed row tells the header of its grid: the column axis and, for a spectrum, the
// filter and window it was taken with.
struct DataAcquisitionModule::GridAxis {
  double columnDelta = 0.0;
  double columnOffset = 0.0;
  double timeConstant = kNaN;
  std::uint64_t order = 1;
  std::int32_t window = 0;
  double centre = 0.0;
  double nenbw = kNaN;
};

void DataAcquisitionModule::fileFrame(const detail::TriggerMetaData& frame) {
  const TriggerSettings& ts = triggerSettings_;
  const std::int64_t delayTicks = saturatingToInt64(ts.delay / timeBase_);
  const std::uint64_t frameStart = frame.trigger().timestamp + static_cast<std::uint64_t>(delayTicks);
  bool newGrid = startFrameRow(frame);
  bool partial = false;
  const std::size_t history = results_.empty() ? 0 : results_.begin()->second->chunkCount();
  // Every history length keeps at least the grid being filled.
  const std::size_t historyBound = static_cast<std::size_t>(std::max<std::uint64_t>(historyLength, 1));

  for (const auto& [path, block] : frame.nodes()) {
    const auto record = subscriptions.find(path);
    if (record == subscriptions.end()) return;  // unsubscribed meanwhile: the frame is dropped
    for (const auto& [name, signal] : userSignals(record->second)) {
      const std::string resultPath = name.empty() ? path : path + "." + name;
      vqData<CoreDouble>* node = resultNode(resultPath, history, newGrid);
      if (node == nullptr) continue;
      const DataAcquisitionModuleSigInfo& info = getSigInfo(*signal);
      const SpectrumRequest* request = info.fft ? spectrumOf(*block, info) : nullptr;
      const std::uint64_t cols = request != nullptr ? request->binCount : ts.gridCols;
      GridCellBuffer& buffer = gridCellBuffer(gridBuffers_, resultPath, ts.gridRows, cols, newGrid);
      const bool newChunk = openGridChunk(*node, newGrid, historyBound);
      ResultChunk& chunk = *node->chunks().back();
      chunk.resize(buffer.cellCount);
      partial = partial || block->isPreview();
      const bool writeIncomplete =
          !ts.gridRowRepetition || (currentRow_ == 0 && !node->getLastChunkHeader()->isFinished());
      const SignalFiling filing{*block, info, chunk, buffer, writeIncomplete};

      GridAxis axis;
      if (!info.fft) {
        axis = fileTimeRow(filing, record->second.fieldIndices, frame);
      } else if (request != nullptr) {
        axis = fileSpectrumRow(filing, *request);
      }
      chunk.continuousTime.timestamp = frame.trigger().timestamp;
      if (static_cast<std::uint64_t>(ts.gridRows) * cols != buffer.cellCount) {
        ORVANE_LOG(error) << "Illegal size in data acquisition (" << ts.gridRows << " * " << cols
                          << " != " << buffer.cellCount << ").";
      }
      if (newGrid || newChunk) node->setLastChunkHeader(makeGridHeader(frameStart, info, cols, axis.window));
      updateGridHeader(*node, filing, axis, partial);
    }
  }
  endFrameRow(partial, frameStart);
}

bool DataAcquisitionModule::startFrameRow(const detail::TriggerMetaData& frame) {
  const TriggerSettings& ts = triggerSettings_;
  if (awgControl_) currentRow_ = frame.trigger().triggerBits >> kAwgRowShift;
  if (ts.gridRows != 0 && currentRow_ >= ts.gridRows) currentRow_ %= ts.gridRows;
  bool newGrid = false;
  if (currentRow_ == 0 && rowDone_) {
    framesInGrid_ = 0;
    newGrid = !(endless_ && overwrite_);
  }
  rowDone_ = false;
  return newGrid;
}

vqData<CoreDouble>* DataAcquisitionModule::resultNode(const std::string& resultPath, std::size_t history,
                                                      bool& newGrid) {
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
  return dynamic_cast<vqData<CoreDouble>*>(slot.get());
}

DataAcquisitionModule::GridAxis DataAcquisitionModule::fileTimeRow(const SignalFiling& s,
                                                                   const std::vector<std::uint64_t>& fieldIndices,
                                                                   const detail::TriggerMetaData& frame) {
  const TriggerSettings& ts = triggerSettings_;
  const std::size_t position = positionIn(fieldIndices, s.info.signalIndex);
  if (currentRow_ < s.buffer.rows) {
    const std::uint64_t chunkRow = prepareGridRow(s, waterfall_, currentRow_, ts.gridRepetitions);
    const std::vector<double>* values = position < s.block.values.size() ? &s.block.values[position] : nullptr;
    for (std::uint64_t c = 0; c < s.buffer.cols; ++c) {
      const double value = values != nullptr && c < values->size() ? (*values)[c] : kNaN;
      rowDone_ = writeGridCell(s, chunkRow, ts.gridDirection, c, currentRow_, ts.gridRepetitions, value) || rowDone_;
    }
  }
  GridAxis axis;
  axis.columnDelta = static_cast<double>(frame.step()) * timeBase_;
  axis.columnOffset = frame.offset() * static_cast<double>(frame.step()) * timeBase_;
  return axis;
}

DataAcquisitionModule::GridAxis DataAcquisitionModule::fileSpectrumRow(const SignalFiling& s,
                                                                       const SpectrumRequest& request) {
  GridAxis axis;
  if (!std::isnan(request.demodTimeConstant)) {
    axis.timeConstant = request.demodTimeConstant;
    axis.order = request.demodOrder;
    axis.window = request.window;
  }
  axis.centre = request.frequency;
  const SpectrumRow row =
      copySpectrumRow(s, request, currentRow_, triggerSettings_.gridRepetitions, *filterCache_, waterfall_);
  rowDone_ = row.done || rowDone_;
  axis.columnDelta = row.columnDelta;
  axis.columnOffset = row.columnOffset;
  axis.nenbw = request.enbw;
  if (fftAbsolute_) axis.columnOffset += axis.centre;
  return axis;
}

std::shared_ptr<ChunkHeader> DataAcquisitionModule::makeGridHeader(std::uint64_t frameStart,
                                                                   const DataAcquisitionModuleSigInfo& info,
                                                                   std::uint64_t cols, std::int32_t window) {
  const TriggerSettings& ts = triggerSettings_;
  auto header = std::make_shared<ChunkHeader>(frameStart, chunkNameGenerator->nextName(frameStart));
  header->triggerNumber = gridCount_;
  header->setFlag(ChunkHeader::kFinished, false);
  header->setFlag(kFlagSpectrum, info.fft);
  header->setFlag(kFlagSpectrumEnabled, spectrumEnable_);
  header->setFlag(kFlagOverlapped, overlapped_);
  header->setFlag(kFlagRowRepetition, ts.gridRowRepetition);
  header->setModuleFlag(kWindowTypeMask, static_cast<std::uint32_t>(info.fft ? window : 0));
  header->gridRows = ts.gridRows;
  header->gridCols = static_cast<std::uint32_t>(cols);
  header->gridMode = static_cast<std::uint32_t>(ts.gridMode);
  header->gridOperation = static_cast<std::uint32_t>(ts.gridOperation);
  header->gridDirection = static_cast<std::uint32_t>(ts.gridDirection);
  header->gridRepetitions = ts.gridRepetitions;
  header->gridRowDelta = 1.0;
  header->gridRowOffset = 0.0;
  return header;
}

void DataAcquisitionModule::updateGridHeader(vqData<CoreDouble>& node, const SignalFiling& s, const GridAxis& axis,
                                             bool partial) {
  ChunkHeader& header = *node.getLastChunkHeader();
  header.gridColDelta = axis.columnDelta;
  header.gridColOffset = axis.columnOffset;
  header.changedTimestamp = newestTimestamp_;
  std::uint64_t activeRow = currentRow_;
  if (waterfall_) {
    activeRow = 0;
  } else if (!s.writeIncomplete && !rowDone_) {
    activeRow = currentRow_ == 0 ? triggerSettings_.gridRows - 1 : currentRow_ - 1;
  }
  header.activeRow = static_cast<std::uint32_t>(activeRow);
  header.setFlag(kFlagRowDone, rowDone_);
  header.setFlag(kFlagExact, s.block.isExact());
  header.setFlag(kFlagPartial, partial);
  header.bandwidth = kNaN;
  if (!std::isnan(axis.timeConstant)) {
    try {
      header.bandwidth =
          DemodulatorFilter(static_cast<std::int64_t>(axis.order)).timeConstantToBandwidthNep(axis.timeConstant);
    } catch (const std::exception&) {
      header.bandwidth = kNaN;  // an order the filter table does not know has no bandwidth
    }
  }
  header.center = s.info.fft ? axis.centre : 0.0;
  header.nenbw = s.info.fft ? axis.nenbw : kNaN;
  if (node.chunkCount() > 0) node.setLastChunkTimestamp(newestTimestamp_);
  progress_ = partial && header.gridCols > 0
                  ? static_cast<double>(s.block.sampleCount) / static_cast<double>(header.gridCols)
                  : 0.0;
}

// The row after the frame: the next one once this one is done (or, without row repetition,
// after every whole frame), and the end of the grid after its last row.
void DataAcquisitionModule::endFrameRow(bool partial, std::uint64_t frameStart) {
  const TriggerSettings& ts = triggerSettings_;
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
