#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "record_text.hpp"
#include "sequencer/codegen/back_ends.hpp"
#include "sequencer/front/compiler_exceptions.hpp"

namespace orvane::sequencer {
namespace {

using testing::recordText;

TEST(BackEnds, FactoryByDeviceCode) {
  for (const std::int32_t code : {2, 8, 16, 32}) {
    SCOPED_TRACE(code);
    EXPECT_NE(dynamic_cast<AsmCommandsImplPelmar*>(makeAsmCommandsImpl(code).get()), nullptr);
  }
  for (const std::int32_t code : {1, 4, 0, 3, 64, -1}) {
    SCOPED_TRACE(code);
    EXPECT_NE(dynamic_cast<AsmCommandsImplOstrand*>(makeAsmCommandsImpl(code).get()), nullptr);
  }
}

TEST(BackEnds, TheSharedWaitWord) {
  const AsmCommandsImplOstrand ostrand;
  const AsmCommandsImplPelmar pelmar;
  EXPECT_EQ(recordText(ostrand.WPRF(3).instruction), "wprf");
  EXPECT_EQ(ostrand.WPRF(3).line, 3);
  // The Pelmar core has no prefetch wait: an entry without instruction.
  const AsmEntry none = pelmar.WPRF(3);
  EXPECT_FALSE(none.hasInstruction());
  EXPECT_EQ(none.line, 3);
  // Its play-queue wait is the same word, which listings name "wprf".
  EXPECT_EQ(recordText(pelmar.WWVFQ(3).instruction), "wprf");
  try {
    ostrand.WWVFQ(3);
    ADD_FAILURE() << "no refusal";
  } catch (const ResourcesException& e) {
    EXPECT_STREQ(e.what(), "WWVFQ is not a valid opcode");
  }
}

TEST(BackEnds, BranchFlagAndMarkers) {
  const AsmCommandsImplOstrand ostrand;
  const AsmCommandsImplPelmar pelmar;
  EXPECT_TRUE(ostrand.BRZ(0, "L", true, 1).caseExit);
  EXPECT_TRUE(pelmar.BRZ(0, "L", true, 1).caseExit);
  EXPECT_FALSE(pelmar.BRZ(2, "L", false, 1).caseExit);
  EXPECT_FALSE(ostrand.usesMarkerBits());
  EXPECT_TRUE(pelmar.usesMarkerBits());
}

}  // namespace
}  // namespace orvane::sequencer
