// The HDF5 writer against h5py writing the same arrays with the same types and chunking
// (started here, timed by itself around the write only), both from the same records (the
// measure that counts) and from columns prepared off the clock; chunk groups of many nodes;
// many small appends against one large one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "../ratio_reporter.hpp"
#include "bench_samples.hpp"
#include "device/device_type.hpp"
#include "hdf5/column_map.hpp"
#include "hdf5/hdf5_file_creator.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "nodes/vq_data.hpp"

namespace {

using namespace orvane;
using bench::demodNode;
using bench::ScratchFolder;

constexpr std::int64_t kDemodSamples = 10'000'000;

// args: 0 extendible (a device node), 1 module node.
void BM_WriterDemod(benchmark::State& state) {
  const bool module = state.range(0) == 1;
  ScratchFolder folder;
  CoreNodeTree tree;
  tree["/dev8/demods/0/sample"] = demodNode(kDemodSamples, module);
  for (auto _ : state) {
    HDF5Interface writer(folder.path().string(), "bench", 0, "", std::make_unique<DeviceType>(), 0, false, 0);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(writer.write(tree));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    folder.clear();
  }
  state.SetItemsProcessed(state.iterations() * kDemodSamples);
}
BENCHMARK(BM_WriterDemod)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Runs the h5py baseline on `source` ("columns": the nine arrays made before the clock
// starts; "records": a structured array of the writer's records, the columns taken out of it
// on the clock, the same work as the writer's).
void runH5py(benchmark::State& state, const char* source) {
  const char* form = state.range(0) == 1 ? "module" : "extendible";
  ScratchFolder folder;
  const std::string command = "/usr/bin/python3 " + std::string(ORVANE_H5PY_BASELINE) + " " +
                              (folder.path() / "baseline.h5").string() + " " + std::to_string(kDemodSamples) + " " +
                              form + " " + source;
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) {
      if (pipe) ::pclose(pipe);
      state.SkipWithError("the h5py baseline did not run");
      return;
    }
    ::pclose(pipe);
    state.SetIterationTime(seconds);
    folder.clear();
  }
  state.SetItemsProcessed(state.iterations() * kDemodSamples);
}

void BM_H5pyDemod(benchmark::State& state) { runH5py(state, "columns"); }
BENCHMARK(BM_H5pyDemod)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_H5pyDemodFromRecords(benchmark::State& state) { runH5py(state, "records"); }
BENCHMARK(BM_H5pyDemodFromRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// 1000 chunk groups of 20 module nodes with 1000 samples each, one write: the file is
// reopened per chunk group and every node looks its chunk up linearly.
void BM_ManyChunkGroups(benchmark::State& state) {
  constexpr int kGroups = 1000, kNodes = 20, kSamples = 1000;
  ScratchFolder folder;
  CoreNodeTree tree;
  for (int n = 0; n < kNodes; ++n) {
    auto node = std::make_shared<vqData<CoreDouble>>(true);
    node->setModuleNode(true);
    for (int g = 0; g < kGroups; ++g) {
      auto chunk = std::make_shared<vqDataChunk<CoreDouble>>();
      chunk->header->createdTimestamp = static_cast<std::uint64_t>(g + 1);
      chunk->data.assign(kSamples, CoreDouble{static_cast<std::uint64_t>(g), 1.0});
      node->chunks().push_back(chunk);
    }
    tree["/dev/n" + std::to_string(n)] = node;
  }
  for (auto _ : state) {
    HDF5Interface writer(folder.path().string(), "bench", 0, "", std::make_unique<DeviceType>(), 0, false, 0);
    benchmark::DoNotOptimize(writer.write(tree));
    state.PauseTiming();
    folder.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kGroups * kNodes * kSamples);
}
BENCHMARK(BM_ManyChunkGroups)->Unit(benchmark::kMillisecond)->Iterations(1);

// args: values per append; 10^6 values in all, into one extendible column of an open file.
void BM_Appends(benchmark::State& state) {
  constexpr std::int64_t kTotal = 1'000'000;
  const auto perAppend = static_cast<std::size_t>(state.range(0));
  ScratchFolder folder;
  for (auto _ : state) {
    HDF5FileCreator creator(folder.path().string(), "bench", 0, "bench", 0, false, "", nullptr);
    std::filesystem::create_directories(creator.saveDirectory());
    creator.appendMode = true;
    creator.openFile();
    const ColumnMap<double> columns{{"value", std::vector<double>(perAppend, 1.0)}};
    for (std::int64_t done = 0; done < kTotal; done += static_cast<std::int64_t>(perAppend))
      writeColumnMap<double>(creator, "/000/dev/n", columns, 1);
    creator.closeFile();
    state.PauseTiming();
    folder.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_Appends)->Arg(1)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* form : {"0", "1"}) {
    const std::string suffix = std::string("/") + form + "/iterations:3/manual_time";
    const char* node = form[0] == '1' ? "module node" : "device node";
    if (const auto ratio = reporter.ratio("BM_WriterDemod" + suffix, "BM_H5pyDemodFromRecords" + suffix))
      std::cout << "Demodulator samples per second, " << node << ", writer / h5py from the same records: " << *ratio
                << " (target >= 1.0)\n";
    if (const auto ratio = reporter.ratio("BM_WriterDemod" + suffix, "BM_H5pyDemod" + suffix))
      std::cout << "Demodulator samples per second, " << node << ", writer / h5py from prepared columns: " << *ratio
                << " (reported)\n";
  }
  if (const auto ratio = reporter.ratio("BM_Appends/1/iterations:1", "BM_Appends/1000000/iterations:1"))
    std::cout << "Values per second, 10^6 appends of one / one append of 10^6: " << *ratio << "\n";
  benchmark::Shutdown();
  return 0;
}
