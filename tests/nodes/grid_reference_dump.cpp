// Writes random resampling cases and what the grid resampling makes of them to the file named
// on the command line, for grid_reference.py to recompute independently.

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "nodes/grid_fill_state.hpp"
#include "nodes/vq_data.hpp"

namespace {

using orvane::CoreDouble;
using orvane::GridFillState;
using orvane::vqData;

struct Case {
  int mode;
  int direction;
  uint64_t start, step, cols;
  uint64_t minDelta = 0;
  std::vector<std::vector<CoreDouble>> chunks;
};

Case randomCase(std::mt19937_64& rng, bool onGrid) {
  auto uniform = [&](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); };
  Case c;
  c.mode = uniform(0, 1) ? 2 : 1;
  c.direction = static_cast<int>(uniform(0, 1));
  const uint64_t spacing = uniform(5, 200);
  const bool jittered = !onGrid && uniform(0, 1);
  const uint64_t first = uniform(1000, 100000);
  const size_t n = uniform(2, 200);
  std::vector<CoreDouble> samples;
  std::normal_distribution<double> value(0.0, 10.0);
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = first + i * spacing;
    // Jitter of at most a fifth of the spacing keeps the samples in order.
    if (jittered) t = t - spacing / 5 + uniform(0, 2 * (spacing / 5));
    if (onGrid && uniform(0, 9) == 0) continue;  // a lost sample now and then
    samples.emplace_back(t, value(rng));
  }
  if (onGrid) {
    c.step = spacing;
    c.minDelta = spacing;
    c.start = first + spacing * uniform(0, n / 2);
  } else {
    // At most three samples per grid interval: no grid point gets a window mean.
    c.step = std::max<uint64_t>(1, spacing * uniform(35, 150) / 100);
    c.start = first - spacing * 3 + uniform(0, spacing * (n + 3));
  }
  c.cols = uniform(1, 60);
  // One to three chunks, split at random samples.
  size_t begin = 0;
  const size_t parts = uniform(1, 3);
  for (size_t p = 1; p <= parts; ++p) {
    const size_t end = p == parts ? samples.size() : std::min(samples.size(), begin + uniform(0, samples.size()));
    c.chunks.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                          samples.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s output-file\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 2;
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 400; ++i) {
    const Case c = randomCase(rng, i % 4 == 0);
    vqData<CoreDouble> source(true);
    for (const auto& samples : c.chunks) {
      source.growBy(1);
      source.chunks().back()->data = samples;
    }
    uint64_t last = 0;
    for (const auto& samples : c.chunks) {
      if (!samples.empty()) last = samples.back().timestamp;
    }
    source.chunks().back()->continuousTime.minDelta = c.minDelta;
    source.chunks().back()->continuousTime.lastTimestamp = last;

    vqData<CoreDouble> grid(true);
    GridFillState state;
    grid.makeDataChunkResampled(source, state, c.start, c.step, 1, c.cols, c.mode, 0, true, 0, 1, c.direction);

    std::fprintf(out, "case %d mode %d direction %d start %llu step %llu cols %llu mindelta %llu last %llu\n", i, c.mode,
                 c.direction, static_cast<unsigned long long>(c.start), static_cast<unsigned long long>(c.step),
                 static_cast<unsigned long long>(c.cols), static_cast<unsigned long long>(c.minDelta),
                 static_cast<unsigned long long>(last));
    for (const auto& samples : c.chunks) {
      std::fprintf(out, "chunk");
      for (const auto& s : samples) std::fprintf(out, " %llu %.17g", static_cast<unsigned long long>(s.timestamp), s.value);
      std::fprintf(out, "\n");
    }
    std::fprintf(out, "cells");
    const auto& cells = grid.chunks().back()->data;
    for (size_t k = 0; k < cells.size(); ++k) std::fprintf(out, " %.17g %u", cells[k].value, state.counts[k]);
    std::fprintf(out, "\n");
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
