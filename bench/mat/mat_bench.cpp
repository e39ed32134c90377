// The MAT writer against libmatio writing the same demodulator arrays uncompressed, in the same
// process and timed around the save only; saves of a large module node and of many
// asynchronous replies (time and peak memory); and the reader's inflating of 100 MB against
// Python's zlib.decompress of the same data.

#include <benchmark/benchmark.h>
#include <matio.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "../ratio_reporter.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "mat/mat_interface.hpp"
#include "mat/mat_reader.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using orvane::testing::TempDirectory;

constexpr std::size_t kDemodSamples = 10'000'000;
constexpr std::size_t kModuleChunks = 100'000;
constexpr std::size_t kReplies = 1'000'000;
constexpr std::size_t kInflatedBytes = 100'000'000;

double peakResidentMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::vector<CoreDemodSample> demodSamples() {
  std::vector<CoreDemodSample> samples(kDemodSamples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto& s = samples[i];
    s.timestamp = 1'000'000'000 + i * 64;
    s.x = 1e-3 * static_cast<double>(i % 1000);
    s.y = -s.x;
    s.frequency = 1e6;
    s.phase = 0.5;
    s.bits = static_cast<std::uint32_t>(i);
    s.auxin0 = 0.25;
    s.auxin1 = 0.75;
  }
  return samples;
}

void BM_MatDemod(benchmark::State& state) {
  TempDirectory folder("orvane-bench");
  CoreNodeTree tree;
  auto node = std::make_shared<vqData<CoreDemodSample>>(true);
  auto chunk = std::make_shared<vqDataChunk<CoreDemodSample>>();
  chunk->data = demodSamples();
  node->chunks().push_back(chunk);
  tree["/dev1234/demods/0/sample"] = node;
  MATInterface mat(folder.path().string(), "bench", 0, 0);
  for (auto _ : state) mat.save(tree);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDemodSamples));
}
BENCHMARK(BM_MatDemod)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MatioDemod(benchmark::State& state) {
  TempDirectory folder("orvane-bench");
  const auto samples = demodSamples();
  std::vector<std::uint64_t> timestamp;
  std::vector<double> x, y, frequency, phase, auxin0, auxin1;
  std::vector<std::uint32_t> bits;
  for (const auto& s : samples) {
    timestamp.push_back(s.timestamp);
    x.push_back(s.x);
    y.push_back(s.y);
    frequency.push_back(s.frequency);
    phase.push_back(s.phase);
    bits.push_back(s.bits);
    auxin0.push_back(s.auxin0);
    auxin1.push_back(s.auxin1);
  }
  const char* names[] = {"timestamp", "x", "y", "frequency", "phase", "bits", "auxin0", "auxin1"};
  std::size_t number = 0;
  for (auto _ : state) {
    const std::string path = (folder.path() / ("matio_" + std::to_string(number++) + ".mat")).string();
    mat_t* file = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    std::size_t one[2] = {1, 1};
    std::size_t dims[2] = {1, kDemodSamples};
    matvar_t* sample = Mat_VarCreateStruct("sample", 2, one, names, 8);
    const auto field = [&](const char* name, matio_classes c, matio_types t, void* data) {
      Mat_VarSetStructFieldByName(sample, name, 0, Mat_VarCreate(nullptr, c, t, 2, dims, data, MAT_F_DONT_COPY_DATA));
    };
    field("timestamp", MAT_C_UINT64, MAT_T_UINT64, timestamp.data());
    field("x", MAT_C_DOUBLE, MAT_T_DOUBLE, x.data());
    field("y", MAT_C_DOUBLE, MAT_T_DOUBLE, y.data());
    field("frequency", MAT_C_DOUBLE, MAT_T_DOUBLE, frequency.data());
    field("phase", MAT_C_DOUBLE, MAT_T_DOUBLE, phase.data());
    field("bits", MAT_C_UINT32, MAT_T_UINT32, bits.data());
    field("auxin0", MAT_C_DOUBLE, MAT_T_DOUBLE, auxin0.data());
    field("auxin1", MAT_C_DOUBLE, MAT_T_DOUBLE, auxin1.data());
    Mat_VarWrite(file, sample, MAT_COMPRESSION_NONE);
    Mat_VarFree(sample);
    Mat_Close(file);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDemodSamples));
}
BENCHMARK(BM_MatioDemod)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MatModuleNode(benchmark::State& state) {
  TempDirectory folder("orvane-bench");
  CoreNodeTree tree;
  auto node = std::make_shared<vqData<CoreDouble>>(true);
  node->setModuleNode(true);
  for (std::size_t i = 0; i < kModuleChunks; ++i) {
    auto chunk = std::make_shared<vqDataChunk<CoreDouble>>();
    chunk->data.assign(4, CoreDouble(i, 1.0));
    node->chunks().push_back(chunk);
  }
  tree["/module/result"] = node;
  MATInterface mat(folder.path().string(), "module", 0, 0);
  for (auto _ : state) mat.save(tree);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kModuleChunks));
  state.counters["peak_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_MatModuleNode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_MatAsyncReplies(benchmark::State& state) {
  TempDirectory folder("orvane-bench");
  CoreNodeTree tree;
  auto node = std::make_shared<vqData<CoreAsyncReply>>(true);
  auto chunk = std::make_shared<vqDataChunk<CoreAsyncReply>>();
  chunk->data.resize(kReplies);
  node->chunks().push_back(chunk);
  tree["/dev1/replies"] = node;
  MATInterface mat(folder.path().string(), "replies", 0, 0);
  for (auto _ : state) mat.save(tree);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReplies));
  state.counters["peak_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_MatAsyncReplies)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// 100 MB of varied bytes, zlib-compressed, written once for both inflate runs.
struct InflateInput {
  TempDirectory folder{"orvane-bench"};
  std::vector<std::uint8_t> packed;
  fs::path file;
  InflateInput() {
    std::vector<std::uint8_t> plain(kInflatedBytes);
    std::uint32_t v = 1;
    for (auto& b : plain) {
      v = v * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>((v >> 24) & 0x0F);
    }
    uLongf size = compressBound(plain.size());
    packed.resize(size);
    compress(packed.data(), &size, plain.data(), plain.size());
    packed.resize(size);
    file = folder.path() / "packed.z";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  }
};

InflateInput& inflateInput() {
  static InflateInput input;
  return input;
}

void BM_MatInflate(benchmark::State& state) {
  const auto& input = inflateInput();
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    decompressVector(input.packed, out, kInflatedBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInflatedBytes));
}
BENCHMARK(BM_MatInflate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Python times its own zlib.decompress of the same bytes and prints the seconds.
void BM_PythonInflate(benchmark::State& state) {
  const auto& input = inflateInput();
  const std::string command = "/usr/bin/python3 -c \"import sys,time,zlib; d=open(sys.argv[1],'rb').read(); "
                              "t=time.perf_counter(); zlib.decompress(d); print(time.perf_counter()-t)\" '" +
                              input.file.string() + "'";
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) state.SkipWithError("python3 did not run");
    if (pipe != nullptr) ::pclose(pipe);
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInflatedBytes));
}
BENCHMARK(BM_PythonInflate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_MatDemod/iterations:3/real_time", "BM_MatioDemod/iterations:3/real_time")) {
    std::cout << "MAT demodulator samples per second, writer / libmatio: " << *ratio << " (target >= 1.0)\n";
  }
  if (const auto ratio = reporter.ratio("BM_MatInflate/iterations:3/real_time", "BM_PythonInflate/iterations:3/manual_time")) {
    std::cout << "Inflated bytes per second, reader / Python zlib.decompress: " << *ratio << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
