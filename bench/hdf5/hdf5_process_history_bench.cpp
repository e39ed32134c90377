// A large HDF5 write as a process writes it after a small save, against the same write in a
// fresh process: what a save costs must not depend on what the process saved before. Each
// iteration starts this program again twice as a child, which makes 10^7 demodulator samples,
// the second time writes 10^4 of them first, and then times the write of all 10^7 (CPU time of
// the process, and wall time). Measured for a device node (appended in blocks to extendible
// datasets) and a module node (whole datasets written block by block). After the runs the CPU
// per sample after a small save is printed over the fresh process's (goal: at most 1.2).

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "bench_samples.hpp"
#include "device/device_type.hpp"
#include "hdf5/hdf5_interface.hpp"
#include "nodes/vq_data.hpp"

namespace {

using orvane::bench::processCpuSeconds;

using namespace orvane;
using bench::demodNode;
using bench::ScratchFolder;

constexpr std::int64_t kLargeWrite = 10'000'000;
constexpr std::int64_t kSmallWrite = 10'000;
// The option that makes this program the child of one run: the child's arguments follow it.
constexpr const char* kChildOption = "--write-child";

// One save of `node` into `folder` as its own numbered save.
void save(const std::filesystem::path& folder, const char* name, std::shared_ptr<vqData<CoreDemodSample>> node) {
  CoreNodeTree tree;
  tree["/dev8/demods/0/sample"] = std::move(node);
  HDF5Interface writer(folder.string(), name, 0, "", std::make_unique<DeviceType>(), 0, false, 0);
  writer.write(tree);
}

// The child: `folder`, "module" or "device", "fresh" or "after-small". Prints the CPU and wall
// seconds of the large write.
int runChild(const std::filesystem::path& folder, bool moduleNode, bool afterSmall) {
  auto large = demodNode(kLargeWrite, moduleNode);
  if (afterSmall) save(folder, "small", demodNode(kSmallWrite, moduleNode));
  const double cpuBefore = processCpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  save(folder, "large", std::move(large));
  const double cpu = processCpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  std::printf("%.9f %.9f\n", cpu, wall);
  return 0;
}

// What one child reports of its large write.
struct ChildWrite {
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

// Runs a child that writes as `moduleNode` and `afterSmall` say; empty when it failed.
std::optional<ChildWrite> runWritingChild(bool moduleNode, bool afterSmall) {
  ScratchFolder folder;
  const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " " + kChildOption + " " +
                              folder.path().string() + " " + (moduleNode ? "module" : "device") + " " +
                              (afterSmall ? "after-small" : "fresh");
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return std::nullopt;
  ChildWrite write;
  const bool read = std::fscanf(child, "%lf %lf", &write.cpuSeconds, &write.wallSeconds) == 2;
  const int status = ::pclose(child);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return write;
}

// args: 0 device node, 1 module node. Each iteration runs a fresh child, then one that saves a
// small tree first, so that both sides meet the same state of the machine; the iteration's time
// is the two large writes' wall time. Counters: CPU and wall time per sample of each side, and
// the CPU ratio, after a small save over fresh.
void BM_LargeWriteAfterSmallSaveAgainstFresh(benchmark::State& state) {
  const bool moduleNode = state.range(0) == 1;
  ChildWrite fresh, afterSmall;
  for (auto _ : state) {
    const std::optional<ChildWrite> first = runWritingChild(moduleNode, false);
    const std::optional<ChildWrite> second = runWritingChild(moduleNode, true);
    if (!first || !second) {
      state.SkipWithError("the writing child failed");
      return;
    }
    state.SetIterationTime(first->wallSeconds + second->wallSeconds);
    fresh.cpuSeconds += first->cpuSeconds;
    fresh.wallSeconds += first->wallSeconds;
    afterSmall.cpuSeconds += second->cpuSeconds;
    afterSmall.wallSeconds += second->wallSeconds;
  }
  const double samples = static_cast<double>(state.iterations() * kLargeWrite);
  state.counters["fresh_cpu_ns_per_sample"] = fresh.cpuSeconds * 1e9 / samples;
  state.counters["fresh_wall_ns_per_sample"] = fresh.wallSeconds * 1e9 / samples;
  state.counters["after_small_cpu_ns_per_sample"] = afterSmall.cpuSeconds * 1e9 / samples;
  state.counters["after_small_wall_ns_per_sample"] = afterSmall.wallSeconds * 1e9 / samples;
  state.counters["cpu_after_small_over_fresh"] = afterSmall.cpuSeconds / fresh.cpuSeconds;
  state.SetItemsProcessed(state.iterations() * 2 * kLargeWrite);
}
BENCHMARK(BM_LargeWriteAfterSmallSaveAgainstFresh)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], kChildOption) == 0) {
    return runChild(argv[2], std::strcmp(argv[3], "module") == 0, std::strcmp(argv[4], "after-small") == 0);
  }
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("cpu_after_small_over_fresh",
                                       {"after_small_wall_ns_per_sample", "fresh_wall_ns_per_sample"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* form : {"0", "1"}) {
    const std::string run = std::string("BM_LargeWriteAfterSmallSaveAgainstFresh/") + form + "/iterations:3/manual_time";
    const char* node = form[0] == '1' ? "module node" : "device node";
    if (const auto ratio = reporter.value(run, "cpu_after_small_over_fresh")) {
      std::cout << "CPU per sample of a 10^7-sample write, " << node << ", after a small save / in a fresh process: "
                << *ratio << " (goal: at most 1.2)\n";
    }
    const auto afterWall = reporter.value(run, "after_small_wall_ns_per_sample");
    const auto freshWall = reporter.value(run, "fresh_wall_ns_per_sample");
    if (afterWall && freshWall) {
      std::cout << "wall time per sample, " << node << ", after a small save / in a fresh process: "
                << *afterWall / *freshWall << "\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
