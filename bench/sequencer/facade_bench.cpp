// One whole compilation through the compiler facade, from source text to the program image in
// memory, of a generated program of N and of 10N statements, each playing a waveform of its own
// (code 16: mapped waveform segments, so the image grows with every waveform). Goal: the 10N
// run takes at most 12 times the N run, so no step from evaluation to the image writer grows
// faster than the program.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>

#include "../ratio_reporter.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_device_props.hpp"

namespace {

using namespace orvane::sequencer;

constexpr int kSmall = 200;
constexpr int kLarge = 10 * kSmall;

// N units of a waveform definition, its play and a wait: N distinct waveforms of four lengths.
std::string makeProgram(int count) {
  std::string program;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    program.append("wave w").append(n).append(" = sine(").append(std::to_string(64 + 16 * (i % 4)));
    // A phase of its own (i / 1000, written out) keeps equal generators from sharing a waveform.
    std::string fraction = std::to_string(1000 + i % 1000).substr(1);
    program.append(", 1, ").append(std::to_string(i / 1000)).append(".").append(fraction);
    program.append(", ").append(std::to_string(1 + i % 3)).append(");\n");
    program.append("playWave(w").append(n).append(");\nwait(").append(std::to_string(i % 50)).append(");\n");
  }
  return program;
}

void BM_CompileToImage(benchmark::State& state) {
  const AWGCompilerConfig config = orvane::compilerConfigFor(orvane::makeTavrishSgProps());
  const std::string program = makeProgram(static_cast<int>(state.range(0)));
  std::size_t imageSize = 0;
  for (auto _ : state) {
    AWGCompiler compiler(config);
    compiler.compileString(program);
    std::ostringstream image;
    compiler.writeElf(image, "program.elf");
    imageSize = image.str().size();
    benchmark::DoNotOptimize(imageSize);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["image_bytes"] = static_cast<double>(imageSize);
}

BENCHMARK(BM_CompileToImage)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates are statements per second: the time ratio of 10N to N is ten times the rate ratio.
  const std::string base = "BM_CompileToImage/";
  if (const auto rate = reporter.ratio(base + std::to_string(kSmall), base + std::to_string(kLarge))) {
    std::cout << "BM_CompileToImage time 10N / N: " << 10.0 * *rate << " (goal: at most 12)\n";
  }
  benchmark::Shutdown();
  return 0;
}
