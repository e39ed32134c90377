// The optimiser with every pass (flags 255) on unrolled program lists of 10^4, 10^5 and 10^6
// entries, each beside a plain copy of the same list (goal: each tenfold step at most 1.2 times
// the copy's growth over the same step; the bare time ratio, once held to 12, is printed beside
// it), and the timing analysis run to its 10^6-step limit beside 10^6 steps of a trivial
// interpreter over the same program (goal: within 10 times).
//
// The lists (unrolled_list.hpp) make the first register allocation fail, so constant
// rematerialisation and the second allocation run too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <malloc.h>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "../ratio_reporter.hpp"
#include "../scaling_report.hpp"
#include "foundation/exceptions.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/codegen/optimizer.hpp"
#include "sequencer/codegen/timing_analysis.hpp"
#include "unrolled_list.hpp"

namespace {

using namespace orvane::sequencer;
using orvane::bench::entry;
using orvane::bench::makeList;

constexpr std::int64_t kEntriesInPlay = 1'000'000;

// Equal lists of `count` entries, together at least kEntriesInPlay entries: a small list alone
// would stay in the cache from one iteration to the next and look faster than its algorithm
// is, so every size works through as many entries and reads them from memory alike.
const std::vector<std::vector<AsmEntry>>& listsOf(std::int64_t count) {
  static std::map<std::int64_t, std::vector<std::vector<AsmEntry>>> lists;
  auto& set = lists[count];
  if (set.empty()) set.assign(static_cast<std::size_t>((kEntriesInPlay + count - 1) / count), makeList(count));
  return set;
}

void BM_Optimize(benchmark::State& state) {
  const auto& lists = listsOf(state.range(0));
  const DeviceConstants constants = getDeviceConstants(2);
  // Once untimed, so that the timed iterations reuse memory the allocator already holds.
  {
    Optimizer optimizer(constants, 255, nullptr, nullptr, {});
    benchmark::DoNotOptimize(optimizer.optimize(optimizer.removeDeadCode(lists.front())).data());
  }
  std::size_t next = 0;
  for (auto _ : state) {
    Optimizer optimizer(constants, 255, nullptr, nullptr, {});
    auto result = optimizer.optimize(optimizer.removeDeadCode(lists[next++ % lists.size()]));
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lists.front().size()));
}

void BM_CopyList(benchmark::State& state) {
  const auto& lists = listsOf(state.range(0));
  benchmark::DoNotOptimize(std::vector<AsmEntry>(lists.front()).data());
  std::size_t next = 0;
  for (auto _ : state) {
    std::vector<AsmEntry> copy = lists[next++ % lists.size()];
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lists.front().size()));
}

// An endless loop inside one statement that plays, so no branch budget and no merge limit
// ends it: only the step limit does.
std::vector<AsmEntry> endlessPlay() {
  std::vector<AsmEntry> list;
  list.push_back(entry(opcode::ADDI, 1, R0, -1, {1}));
  list.push_back(entry(pseudo::LABEL, -1, -1, -1, {}, "top"));
  list.push_back(entry(opcode::ADDI, 2, 1, -1, {3}));
  list.push_back(entry(opcode::WVF, -1, -1, 1, {64}));
  list.push_back(entry(opcode::ADDR, -1, 2, 1));
  list.push_back(entry(opcode::BRNZ, -1, 1, -1, {}, "top"));
  list.push_back(entry(opcode::JMP, -1, -1, -1, {}, "top"));
  for (auto& e : list) e.statementId = 1;
  return list;
}

void BM_TimingAnalysis(benchmark::State& state) {
  const auto program = endlessPlay();
  const DeviceConstants constants = getDeviceConstants(2);
  for (auto _ : state) {
    TimingRecorder recorder(constants);
    recorder.addStatement(TimingStatement(TimingStatementType::start, "", "global", 0));
    TimingAnalysis analysis(constants, program);
    try {
      analysis.run(recorder, 0, TimingDelay::exactly(0), 1);
    } catch (const TimingAnalysisException&) {
    }
    benchmark::DoNotOptimize(analysis.steps());
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}

// The least an interpreter of the same program does per step: a switch on the opcode and a
// register array.
void BM_TrivialInterpreter(benchmark::State& state) {
  const auto program = endlessPlay();
  for (auto _ : state) {
    std::int32_t regs[17] = {};
    std::size_t i = 0;
    for (std::uint32_t steps = 0; steps < 1'000'000; ++steps) {
      const Assembler& r = program[i].instruction;
      const std::int32_t imm = r.immediates.empty() ? 0 : r.immediates[0];
      switch (r.opcode) {
        case opcode::ADDI: regs[r.destReg] = regs[r.srcReg] + imm; ++i; break;
        case opcode::ADDR: regs[r.firstReg] += regs[r.srcReg]; ++i; break;
        case opcode::BRNZ: i = regs[r.srcReg] != 0 ? 1 : i + 1; break;
        case opcode::JMP: i = 1; break;
        default: ++i; break;
      }
    }
    benchmark::DoNotOptimize(regs);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}

// Long enough for several batches of iterations on the largest list: its first timed iteration
// can still take twice as long as the later ones (the allocator settling), and a single
// iteration would be all that is reported. Only the last batch counts.
constexpr double kMinTime = 5.0;
constexpr const char* kMinTimeSuffix = "/min_time:5.000";

BENCHMARK(BM_Optimize)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyList)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->MinTime(kMinTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimingAnalysis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrivialInterpreter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The allocator hands blocks above its mapping threshold back to the kernel when they are
  // freed, so every iteration on the largest list would pay for fresh pages while the smaller
  // ones reuse theirs; keep freed memory for reuse at every size alike.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates are entries per second: a tenfold step's time ratio is ten times the rate ratio.
  for (const auto& [small, large] : {std::pair{"10000", "100000"}, std::pair{"100000", "1000000"}}) {
    const std::string oursSmall = std::string("BM_Optimize/") + small + kMinTimeSuffix;
    const std::string oursLarge = std::string("BM_Optimize/") + large + kMinTimeSuffix;
    if (const auto rate = reporter.ratio(oursSmall, oursLarge)) {
      std::cout << "optimise time " << large << " / " << small << " entries: " << 10.0 * *rate
                << " (former goal: at most 12)\n";
    }
    orvane::bench::printScaling(reporter, {std::string("optimiser ") + small + " to " + large + " entries", oursSmall,
                                           oursLarge, std::string("BM_CopyList/") + small + kMinTimeSuffix,
                                           std::string("BM_CopyList/") + large + kMinTimeSuffix});
  }
  for (const char* size : {"10000", "100000", "1000000"}) {
    if (const auto rate = reporter.ratio(std::string("BM_CopyList/") + size + kMinTimeSuffix,
                                         std::string("BM_Optimize/") + size + kMinTimeSuffix)) {
      std::cout << "optimise time / list copy time, " << size << " entries: " << *rate << "\n";
    }
  }
  if (const auto rate = reporter.ratio("BM_TrivialInterpreter", "BM_TimingAnalysis")) {
    std::cout << "timing analysis / trivial interpreter, 10^6 steps: " << *rate << " (goal: within 10)\n";
  }
  benchmark::Shutdown();
  return 0;
}
