// Writing a large program image against a plain write of the same bytes to a file, in the same
// run, and the peak memory the image writer takes beside the image.
//
// The image writer replaces its file atomically, and the sync that makes the replace durable
// (the file's fsync, the rename, the folder's fsync) is most of a large write's wall time. So
// the figure that counts compares it with the same bytes put through the same atomic replace,
// wall and CPU time each, and the sync's own cost is reported beside it. The plain write
// without any sync stays as the earlier figure.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "../cpu_clock.hpp"
#include "../ratio_reporter.hpp"
#include "foundation/atomic_file.hpp"
#include "sequencer/elf/elf_writer.hpp"

namespace {

using orvane::bench::threadCpuSeconds;

namespace fs = std::filesystem;
constexpr std::size_t kImageBytes = std::size_t{256} << 20;

fs::path scratch(const char* name) {
  return fs::temp_directory_path() / (std::string("bench-elf-") + std::to_string(::getpid()) + "-" + name);
}

const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kImageBytes);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    return b;
  }();
  return bytes;
}

void BM_ElfWrite(benchmark::State& state) {
  orvane::sequencer::ElfWriter writer(2);
  const std::size_t segment = writer.addSegment(4, 0, 64);
  writer.addSegmentSection(segment, ".wf_big", 1, 2, 0, 64, image().data(), static_cast<std::uint32_t>(image().size()));
  const fs::path path = scratch("image.elf");
  for (auto _ : state) {
    if (!writer.save(path)) state.SkipWithError("save failed");
  }
  fs::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

void BM_PlainWrite(benchmark::State& state) {
  const fs::path path = scratch("plain.bin");
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t done = 0;
    while (fd >= 0 && done < kImageBytes) {
      const ssize_t n = ::write(fd, image().data() + done, kImageBytes - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd < 0 || done != kImageBytes) state.SkipWithError("write failed");
    if (fd >= 0) ::close(fd);
  }
  fs::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

// The same bytes through the atomic replace the image writer uses. The commit (sync, rename,
// folder sync) is also timed on its own: "sync_ms" and "sync_cpu_ms" per write.
void BM_PlainReplace(benchmark::State& state) {
  const fs::path path = scratch("replaced.bin");
  const std::string_view bytes(reinterpret_cast<const char*>(image().data()), kImageBytes);
  double syncWall = 0;
  double syncCpu = 0;
  for (auto _ : state) {
    try {
      orvane::AtomicFile file(path);
      file.write(bytes);
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = threadCpuSeconds();
      file.commit();
      syncCpu += threadCpuSeconds() - cpuStart;
      syncWall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } catch (const orvane::FileReplaceException& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  fs::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
  state.counters["sync_ms"] = benchmark::Counter(syncWall * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["sync_cpu_ms"] = benchmark::Counter(syncCpu * 1e3, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_PlainReplace)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_ElfWrite)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)image();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  orvane::bench::RatioReporter reporter("bytes_per_second", {"sync_ms", "sync_cpu_ms"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto elf = reporter.seconds("BM_ElfWrite/iterations:4/real_time");
  const auto replaced = reporter.seconds("BM_PlainReplace/iterations:4/real_time");
  const auto plain = reporter.seconds("BM_PlainWrite/iterations:4");
  if (elf && replaced) {
    std::printf("image write rate / plain write rate, both through the atomic replace (synced): wall %.2f, "
                "CPU %.2f (goal: at least 0.5)\n",
                replaced->wall / elf->wall, replaced->cpu / elf->cpu);
  }
  const auto syncWall = reporter.value("BM_PlainReplace/iterations:4/real_time", "sync_ms");
  const auto syncCpu = reporter.value("BM_PlainReplace/iterations:4/real_time", "sync_cpu_ms");
  if (syncWall && syncCpu && replaced) {
    std::printf("the atomic replace's sync (file sync, rename, folder sync) of %zu MiB: %.0f ms wall, %.0f ms CPU, "
                "of a replace taking %.0f ms wall, %.0f ms CPU\n",
                kImageBytes >> 20, *syncWall, *syncCpu, replaced->wall * 1e3, replaced->cpu * 1e3);
  }
  if (elf && plain) {
    // The earlier figure: the image synced, the plain write not.
    std::printf("image write rate / plain write rate: %.2f (CPU; wall %.2f; the image synced, the plain write not)\n",
                plain->cpu / elf->cpu, plain->wall / elf->wall);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double imageMiB = static_cast<double>(kImageBytes) / (1 << 20);
  std::cout << "peak RSS beyond the caller's image: " << (after.ru_maxrss - before.ru_maxrss) / 1024.0 << " MiB for a "
            << imageMiB << " MiB image (goal: at most one extra copy, " << imageMiB << " MiB)\n";
  benchmark::Shutdown();
  return 0;
}
