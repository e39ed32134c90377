// The optimiser's output for a fixed set of programs, entry for entry and word for word, held
// against fingerprints taken from an earlier, plainer version of the passes: a faster optimiser
// must still make exactly the same program. Each fingerprint covers every field of every entry
// of the optimised list (deleted ones too), the messages handed to the callbacks, the words
// and listing the assembler makes of the result (or its error report), and the failure of
// register allocation with the list it leaves.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "../../../bench/sequencer/unrolled_list.hpp"
#include "foundation/exceptions.hpp"
#include "program_text.hpp"
#include "random_program.hpp"
#include "sequencer/codegen/awg_assembler.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/optimizer.hpp"
#include "sequencer/front/resources.hpp"

namespace orvane::sequencer {
namespace {

// 64-bit FNV-1a.
class Fingerprint {
 public:
  void add(std::uint64_t value) {
    for (int k = 0; k < 8; ++k) byte(static_cast<unsigned char>(value >> (8 * k)));
  }
  void add(std::int32_t value) { add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(value))); }
  void add(const std::string& text) {
    add(static_cast<std::uint64_t>(text.size()));
    for (const char c : text) byte(static_cast<unsigned char>(c));
  }
  void add(const std::vector<std::int32_t>& values) {
    add(static_cast<std::uint64_t>(values.size()));
    for (const std::int32_t v : values) add(v);
  }
  void add(const std::vector<AsmEntry>& list) {
    add(static_cast<std::uint64_t>(list.size()));
    for (const AsmEntry& e : list) {
      const Assembler& r = e.instruction;
      add(e.asmId);
      add(r.opcode);
      add(r.leadValues);
      add(r.srcReg);
      add(r.destReg);
      add(r.firstReg);
      add(r.immediates);
      add(r.label);
      add(r.comment);
      add(e.line);
      add(static_cast<std::int32_t>(e.node != nullptr));
      add(static_cast<std::int32_t>(e.caseExit));
      add(e.statementId);
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  void byte(unsigned char b) {
    hash_ ^= b;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

class OptimizerGoldenTest : public ::testing::Test {
 protected:
  // Optimises `source` with `flags` the way a compilation does and adds everything that comes
  // out to `print`.
  void run(const std::vector<AsmEntry>& source, std::uint32_t flags, Fingerprint& print) {
    auto message = [&print](char kind) {
      return [&print, kind](const std::string& text, std::int32_t line) {
        print.add(std::string(1, kind) + text);
        print.add(line);
      };
    };
    Optimizer optimizer(constants, flags, message('i'), message('e'), {});
    std::vector<AsmEntry> result;
    try {
      result = optimizer.optimize(optimizer.removeDeadCode(source));
    } catch (const OptimizeException& e) {
      print.add(std::string(e.what()));
      print.add(e.line());
      print.add(optimizer.list());
      return;
    }
    print.add(result);
    std::vector<Assembler> records;
    for (const auto& entry : result) {
      if (entry.instruction.opcode != pseudo::NONE) records.push_back(entry.instruction);
    }
    AWGAssembler assembler(constants);
    std::ostringstream report;
    try {
      assembler.assembleAsmList(records, report);
      for (const std::uint32_t word : assembler.getMachineCode()) print.add(static_cast<std::uint64_t>(word));
      std::ostringstream listing;
      assembler.printMachineCode(0, listing);
      print.add(listing.str());
    } catch (const VQAWGCompilerException&) {
      print.add(report.str());
    }
  }

  // Both counters a compilation starts afresh: entry ids and fresh register numbers.
  static void restartCounters() {
    resetAsmIdCounter();
    GlobalResources::create(StaticResources::create([](const std::string&) {}));
  }

  DeviceConstants constants = getDeviceConstants(2);
};

TEST_F(OptimizerGoldenTest, RandomProgramsComeOutAsBeforeUnderEachFlagSet) {
  struct Case {
    std::uint32_t flags;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0x97946161084bb206ULL},  {1, 0xbbdbab23b2870bdcULL},  {2, 0xfff8d22e06361b3fULL},
      {4, 0x436e3319d986b9caULL},  {8, 0xd31b95f492e4954eULL},  {16, 0x93e6fe578a3da4f4ULL},
      {24, 0xe598a21b0019a384ULL}, {7, 0xc8d3e8a97849d077ULL},  {31, 0x245ca8d39c120ccfULL},
      {255, 0x245ca8d39c120ccfULL},
  };
  for (const Case& c : cases) {
    Fingerprint print;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
      restartCounters();
      const auto source = testing::program(testing::ProgramGenerator(seed).generate());
      run(source, c.flags, print);
    }
    EXPECT_EQ(print.value(), c.expected) << "flags " << c.flags << ": 0x" << std::hex << print.value();
  }
}

TEST_F(OptimizerGoldenTest, UnrolledListsComeOutAsBefore) {
  struct Case {
    std::int64_t entries;
    std::uint32_t flags;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {1'000, 255, 0x596ea0a43458d80eULL},
      {20'000, 255, 0x3da0d09032cc52f7ULL},
      {20'000, 15, 0x4da9f02a5d023f5dULL},
  };
  for (const Case& c : cases) {
    restartCounters();
    const auto source = bench::makeList(c.entries);
    Fingerprint print;
    run(source, c.flags, print);
    EXPECT_EQ(print.value(), c.expected) << c.entries << " entries, flags " << c.flags << ": 0x" << std::hex
                                         << print.value();
  }
}

}  // namespace
}  // namespace orvane::sequencer
