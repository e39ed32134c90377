// The HDF5 writer against h5py writing the same arrays with the same types and chunking
// (started here, timed by itself around the write only), both from the same records (the
// measure that counts) and from columns prepared off the clock; chunk groups of many nodes;
// many small appends against one large one.
//
// The writer replaces its file atomically and syncs it (the file's fsync, the rename, the
// folder's fsync), which on a disk is a large part of a big write. So the figure that counts
// has h5py replace its file the same way, and each side reports wall and CPU time
// ("cpu_seconds" per write); h5py's side also times the sync alone ("sync_seconds",
// "sync_cpu_seconds"), the cost the earlier figures, where h5py did not sync, left out.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "bench_samples.hpp"
#include "device/device_type.hpp"
#include "hdf5/column_map.hpp"
#include "hdf5/hdf5_file_creator.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "nodes/vq_data.hpp"

namespace {

using orvane::bench::processCpuSeconds;

using namespace orvane;
using bench::demodNode;
using bench::ScratchFolder;

constexpr std::int64_t kDemodSamples = 10'000'000;

benchmark::Counter perWrite(double seconds) { return {seconds, benchmark::Counter::kAvgIterations}; }

// args: 0 extendible (a device node), 1 module node.
void BM_WriterDemod(benchmark::State& state) {
  const bool module = state.range(0) == 1;
  ScratchFolder folder;
  CoreNodeTree tree;
  tree["/dev8/demods/0/sample"] = demodNode(kDemodSamples, module);
  double cpu = 0;
  for (auto _ : state) {
    HDF5Interface writer(folder.path().string(), "bench", 0, "", std::make_unique<DeviceType>(), 0, false, 0);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    benchmark::DoNotOptimize(writer.write(tree));
    cpu += processCpuSeconds() - cpuStart;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    folder.clear();
  }
  state.SetItemsProcessed(state.iterations() * kDemodSamples);
  state.counters["cpu_seconds"] = perWrite(cpu);
}
BENCHMARK(BM_WriterDemod)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Runs the h5py baseline on `source` ("columns": the nine arrays made before the clock
// starts; "records": a structured array of the writer's records, the columns taken out of it
// on the clock, the same work as the writer's), replacing its file as the writer does when
// `sync` is set.
void runH5py(benchmark::State& state, const char* source, bool sync = false) {
  const char* form = state.range(0) == 1 ? "module" : "extendible";
  ScratchFolder folder;
  const std::string command = "/usr/bin/python3 " + std::string(ORVANE_H5PY_BASELINE) + " " +
                              (folder.path() / "baseline.h5").string() + " " + std::to_string(kDemodSamples) + " " +
                              form + " " + source + (sync ? " sync" : "");
  double cpu = 0;
  double syncWall = 0;
  double syncCpu = 0;
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    double times[4] = {};  // wall, CPU, and of the sync alone wall, CPU
    if (pipe == nullptr || std::fscanf(pipe, "%lf %lf %lf %lf", &times[0], &times[1], &times[2], &times[3]) != 4) {
      if (pipe) ::pclose(pipe);
      state.SkipWithError("the h5py baseline did not run");
      return;
    }
    ::pclose(pipe);
    state.SetIterationTime(times[0]);
    cpu += times[1];
    syncWall += times[2];
    syncCpu += times[3];
    folder.clear();
  }
  state.SetItemsProcessed(state.iterations() * kDemodSamples);
  state.counters["cpu_seconds"] = perWrite(cpu);
  if (sync) {
    state.counters["sync_seconds"] = perWrite(syncWall);
    state.counters["sync_cpu_seconds"] = perWrite(syncCpu);
  }
}

void BM_H5pyDemod(benchmark::State& state) { runH5py(state, "columns"); }
BENCHMARK(BM_H5pyDemod)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_H5pyDemodFromRecords(benchmark::State& state) { runH5py(state, "records"); }
BENCHMARK(BM_H5pyDemodFromRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_H5pyDemodFromRecordsSynced(benchmark::State& state) { runH5py(state, "records", true); }
BENCHMARK(BM_H5pyDemodFromRecordsSynced)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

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
  orvane::bench::RatioReporter reporter("items_per_second", {"cpu_seconds", "sync_seconds", "sync_cpu_seconds"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* form : {"0", "1"}) {
    const std::string suffix = std::string("/") + form + "/iterations:3/manual_time";
    const char* node = form[0] == '1' ? "module node" : "device node";
    const std::string writer = "BM_WriterDemod" + suffix;
    const std::string synced = "BM_H5pyDemodFromRecordsSynced" + suffix;
    // CPU seconds per write, so h5py's over the writer's is the writer's rate over h5py's.
    if (const auto wall = reporter.ratio(writer, synced)) {
      if (const auto cpu = reporter.ratio(synced, writer, "cpu_seconds"))
        std::cout << "Demodulator samples per second, " << node
                  << ", writer / h5py from the same records, both synced: wall " << *wall << ", CPU " << *cpu
                  << " (target >= 1.0)\n";
    }
    const auto syncWall = reporter.value(synced, "sync_seconds");
    const auto syncCpu = reporter.value(synced, "sync_cpu_seconds");
    const auto total = reporter.seconds(synced);
    if (syncWall && syncCpu && total)
      std::cout << "The sync of h5py's replace (file sync, rename, folder sync), " << node << ": " << *syncWall * 1e3
                << " ms wall, " << *syncCpu * 1e3 << " ms CPU, of a write taking " << total->wall * 1e3
                << " ms wall\n";
    // The earlier figures: the writer synced, h5py not.
    if (const auto ratio = reporter.ratio(writer, "BM_H5pyDemodFromRecords" + suffix))
      std::cout << "Demodulator samples per second, " << node << ", writer / h5py from the same records: " << *ratio
                << " (the writer synced, h5py not)\n";
    if (const auto ratio = reporter.ratio(writer, "BM_H5pyDemod" + suffix))
      std::cout << "Demodulator samples per second, " << node << ", writer / h5py from prepared columns: " << *ratio
                << " (reported; the writer synced, h5py not)\n";
  }
  if (const auto ratio = reporter.ratio("BM_Appends/1/iterations:1", "BM_Appends/1000000/iterations:1"))
    std::cout << "Values per second, 10^6 appends of one / one append of 10^6: " << *ratio << "\n";
  benchmark::Shutdown();
  return 0;
}
