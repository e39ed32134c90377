// Assembly of large program lists: the time of 327680 records with 50000 labels against 32768
// records with 5000 labels, each beside a plain copy of the same record vector as the baseline
// (goal: the assembly's growth at most 1.2 times the copy's, so no step may grow faster than
// the list; the bare time ratio, once held to 12, is printed beside it).
//
// A list of 327680 records does not fit any cache, while one of 32768 would stay cached from
// one iteration to the next and make the small case look faster than its algorithm is. So
// every size works through ten lists' worth of records, each iteration taking the next list,
// and both sizes read their records from memory alike.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

#include "../ratio_reporter.hpp"
#include "../scaling_report.hpp"
#include "sequencer/codegen/awg_assembler.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"

namespace {

using namespace orvane::sequencer;

// `count` records of which `labels` define labels, spread evenly; the instructions are a mix of
// immediates, register pairs, stores and branches, each branch to a label picked across the
// whole list (forward and backward).
std::vector<Assembler> makeRecords(std::int64_t count, std::int64_t labels) {
  std::vector<Assembler> records;
  records.reserve(static_cast<std::size_t>(count));
  const std::int64_t every = count / labels;
  std::int64_t defined = 0;
  for (std::int64_t i = 0; records.size() < static_cast<std::size_t>(count); ++i) {
    Assembler r;
    if (i % every == 0 && defined < labels) {
      r.opcode = pseudo::LABEL;
      r.label = "label_" + std::to_string(defined++);
    } else {
      switch (i % 4) {
        case 0:
          r.opcode = opcode::ADDI;
          r.destReg = static_cast<std::int32_t>(i % 15) + 1;
          r.srcReg = 0;
          r.immediates = {static_cast<std::int32_t>(i % 100000)};
          break;
        case 1:
          r.opcode = opcode::ADDR;
          r.firstReg = 1;
          r.srcReg = 2;
          break;
        case 2:
          r.opcode = opcode::ST;
          r.srcReg = 3;
          r.immediates = {static_cast<std::int32_t>(i % 1024)};
          break;
        default:
          r.opcode = opcode::BRNZ;
          r.srcReg = 4;
          r.label = "label_" + std::to_string((i * 7919) % labels);
          r.comment = "loop";
          break;
      }
    }
    records.push_back(std::move(r));
  }
  return records;
}

constexpr std::int64_t kRecordsInPlay = 327680;

// Equal lists of `count` records, together at least kRecordsInPlay records.
const std::vector<std::vector<Assembler>>& listsOf(std::int64_t count) {
  static std::map<std::int64_t, std::vector<std::vector<Assembler>>> lists;
  auto& set = lists[count];
  if (set.empty()) set.assign(static_cast<std::size_t>((kRecordsInPlay + count - 1) / count), makeRecords(count, count * 5000 / 32768));
  return set;
}

void BM_Assemble(benchmark::State& state) {
  const auto& lists = listsOf(state.range(0));
  const DeviceConstants constants = getDeviceConstants(16);
  AWGAssembler assembler(constants);
  // Once untimed, so that the timed iterations reuse memory the allocator already holds.
  assembler.assembleAsmList(lists.front());
  std::size_t next = 0;
  for (auto _ : state) {
    assembler.assembleAsmList(lists[next++ % lists.size()]);
    benchmark::DoNotOptimize(assembler.getMachineCode().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CopyRecords(benchmark::State& state) {
  const auto& lists = listsOf(state.range(0));
  benchmark::DoNotOptimize(std::vector<Assembler>(lists.front()).data());
  std::size_t next = 0;
  for (auto _ : state) {
    std::vector<Assembler> copy = lists[next++ % lists.size()];
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Assemble)->Arg(32768)->Arg(327680)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRecords)->Arg(32768)->Arg(327680)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The allocator hands blocks above its mapping threshold back to the kernel when they are
  // freed, so every iteration on the large list would pay for fresh pages while the small one
  // reuses its memory; keep freed memory for reuse at every size alike.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  orvane::bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates are records per second: the time ratio of the large list to the small one is ten
  // times the rate ratio.
  if (const auto rate = reporter.ratio("BM_Assemble/32768", "BM_Assemble/327680")) {
    std::cout << "assembly time 327680 / 32768 records: " << 10.0 * *rate << " (former goal: at most 12)\n";
  }
  orvane::bench::printScaling(reporter, {"assembler", "BM_Assemble/32768", "BM_Assemble/327680", "BM_CopyRecords/32768",
                                         "BM_CopyRecords/327680"});
  for (const char* size : {"32768", "327680"}) {
    if (const auto rate = reporter.ratio(std::string("BM_CopyRecords/") + size, std::string("BM_Assemble/") + size)) {
      std::cout << "assembly time / record copy time, " << size << " records: " << *rate << "\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
