// setDouble calls over 100 command nodes of the DAREV table, 10^4 and 10^5 of them on one
// compilation: each call looks its node up, encodes the value, emits the command write and
// finds the node already listed among the written ones. Goal: the 10^5 run takes at most 12
// times the 10^4 run (no growth per call). Beside it, the node look-up alone against a plain
// hash-map look-up of the same paths.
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
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace {

using namespace orvane::sequencer;

constexpr std::size_t kNodes = 100;

// The paths of the first 100 command rows of the DAREV table.
std::vector<std::string> nodePaths() {
  std::vector<std::string> paths;
  for (const auto& row : nodeTableRows(1)) {
    if (!row.direct && paths.size() < kNodes) paths.emplace_back(row.path);
  }
  return paths;
}

// One compilation's built-ins for DAREV.
struct Compilation {
  Compilation() : constants(getDeviceConstants(1)) {
    config.deviceCode = 1;
    auto quiet = [](const std::string&) {};
    table = std::make_shared<Wavetable>(&constants, 0, 0, "");
    generator = std::make_shared<WaveformGenerator>(table, quiet);
    asmCommands = std::make_shared<AsmCommands>(1, quiet, [] { return newRegister(); });
    staticScope = StaticResources::create(quiet);
    staticScope->fillPredefined(1, std::numeric_limits<double>::quiet_NaN(), constants.sampleClock, 0);
    global = GlobalResources::create(staticScope);
    functions = std::make_unique<CustomFunctions>(config, constants, table, generator, asmCommands, quiet);
    functions->staticResources = staticScope;
  }
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> table;
  std::shared_ptr<WaveformGenerator> generator;
  std::shared_ptr<AsmCommands> asmCommands;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<Resources> global;
  std::unique_ptr<CustomFunctions> functions;
};

void BM_SetDoubleCalls(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<EvalResultValue> paths;
  for (const auto& p : nodePaths()) paths.push_back(EvalResultValue{VarType::string, OperandKind::none, Value(p), -1});
  for (auto _ : state) {
    state.PauseTiming();
    auto compilation = std::make_unique<Compilation>();
    state.ResumeTiming();
    for (std::size_t i = 0; i < count; ++i) {
      const std::vector<EvalResultValue> args{
          paths[i % kNodes], EvalResultValue{VarType::const_, OperandKind::none, Value(0.25 * static_cast<double>(i)), -1}};
      benchmark::DoNotOptimize(compilation->functions->call("setDouble", args, compilation->global));
    }
    state.PauseTiming();
    compilation.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_NodeLookup(benchmark::State& state) {
  const auto paths = nodePaths();
  Compilation compilation;
  compilation.functions->getNodeTable();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(compilation.functions->findNode(paths[i++ % kNodes]));
  }
  state.SetItemsProcessed(state.iterations());
}

// The baseline: the same paths in a plain hash map.
void BM_HashMapLookup(benchmark::State& state) {
  const auto paths = nodePaths();
  std::unordered_map<std::string, std::uint32_t> map;
  for (std::size_t i = 0; i < paths.size(); ++i) map.emplace(paths[i], static_cast<std::uint32_t>(i));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(paths[i++ % kNodes]));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_HashMapLookup);
BENCHMARK(BM_NodeLookup);
BENCHMARK(BM_SetDoubleCalls)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates are items per second: the time ratio of 10N to N is ten times the rate ratio.
  if (const auto rate = reporter.ratio("BM_SetDoubleCalls/10000", "BM_SetDoubleCalls/100000")) {
    std::cout << "BM_SetDoubleCalls time 10N / N: " << 10.0 * *rate << " (goal: at most 12)\n";
  }
  if (const auto rate = reporter.ratio("BM_HashMapLookup", "BM_NodeLookup")) {
    std::cout << "node look-up / hash-map look-up: " << *rate << " times the time\n";
  }
  benchmark::Shutdown();
  return 0;
}
