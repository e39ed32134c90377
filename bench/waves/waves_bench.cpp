// Waveform functions (called directly, and "add" also by name as a program calls it) against a
// plain loop of the same formula writing a vector of doubles, in
// the same process (goal: at least half the plain loop's rate), with numpy's time for the same
// formula printed beside them; the prefetch planner on programs of 1000 and 10000 plays that
// do not fit the cache, beside a plain pass over the same input (goal: the planner's growth
// from 1000 to 10000 plays at most 1.2 times the plain pass's; the bare time ratio, once held
// to 12, is printed beside it); 1600 and 16000 generated waveforms (goal: linear).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "../ratio_reporter.hpp"
#include "../scaling_report.hpp"
#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/asm_entry.hpp"
#include "sequencer/waves/prefetch_planner.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace {

using namespace orvane::sequencer;

constexpr double kPi = 3.141592653589793;

struct Setup {
  DeviceConstants constants = getDeviceConstants(2);
  std::shared_ptr<Wavetable> table = std::make_shared<Wavetable>(&constants, 0, 0, "");
  WaveformGenerator generator{table, [](const std::string&) {}};
};

void BM_Sine(benchmark::State& state) {
  Setup s;
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(s.generator.sine({Value(n), Value(0.8), Value(0.25), Value(7.0)}));
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlainSine(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<double> v(n);
    for (std::uint32_t i = 0; i < n; ++i) v[i] = 0.8 * std::sin(i * (2.0 * 7.0 * kPi) / n + 0.25);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Gauss(benchmark::State& state) {
  Setup s;
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.generator.gauss({Value(n), Value(0.9), Value(n / 2.0), Value(n / 8.0)}));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlainGauss(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const double p = n / 2.0;
  const double sigma = n / 8.0;
  for (auto _ : state) {
    std::vector<double> v(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const double d = i - p;
      v[i] = 0.9 * std::exp(-(d * d) / (2.0 * sigma * sigma));
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Add(benchmark::State& state) {
  Setup s;
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto a = s.generator.call("sine", {Value(n), Value(0.5), Value(0.0), Value(3.0)})->name;
  const auto b = s.generator.call("cosine", {Value(n), Value(0.5), Value(0.0), Value(3.0)})->name;
  for (auto _ : state) benchmark::DoNotOptimize(s.generator.add({Value(a), Value(b)}));
  state.SetItemsProcessed(state.iterations() * n);
}

// "add" as a program calls it: by name, its result registered in the wave table. Each iteration
// starts from a fresh table holding the two inputs, so that the table does not find an earlier
// equal result and the results do not pile up; setting up and dropping the table is not timed.
void BM_AddCall(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  Signal a(std::vector<double>(n), 1);
  Signal b(std::vector<double>(n), 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    a.samples[i] = 0.5 * std::sin(i * 0.001);
    b.samples[i] = 0.5 * std::cos(i * 0.001);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Setup>();
    s->table->addGeneratedWaveform("a", a, "sine", {Value(1)});
    s->table->addGeneratedWaveform("b", b, "cosine", {Value(1)});
    state.ResumeTiming();
    benchmark::DoNotOptimize(s->generator.call("add", {Value("a"), Value("b")}));
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlainAdd(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  std::vector<double> a(n);
  std::vector<double> b(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    a[i] = 0.5 * std::sin(i * 0.001);
    b[i] = 0.5 * std::cos(i * 0.001);
  }
  for (auto _ : state) {
    std::vector<double> v(n);
    for (std::uint32_t i = 0; i < n; ++i) v[i] = a[i] + b[i];
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Plays of 100 waveforms of 8 kB in turn, on a device with a 128 kB cache: the program list
// (the node load, then one entry per play) and the chain of play nodes the planner starts from.
struct PlannerInput {
  explicit PlannerInput(const DeviceConstants& constants, int plays) {
    resetAsmIdCounter();
    for (int i = 0; i < 100; ++i) {
      std::string name = "w";
      name += std::to_string(i);
      auto w = std::make_shared<Waveform>(name, WaveformKind::Generated, &constants);
      w->signal = Signal(std::vector<double>(4096, 0.25), 1);
      waves.push_back(w);
    }
    asmCommands = std::make_shared<AsmCommands>(1, [](const std::string&) {}, [this] { return ++registers; });
    program.push_back(asmCommands->nodeLoad());
    std::shared_ptr<Node> last;
    for (int i = 0; i < plays; ++i) {
      program.emplace_back(1);
      auto play = Node::create(NodeType::play, program.back().asmId);
      play->waveform = waves[static_cast<std::size_t>(i % 100)];
      play->playSettings.channelMask = 1;
      program.back().node = play;
      if (last) {
        last->next = play;
      } else {
        head = play;
      }
      last = play;
    }
  }
  PlannerInput(const PlannerInput&) = delete;
  PlannerInput& operator=(const PlannerInput&) = delete;

  std::vector<std::shared_ptr<Waveform>> waves;
  std::int32_t registers = 0;
  int labels = 0;
  std::shared_ptr<AsmCommands> asmCommands;
  std::vector<AsmEntry> program;
  std::shared_ptr<Node> head;
};

void BM_Planner(benchmark::State& state) {
  const DeviceConstants constants = getDeviceConstants(1);
  const auto plays = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto input = std::make_unique<PlannerInput>(constants, plays);
    PrefetchPlanner::Config config;
    config.deviceCode = 1;
    auto planner = std::make_unique<PrefetchPlanner>(
        config, constants, input->asmCommands,
        PrefetchPlanner::Names{[&input] { return ++input->registers; },
                               [&input](const std::string& p) { return p + std::to_string(input->labels++); }},
        [](const std::string&) {});
    state.ResumeTiming();
    planner->setRoot(input->program.front(), input->head);
    planner->prepare();
    planner->plan();
    auto built = planner->buildProgram(input->program);
    benchmark::DoNotOptimize(built.size());
    // Freeing the program and the tree is not the planner's work.
    state.PauseTiming();
    built.clear();
    planner.reset();
    input.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * plays);
}

// The planner's baseline: one plain pass over the same input, a walk down the chain of play
// nodes reading each one's waveform, and a copy of the program list (what the planner builds is
// a list of at least that size). The pass leaves its input as it is, so one input serves every
// iteration: pausing the timer twice an iteration would cost more than the small pass.
void BM_PlainPlannerPass(benchmark::State& state) {
  const DeviceConstants constants = getDeviceConstants(1);
  const auto plays = static_cast<int>(state.range(0));
  const PlannerInput input(constants, plays);
  for (auto _ : state) {
    std::uint64_t samples = 0;
    for (const Node* node = input.head.get(); node != nullptr; node = node->next.get()) {
      samples += node->waveform->signal.length;
    }
    std::vector<AsmEntry> built = input.program;
    benchmark::DoNotOptimize(samples);
    benchmark::DoNotOptimize(built.data());
  }
  state.SetItemsProcessed(state.iterations() * plays);
}

void BM_ManyWaveforms(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Setup s;
    for (int i = 0; i < count; ++i) {
      benchmark::DoNotOptimize(s.generator.call("sine", {Value(64), Value(0.001 * i), Value(1.0 + i % 7)}));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Each waveform benchmark runs long enough for several batches of iterations: the first
// iteration on a large output pays for touching fresh pages, and a single slow one would
// otherwise be all that is reported. Only the last batch counts.
constexpr double kMinTime = 2.0;
constexpr const char* kMinTimeSuffix = "/min_time:2.000";

BENCHMARK(BM_Sine)->Arg(1000000)->Arg(10000000)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSine)->Arg(1000000)->Arg(10000000)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gauss)->Arg(1000000)->Arg(10000000)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGauss)->Arg(1000000)->Arg(10000000)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add)->Arg(1000000)->Arg(10000000)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddCall)->Arg(1000000)->Arg(10000000)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAdd)->Arg(1000000)->Arg(10000000)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Planner)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPlannerPass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyWaveforms)->Arg(1600)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Freed blocks above the allocator's mapping threshold go back to the kernel, so a run that
  // frees its result in a paused section (the by-name "add") would pay for fresh pages every
  // iteration while the plain loop reuses its block; keep freed memory for reuse at every run.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"Sine", "Gauss", "Add"}) {
    for (const char* n : {"1000000", "10000000"}) {
      const auto ratio = reporter.ratio(std::string("BM_") + name + "/" + n + kMinTimeSuffix,
                                        std::string("BM_Plain") + name + "/" + n + kMinTimeSuffix);
      if (ratio) std::cout << name << " " << n << ": rate of ours / plain loop " << *ratio << " (goal: at least 0.5)\n";
    }
  }
  for (const char* n : {"1000000", "10000000"}) {
    if (const auto ratio = reporter.ratio(std::string("BM_AddCall/") + n + kMinTimeSuffix,
                                          std::string("BM_PlainAdd/") + n + kMinTimeSuffix)) {
      std::cout << "Add by name " << n << ": rate of ours / plain loop " << *ratio << " (goal: at least 0.5)\n";
    }
  }
  if (const auto rate = reporter.ratio("BM_Planner/1000", "BM_Planner/10000")) {
    std::cout << "planner time 10000 plays / 1000 plays: " << 10.0 * *rate << " (former goal: at most 12)\n";
  }
  orvane::bench::printScaling(reporter, {"prefetch planner", "BM_Planner/1000", "BM_Planner/10000",
                                         "BM_PlainPlannerPass/1000", "BM_PlainPlannerPass/10000"});
  if (const auto rate = reporter.ratio("BM_ManyWaveforms/1600", "BM_ManyWaveforms/16000")) {
    std::cout << "time of 16000 / 1600 generated waveforms: " << 10.0 * *rate << " (goal: about 10, linear)\n";
  }
  std::cout.flush();
  const std::string command = std::string("/usr/bin/python3 ") + ORVANE_NUMPY_TIMES;
  if (std::system(command.c_str()) != 0) std::cout << "numpy times not available\n";
  benchmark::Shutdown();
  return 0;
}
