// Compiling a generated program of N and 10N statements and functions, recording N and 10N
// distinct compiler messages, and declaring and looking up N and 10N constants and functions in
// one scope. Goals: each run's growth from N to 10N at most 1.2 times that of a plain hash set of
// the same texts run beside them, the machine's own scaling of hashed text beyond the caches (no
// quadratic duplicate test, no linear name search); the bare time ratios, once held to 12, are
// printed beside them. Peak resident memory is printed last.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <iostream>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "../ratio_reporter.hpp"
#include "../scaling_report.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/front/resources.hpp"

namespace {

using namespace orvane::sequencer;

void BM_DistinctWarnings(benchmark::State& state) {
  const AWGCompilerConfig config;
  const DeviceConstants constants = getDeviceConstants(1);
  const auto count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
    for (int i = 0; i < count; ++i) {
      std::string text = "value ";
      text.append(std::to_string(i)).append(" is out of range");
      compiler.warning(text, i % 100);
    }
    benchmark::DoNotOptimize(compiler.messages().size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_ScopeNames(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto staticScope = StaticResources::create([](const std::string&) {});
    staticScope->fillPredefined(1, std::numeric_limits<double>::quiet_NaN(), 1.8e9, 0);
    auto global = GlobalResources::create(staticScope);
    for (int i = 0; i < count; ++i) {
      const std::string number = std::to_string(i);
      const std::string name = std::string("c").append(number);
      global->declareConst(name, i, OperandKind::none);
      global->declareFunction(std::string("f").append(number), "(const)", VarType::void_);
      benchmark::DoNotOptimize(global->readConst(name, true));
      benchmark::DoNotOptimize(global->findFunction(std::string("f").append(std::to_string(i / 2)), "(var)"));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// N functions, each defined and called once, and N declarations with assignments.
std::string makeProgram(int count) {
  std::string program;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& piece : {std::string("var f"), n, std::string("(var a, const b) { var t = a; t = b; return t; }\nvar x"),
                                     n, std::string(" = f"), n, std::string("("), n, std::string(", 2);\ncvar k"), n,
                                     std::string(" = "), n, std::string(";\nk"), n, std::string("++;\n")}) {
      program.append(piece);
    }
  }
  return program;
}

void BM_Compile(benchmark::State& state) {
  AWGCompilerConfig config;
  config.deviceCode = 8;
  const DeviceConstants constants = getDeviceConstants(8);
  const std::string program = makeProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
    benchmark::DoNotOptimize(compiler.compile(program).size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The baseline: N distinct texts of the same shape into a plain hash set and a vector, which is
// what the duplicate test of the compiler's message list costs at least.
void BM_PlainTextSet(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (int i = 0; i < count; ++i) {
      std::string text = "value ";
      text.append(std::to_string(i)).append(" is out of range");
      if (seen.insert(text).second) kept.push_back(std::move(text));
    }
    benchmark::DoNotOptimize(kept.size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_PlainTextSet)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctWarnings)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScopeNames)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates are items per second: the time ratio of 10N to N is ten times the rate ratio.
  for (const char* name : {"BM_Compile", "BM_DistinctWarnings", "BM_PlainTextSet", "BM_ScopeNames"}) {
    const std::string base(name);
    if (const auto rate = reporter.ratio(base + "/10000", base + "/100000")) {
      std::cout << base << " time 10N / N: " << 10.0 * *rate << " (former goal: at most 12)\n";
    }
  }
  for (const char* name : {"BM_Compile", "BM_DistinctWarnings", "BM_ScopeNames"}) {
    const std::string base(name);
    orvane::bench::printScaling(reporter, {base, base + "/10000", base + "/100000", "BM_PlainTextSet/10000",
                                           "BM_PlainTextSet/100000"});
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "peak resident memory: " << usage.ru_maxrss / 1024 << " MB\n";
  benchmark::Shutdown();
  return 0;
}
