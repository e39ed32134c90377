// The CSV and ZView writers against a plain fmt loop writing the same numbers to a file, and the
// SXM writer against one buffered write of as many bytes, in the same process; and the
// structure document's bookkeeping over many nodes and writes.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "../ratio_reporter.hpp"
#include "files/csv_interface.hpp"
#include "files/sxm_interface.hpp"
#include "files/zview_interface.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "nodes/vq_data.hpp"

namespace {

using namespace orvane;

constexpr std::int64_t kDemodSamples = 10'000'000;
constexpr std::int64_t kZViewPoints = 1'000'000;
constexpr std::uint32_t kSxmGridSide = 1000;

// A folder below the temporary directory, removed with its contents, that holds the user's
// configuration folder too.
class ScratchFolder : public orvane::testing::TempDirectory {
 public:
  ScratchFolder() : TempDirectory("orvane-bench") {
    std::filesystem::create_directories(path() / "config");
    ::setenv("XDG_CONFIG_HOME", (path() / "config").c_str(), 1);
  }
  // Removes the outputs of one run, keeping the configuration.
  void clearOutputs() const {
    for (const auto& entry : std::filesystem::directory_iterator(path())) {
      if (entry.path().filename() != "config") std::filesystem::remove_all(entry.path());
    }
  }
};

template <class T>
std::shared_ptr<vqData<T>> oneChunkNode(const std::string& path, std::int64_t count, T (*make)(std::int64_t)) {
  auto node = std::make_shared<vqData<T>>(true);
  node->setName(path);
  auto chunk = std::make_shared<vqDataChunk<T>>();
  chunk->data.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) chunk->data.push_back(make(i));
  node->chunks().push_back(chunk);
  return node;
}

CoreDemodSample demodSample(std::int64_t i) {
  CoreDemodSample s;
  s.timestamp = 1'000'000'000 + static_cast<std::uint64_t>(i) * 64;
  s.x = 1e-3 * std::sin(static_cast<double>(i));
  s.y = 1e-3 * std::cos(static_cast<double>(i));
  s.frequency = 1.234567890123e6 + static_cast<double>(i % 100);
  s.phase = 0.001 * static_cast<double>(i % 6283);
  s.bits = static_cast<std::uint32_t>(i & 0xFF);
  s.trigger = 0;
  s.auxin0 = 0.25;
  s.auxin1 = -0.5;
  return s;
}

CoreImpedanceSample impedanceSample(std::int64_t i) {
  CoreImpedanceSample s;
  s.timestamp = static_cast<std::uint64_t>(i) * 1000;
  s.realz = 100.0 + static_cast<double>(i % 17);
  s.imagz = -50.0 + static_cast<double>(i % 13);
  s.frequency = 1000.0 + static_cast<double>(i);
  s.drive = 0.1;
  s.bias = 0.0;
  return s;
}

const CoreNodeTree& demodTree() {
  static const CoreNodeTree tree = [] {
    CoreNodeTree t;
    t["/dev/demods/0/sample"] = oneChunkNode<CoreDemodSample>("/dev/demods/0/sample", kDemodSamples, demodSample);
    return t;
  }();
  return tree;
}

const CoreNodeTree& impedanceTree() {
  static const CoreNodeTree tree = [] {
    CoreNodeTree t;
    t["/dev/imps/0/sample"] = oneChunkNode<CoreImpedanceSample>("/dev/imps/0/sample", kZViewPoints, impedanceSample);
    return t;
  }();
  return tree;
}

void BM_CsvDemod(benchmark::State& state) {
  ScratchFolder folder;
  const CoreNodeTree& tree = demodTree();
  for (auto _ : state) {
    CSVInterface csv(folder.path().string(), "run", 0, 0, "; ", false);
    csv.write(tree, "C");
    csv.close();
    state.PauseTiming();
    folder.clearOutputs();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDemodSamples);
}
BENCHMARK(BM_CsvDemod)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_FmtDemod(benchmark::State& state) {
  ScratchFolder folder;
  const auto& samples =
      std::static_pointer_cast<vqData<CoreDemodSample>>(demodTree().begin()->second)->chunks().front()->data;
  for (auto _ : state) {
    std::FILE* out = std::fopen((folder.path() / "plain.csv").c_str(), "w");
    fmt::print(out, "chunk; timestamp; x; y; freq; phase; dio; trigger; auxin0; auxin1\n");
    for (const CoreDemodSample& s : samples) {
      fmt::print(out, "{}; {}; {:.6g}; {:.6g}; {:.14g}; {:.6g}; {}; {}; {:.6g}; {:.6g}\n", 0, s.timestamp, s.x, s.y,
                 s.frequency, s.phase, s.bits, s.trigger, s.auxin0, s.auxin1);
    }
    std::fclose(out);
    state.PauseTiming();
    folder.clearOutputs();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDemodSamples);
}
BENCHMARK(BM_FmtDemod)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ZViewPoints(benchmark::State& state) {
  ScratchFolder folder;
  const CoreNodeTree& tree = impedanceTree();
  for (auto _ : state) {
    ZViewInterface zview(folder.path().string(), "imp", 0, true);
    zview.write(tree);
    state.PauseTiming();
    folder.clearOutputs();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kZViewPoints);
}
BENCHMARK(BM_ZViewPoints)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PrintfZViewPoints(benchmark::State& state) {
  ScratchFolder folder;
  const auto& samples =
      std::static_pointer_cast<vqData<CoreImpedanceSample>>(impedanceTree().begin()->second)->chunks().front()->data;
  for (auto _ : state) {
    std::FILE* out = std::fopen((folder.path() / "plain.txt").c_str(), "w");
    for (const CoreImpedanceSample& s : samples) {
      std::fprintf(out, "%e\t%e\t%e\t%e\t%e\t%e\t0.0000E+00\t0\t0\r\n", s.frequency, s.drive, s.bias,
                   static_cast<double>(s.timestamp) * 1e-6, s.realz, s.imagz);
    }
    std::fclose(out);
    state.PauseTiming();
    folder.clearOutputs();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kZViewPoints);
}
BENCHMARK(BM_PrintfZViewPoints)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const CoreNodeTree& sxmTree() {
  static const CoreNodeTree tree = [] {
    CoreNodeTree t;
    constexpr std::int64_t points = std::int64_t{kSxmGridSide} * kSxmGridSide;
    auto node = oneChunkNode<CoreDemodSample>("/dev/demods/0/sample", points, demodSample);
    node->chunks().front()->header->gridCols = kSxmGridSide;
    node->chunks().front()->header->gridRows = kSxmGridSide;
    t["/dev/demods/0/sample"] = node;
    return t;
  }();
  return tree;
}

// Bytes of the images of one SXM file of the grid: eight channels, two images each.
constexpr std::int64_t kSxmImageBytes = std::int64_t{kSxmGridSide} * kSxmGridSide * 8 * 2 * 4;

// A 1000 x 1000 demodulator grid as one SXM file: header, eight channels of forward and
// backward images.
void BM_SxmDemodGrid(benchmark::State& state) {
  ScratchFolder folder;
  const CoreNodeTree& tree = sxmTree();
  for (auto _ : state) {
    SxmInterface sxm(folder.path().string(), "grid", 0, 0);
    sxm.write(tree);
    state.PauseTiming();
    folder.clearOutputs();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSxmImageBytes);
}
BENCHMARK(BM_SxmDemodGrid)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same number of bytes, ready in memory, written with one buffered write and a sync, as
// the writer syncs each file before giving it its name.
void BM_PlainBufferedWrite(benchmark::State& state) {
  ScratchFolder folder;
  const std::vector<char> bytes(static_cast<std::size_t>(kSxmImageBytes), '\x3f');
  for (auto _ : state) {
    std::FILE* out = std::fopen((folder.path() / "plain.sxm").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
    ::fsync(::fileno(out));
    std::fclose(out);
    state.PauseTiming();
    folder.clearOutputs();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSxmImageBytes);
}
BENCHMARK(BM_PlainBufferedWrite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The structure document of 1000 nodes written 100 times each between two closes: every write
// replaces a node's entry and moves it to the end, without searching the other entries.
void BM_StructureBookkeeping(benchmark::State& state) {
  constexpr int kNodes = 1000;
  constexpr int kWrites = 100;
  ScratchFolder folder;
  CSVInterface csv(folder.path().string(), "run", 0, 0, "; ", false);
  std::vector<std::shared_ptr<CSVFile>> files;
  for (int i = 0; i < kNodes; ++i) {
    files.push_back(std::make_shared<CSVFile>("/dev/node" + std::to_string(i), folder.path().string(), "run", csv));
  }
  static constexpr CsvColumn kColumns[] = {{"col1", "chunk", "uint64", "-"}};
  static constexpr CsvNodeDescription kDescription{"vqData CoreDouble", kColumns};
  for (auto _ : state) {
    for (int write = 0; write < kWrites; ++write) {
      for (const auto& file : files) {
        file->addChunkSize(1);
        csv.structure.describe(file->numberedDirectory, file->fileName, kDescription, file);
      }
    }
    benchmark::DoNotOptimize(csv.structure.toXml());
    state.PauseTiming();
    csv.structure.clearNodes();
    for (const auto& file : files) file->clearFileState();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNodes * kWrites);
}
BENCHMARK(BM_StructureBookkeeping)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_CsvDemod/iterations:2/real_time", "BM_FmtDemod/iterations:2/real_time")) {
    std::cout << "CSV demodulator samples per second, writer / plain fmt loop: " << *ratio << " (target >= 0.5)\n";
  }
  if (const auto ratio =
          reporter.ratio("BM_ZViewPoints/iterations:3/real_time", "BM_PrintfZViewPoints/iterations:3/real_time")) {
    std::cout << "ZView points per second, writer / plain printf loop: " << *ratio << " (target >= 0.5)\n";
  }
  if (const auto ratio = reporter.ratio("BM_SxmDemodGrid/iterations:5/real_time",
                                       "BM_PlainBufferedWrite/iterations:5/real_time")) {
    std::cout << "SXM image bytes per second, writer / one buffered write: " << *ratio << " (target >= 0.5)\n";
  }
  benchmark::Shutdown();
  return 0;
}
