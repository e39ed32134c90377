// Trigger frames of the data acquisition module against plain baselines in the same run:
// DataResampler's exact copy, nearest neighbour and averaging at 512 and 8192 columns against
// one linear pass over the same samples; the cells per second of filing rows with repetitions
// and mean or standard deviation; and whole frames from trigger to grid at 512 columns.

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <vector>

#include "../ratio_reporter.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/daq/data_resampler.hpp"
#include "modules/daq/fft_calc.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "nodes/vq_data.hpp"

namespace {

using namespace orvane;

// Resampling cases: samples per column and their spacing relative to the step.
enum Method { exact = 0, nearest = 1, averaging = 2 };
constexpr std::int64_t kStep = 100;

// A demodulator node with `columns` x `perColumn` samples from tick 0, spaced to suit `method`:
// on the raster, off it by 7 %, or ten per column.
std::shared_ptr<vqData<CoreDemodSample>> recording(Method method, std::uint64_t columns) {
  const std::uint64_t perColumn = method == averaging ? 10 : 1;
  const std::uint64_t spacing = method == exact ? kStep : method == nearest ? kStep * 107 / 100 : kStep / 10;
  auto node = std::make_shared<vqData<CoreDemodSample>>(true);
  node->growBy(1);
  auto& chunk = *node->chunks().back();
  for (std::uint64_t k = 0; k < columns * perColumn + 20; ++k) {
    CoreDemodSample s;
    s.timestamp = k * spacing;
    s.x = static_cast<double>(k % 17);
    s.y = -s.x;
    chunk.data.push_back(s);
  }
  chunk.continuousTime.minDelta = spacing;
  chunk.continuousTime.lastTimestamp = chunk.data.back().timestamp;
  return node;
}

void BM_Resample(benchmark::State& state) {
  const auto method = static_cast<Method>(state.range(0));
  const auto columns = static_cast<std::uint64_t>(state.range(1));
  const auto node = recording(method, columns);
  const std::vector<std::uint64_t> selectors = {0, 1};
  const std::int32_t mode = method == nearest ? 1 : method == averaging ? 2 : 4;
  std::size_t samples = 0;
  for (auto _ : state) {
    detail::NodeTrigMetaData block(selectors.size(), columns);
    double frequency = 0.0;
    DataResampler resampler(block, selectors, kStep, kStep, columns, mode, &frequency, false);
    node->accept(resampler);
    benchmark::DoNotOptimize(block.values[0].data());
  }
  for (const auto& chunk : node->chunks()) samples += chunk->data.size();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
}

// One linear pass over the same samples: each sample's x and y added into its column.
void BM_LinearPass(benchmark::State& state) {
  const auto method = static_cast<Method>(state.range(0));
  const auto columns = static_cast<std::uint64_t>(state.range(1));
  const auto node = recording(method, columns);
  const auto& data = node->chunks().back()->data;
  for (auto _ : state) {
    detail::NodeTrigMetaData block(2, columns);
    for (const CoreDemodSample& s : data) {
      const std::uint64_t column = s.timestamp / kStep;
      if (column >= columns) break;
      block.values[0][column] = s.x;
      block.values[1][column] = s.y;
      block.timestamps[column] = s.timestamp;
    }
    benchmark::DoNotOptimize(block.values[0].data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Filing rows of 512 columns into a grid of 16 rows with 4 repetitions: cells per second.
void BM_FileCells(benchmark::State& state) {
  constexpr std::uint64_t kRows = 16;
  constexpr std::uint64_t kColumns = 512;
  constexpr std::uint64_t kRepetitions = 4;
  DataAcquisitionModuleSigInfo info;
  info.avg = state.range(0) == 0;
  info.std = state.range(0) == 1;
  GridCellBuffer buffer(kRows, kColumns);
  DataAcquisitionModule::ResultChunk chunk;
  chunk.resize(kRows * kColumns);
  detail::NodeTrigMetaData block(1, kColumns);
  for (std::uint64_t c = 0; c < kColumns; ++c) {
    block.values[0][c] = static_cast<double>(c % 13);
    block.timestamps[c] = c;
  }
  const DataAcquisitionModule::SignalFiling filing{block, info, chunk, buffer, false};
  std::uint64_t row = 0;
  std::uint64_t repetition = 0;
  for (auto _ : state) {
    const std::uint64_t chunkRow = DataAcquisitionModule::prepareGridRow(filing, false, row, kRepetitions);
    bool done = false;
    for (std::uint64_t c = 0; c < kColumns; ++c) {
      done = DataAcquisitionModule::writeGridCell(filing, chunkRow, 0, c, row, kRepetitions, block.values[0][c]) ||
             done;
    }
    if (++repetition == kRepetitions) {
      repetition = 0;
      row = (row + 1) % kRows;
    }
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kColumns));
  state.SetLabel(info.avg ? "avg" : "std");
}

// Trigger to grid at 512 columns: resample two paths, pass the frame through both queues and
// the spectrum worker's computation (one spectrum), and file the row.
void BM_TriggerToGrid(benchmark::State& state) {
  constexpr std::uint64_t kColumns = 512;
  const auto node = recording(exact, kColumns);
  const std::vector<std::uint64_t> selectors = {0, 1};
  threading::ExceptionCarrier carrier{8};
  detail::MetaDataQueues queues{std::make_shared<detail::MetaDataProcessingQueue>(),
                                std::make_shared<detail::MetaDataReadyQueue>()};
  auto calc = detail::FFTCalc::make(carrier, queues);
  DataAcquisitionModuleSigInfo info;
  info.fft = true;
  info.complexSelector = 3;
  GridCellBuffer timeBuffer(1, kColumns);
  GridCellBuffer spectrumBuffer(1, kColumns - 1);
  DataAcquisitionModule::ResultChunk timeChunk;
  DataAcquisitionModule::ResultChunk spectrumChunk;
  timeChunk.resize(kColumns);
  spectrumChunk.resize(kColumns - 1);
  DemodFilterResponseCache filters;
  DataAcquisitionModuleSigInfo plain;
  for (auto _ : state) {
    auto frame = std::make_shared<detail::TriggerMetaData>(TriggerEvent{kStep, 0}, kStep, 0.0);
    for (const char* path : {"/dev1/demods/0/sample", "/dev1/demods/1/sample"}) {
      detail::NodeTrigMetaData& block = frame->nodeBlock(path, selectors.size(), kColumns);
      double frequency = 0.0;
      DataResampler resampler(block, selectors, kStep, kStep, kColumns, 4, &frequency, false);
      node->accept(resampler);
    }
    frame->nodeBlock("/dev1/demods/0/sample", 2, kColumns)
        .addSpectrumRequest("xiy", 1e-8, kStep, 0, 1, 1, 1, std::nan(""), 0, 0.0);
    queues.first->push(std::move(frame), 256);
    detail::TriggerMetaDataPtr taken;
    queues.first->popWithin(taken, 0);
    calc->computeSpectra(*taken);
    queues.second->push(std::move(taken));
    const auto filed = queues.second->tryPop();
    const auto& time = *filed->nodes().at("/dev1/demods/1/sample");
    const DataAcquisitionModule::SignalFiling timeFiling{time, plain, timeChunk, timeBuffer, true};
    for (std::uint64_t c = 0; c < kColumns; ++c) {
      DataAcquisitionModule::writeGridCell(timeFiling, 0, 0, c, 0, 1, time.values[0][c]);
    }
    const auto& spectral = *filed->nodes().at("/dev1/demods/0/sample");
    const DataAcquisitionModule::SignalFiling spectrumFiling{spectral, info, spectrumChunk, spectrumBuffer, true};
    DataAcquisitionModule::copySpectrumRow(spectrumFiling, spectral.spectra.at("xiy"), 0, 1, filters, false);
    benchmark::DoNotOptimize(spectrumChunk.data.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_Resample)->ArgsProduct({{exact, nearest, averaging}, {512, 8192}});
BENCHMARK(BM_LinearPass)->ArgsProduct({{exact, nearest, averaging}, {512, 8192}});
BENCHMARK(BM_FileCells)->Arg(0)->Arg(1);
BENCHMARK(BM_TriggerToGrid);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* names[] = {"exact", "nearest", "averaging"};
  for (int method = 0; method < 3; ++method) {
    for (const int columns : {512, 8192}) {
      const std::string args = "/" + std::to_string(method) + "/" + std::to_string(columns);
      if (const auto ratio = reporter.ratio("BM_Resample" + args, "BM_LinearPass" + args)) {
        std::cout << names[method] << " resampling at " << columns << " columns / one linear pass: " << *ratio
                  << " (goal >= 0.3)\n";
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
