// Writing a large program image against a plain write of the same bytes to a file, in the same
// run, and the peak memory the image writer takes beside the image.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../ratio_reporter.hpp"
#include "sequencer/elf/elf_writer.hpp"

namespace {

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

BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ElfWrite)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)image();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  orvane::bench::RatioReporter reporter("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("BM_ElfWrite/iterations:4", "BM_PlainWrite/iterations:4")) {
    std::cout << "image write rate / plain write rate: " << *ratio << " (goal: at least 0.5)\n";
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double imageMiB = static_cast<double>(kImageBytes) / (1 << 20);
  std::cout << "peak RSS beyond the caller's image: " << (after.ru_maxrss - before.ru_maxrss) / 1024.0 << " MiB for a "
            << imageMiB << " MiB image (goal: at most one extra copy, " << imageMiB << " MiB)\n";
  benchmark::Shutdown();
  return 0;
}
