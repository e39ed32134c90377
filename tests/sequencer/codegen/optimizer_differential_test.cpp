// The optimiser must not change what a program does: random programs with loops, branches,
// dead code, label runs, zero loads, copies and many virtual registers run on the test register
// machine before and after optimisation, for every combination of the pass flags, and must
// store the same values at the same addresses in the same order.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../register_machine.hpp"
#include "program_text.hpp"
#include "random_program.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/optimizer.hpp"

namespace orvane::sequencer {
namespace {

using testing::MachineRun;
using testing::ProgramGenerator;
using testing::RegisterMachine;

std::int32_t scriptedLoad(std::int32_t address, std::uint64_t index) {
  return static_cast<std::int32_t>((index * 2654435761u + static_cast<std::uint64_t>(address)) >> 7);
}

class OptimizerDifferentialTest : public ::testing::Test {
 protected:
  // Runs `seed`'s program unoptimised and under every flag combination; returns how many
  // combinations gave up on register allocation.
  int check(std::uint32_t seed) {
    const auto source = testing::program(ProgramGenerator(seed).generate());
    const RegisterMachine machine(scriptedLoad);
    const MachineRun reference = machine.run(source);
    EXPECT_EQ(reference.error, "") << "seed " << seed;
    int refused = 0;
    for (std::uint32_t flags = 0; flags < 32; ++flags) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " flags " + std::to_string(flags));
      Optimizer optimizer(constants, flags, nullptr, nullptr, {});
      std::vector<AsmEntry> result;
      try {
        result = optimizer.optimize(optimizer.removeDeadCode(source));
      } catch (const OptimizeException&) {
        ++refused;
        continue;
      }
      const MachineRun run = machine.run(result);
      EXPECT_EQ(run.error, "");
      EXPECT_EQ(run.stores, reference.stores);
      if (flags & 16) {
        for (const auto& e : result) {
          const auto& r = e.instruction;
          if (r.opcode == pseudo::NONE || r.opcode == pseudo::LABEL) continue;
          EXPECT_LT(std::max({r.srcReg, r.destReg, r.firstReg}), 16) << testing::kept({e})[0];
        }
      }
      if (::testing::Test::HasFailure()) return refused;
    }
    return refused;
  }

  DeviceConstants constants = getDeviceConstants(2);
};

TEST_F(OptimizerDifferentialTest, RandomProgramsStoreTheSameUnderEveryFlagCombination) {
  int refused = 0;
  for (std::uint32_t seed = 1; seed <= 200 && !HasFailure(); ++seed) refused += check(seed);
  // Allocation may give up on a program that truly needs more registers, but not often.
  EXPECT_LT(refused, 200);
}

// A variable assigned a constant inside an if and read far after the join: reloading that
// constant at the read would be wrong on the way that skipped the assignment.
TEST_F(OptimizerDifferentialTest, ConstantWrittenOnOneWayIsNotReloadedAtItsReads) { check(4); }

// brgz branches while its register is greater than zero: a repeat of 3 runs its body three
// times, before and after optimisation, and a known 0 does not take the branch.
TEST_F(OptimizerDifferentialTest, BranchOnGreaterThanZeroEndsTheLoopAtZero) {
  const auto source = testing::program({"addi d1 s0 [3]", "label top", "st s1 [5]", "addi d1 s1 [-1]",
                                        "brgz s1 @top", "brgz s0 @skip", "st s0 [6]", "label skip", "end"});
  const RegisterMachine machine(scriptedLoad);
  const std::vector<testing::MachineStore> expected = {{5, 3}, {5, 2}, {5, 1}, {6, 0}};
  EXPECT_EQ(machine.run(source).stores, expected);
  for (std::uint32_t flags = 0; flags < 32; ++flags) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    Optimizer optimizer(constants, flags, nullptr, nullptr, {});
    EXPECT_EQ(machine.run(optimizer.optimize(optimizer.removeDeadCode(source))).stores, expected);
  }
}

}  // namespace
}  // namespace orvane::sequencer
