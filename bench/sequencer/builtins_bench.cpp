// playWave calls of one set of waveforms, 10^4 and 10^5 of them on one compilation: after the
// first round every combination exists, so each call collects its arguments, finds the earlier
// combination by its hashed key and emits a play node. Goal: the 10^5 run takes at most 12 times
// the 10^4 run (no scan of the wave table, no growth per call). Beside it runs a plain hash-map
// look-up of the same key (function name and argument values) as the per-call baseline.
#include <benchmark/benchmark.h>

#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../ratio_reporter.hpp"
#include "sequencer/builtins/custom_functions.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/resources.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace {

using namespace orvane::sequencer;

constexpr int kWaveforms = 8;

void BM_PlayWaveCalls(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  AWGCompilerConfig config;
  config.deviceCode = 2;
  const DeviceConstants constants = getDeviceConstants(2);
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_shared<Wavetable>(&constants, 0, 0, "");
    auto generator = std::make_shared<WaveformGenerator>(table, [](const std::string&) {});
    auto asmCommands = std::make_shared<AsmCommands>(2, [](const std::string&) {}, [] { return newRegister(); });
    auto staticScope = StaticResources::create([](const std::string&) {});
    staticScope->fillPredefined(2, std::numeric_limits<double>::quiet_NaN(), constants.sampleClock, 10);
    auto global = GlobalResources::create(staticScope);
    CustomFunctions functions(config, constants, table, generator, asmCommands, [](const std::string&) {});
    std::vector<EvalResultValue> names;
    for (int i = 0; i < kWaveforms; ++i) {
      const auto w = table->newGeneratedWaveform(Signal(std::vector<double>(64 + 16 * i, 0.25), 1), "bench",
                                                 {Value(static_cast<std::int32_t>(i))});
      names.push_back(EvalResultValue{VarType::wave, OperandKind::none, Value(w->name), -1});
    }
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      const std::vector<EvalResultValue> args{names[i % kWaveforms], names[(i / kWaveforms) % kWaveforms]};
      benchmark::DoNotOptimize(functions.call("playWave", args, global));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The baseline: the key of each call (function name and the two argument values) looked up in
// a hash map of the combinations.
void BM_HashLookup(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < kWaveforms; ++i) names.push_back("__bench_0_" + std::to_string(i));
  std::unordered_map<std::string, int> combinations;
  for (int a = 0; a < kWaveforms; ++a) {
    for (int b = 0; b < kWaveforms; ++b) combinations["playWave|" + names[a] + "|" + names[b] + "|0"] = a * b;
  }
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      std::string key = "playWave|";
      key.append(names[i % kWaveforms]).append("|").append(names[(i / kWaveforms) % kWaveforms]).append("|0");
      benchmark::DoNotOptimize(combinations.find(key));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_HashLookup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayWaveCalls)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates are items per second: the time ratio of 10N to N is ten times the rate ratio.
  if (const auto rate = reporter.ratio("BM_PlayWaveCalls/10000", "BM_PlayWaveCalls/100000")) {
    std::cout << "BM_PlayWaveCalls time 10N / N: " << 10.0 * *rate << " (goal: at most 12)\n";
  }
  for (const char* size : {"10000", "100000"}) {
    const std::string n(size);
    if (const auto rate = reporter.ratio("BM_HashLookup/" + n, "BM_PlayWaveCalls/" + n)) {
      std::cout << "playWave call / hash look-up at " << n << " calls: " << *rate << " times the time\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
