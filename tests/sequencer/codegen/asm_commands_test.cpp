#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sequencer/codegen/asm_commands.hpp"
#include "sequencer/codegen/instruction_set.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "record_text.hpp"

namespace orvane::sequencer {
namespace {

using testing::recordText;
using testing::recordTexts;
using Texts = std::vector<std::string>;

// Builders for one Ostrand device (code 1) and one Pelmar device (code 2), with the warnings
// they issue and a register counter starting at 100.
class Builders : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAsmIdCounter();
    ostrand.line = 42;
    pelmar.line = 42;
  }

  std::int32_t nextRegister = 100;
  std::vector<std::string> warnings;
  AsmCommands ostrand{1, [this](const std::string& w) { warnings.push_back(w); }, [this] { return nextRegister++; }};
  AsmCommands pelmar{2, [this](const std::string& w) { warnings.push_back(w); }, [this] { return nextRegister++; }};
};

// The text of the ResourcesException that `build` throws; empty when it throws none.
std::string refusal(const std::function<void()>& build) {
  try {
    build();
  } catch (const ResourcesException& e) {
    return e.what();
  }
  return "";
}

TEST_F(Builders, ImmediatesSplitOutsideOneField) {
  struct Case {
    const char* what;
    std::function<std::vector<AsmEntry>(AsmCommands&)> build;
    Texts expected;
  };
  const Case cases[] = {
      {"largest single", [](AsmCommands& c) { return c.ADDI(3, 0, 524286); }, {"addi d3 s0 [524286]"}},
      {"0x7ffff splits", [](AsmCommands& c) { return c.ADDI(3, 0, 524287); }, {"addi d3 s0 [4095]", "addiu d3 s3 [127]"}},
      {"smallest single", [](AsmCommands& c) { return c.ADDI(3, 0, -524287); }, {"addi d3 s0 [-524287]"}},
      {"-524288 splits", [](AsmCommands& c) { return c.ADDI(3, 0, -524288); }, {"addi d3 s0 [0]", "addiu d3 s3 [1048448]"}},
      {"low bits zero", [](AsmCommands& c) { return c.ADDI(3, 0, 0x600000); }, {"addi d3 s0 [0]", "addiu d3 s3 [1536]"}},
      {"0x7ff000", [](AsmCommands& c) { return c.ADDI(3, 0, 0x7ff000); }, {"addi d3 s0 [0]", "addiu d3 s3 [2047]"}},
      {"addi keeps its source", [](AsmCommands& c) { return c.ADDI(3, 4, 0x80000); },
       {"addi d3 s4 [0]", "addiu d3 s3 [128]"}},
      {"andi splits into three", [](AsmCommands& c) { return c.ANDI(3, 4, 0x12345678); },
       {"addi d3 s0 [1656]", "addiu d3 s3 [74565]", "andr f3 s4"}},
      {"andi 0x100000", [](AsmCommands& c) { return c.ANDI(3, 4, 0x100000); },
       {"addi d3 s0 [0]", "addiu d3 s3 [256]", "andr f3 s4"}},
      {"xnori small", [](AsmCommands& c) { return c.XNORI(3, 4, -2); }, {"xnori d3 s4 [-2]"}},
      {"xnori split", [](AsmCommands& c) { return c.XNORI(5, 6, 0x800000); },
       {"addi d5 s0 [0]", "addiu d5 s5 [2048]", "xnorr f5 s6"}},
      // The destination is the source: the constant goes into a fresh register instead.
      {"xnori in place", [](AsmCommands& c) { return c.XNORI(7, 7, static_cast<std::int32_t>(0xfffffffe)); },
       {"xnori d7 s7 [-2]"}},
      {"xnori in place split", [](AsmCommands& c) { return c.XNORI(7, 7, 0x7ffff); },
       {"addi d100 s0 [4095]", "addiu d100 s100 [127]", "xnorr f7 s100"}},
      {"andi in place split", [](AsmCommands& c) { return c.ANDI(7, 7, 0x1000); }, {"andi d7 s7 [4096]"}},
      {"andi in place 1 MiB", [](AsmCommands& c) { return c.ANDI(7, 7, 0x100000); },
       {"addi d100 s0 [0]", "addiu d100 s100 [256]", "andr f7 s100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nextRegister = 100;
    EXPECT_EQ(recordTexts(c.build(ostrand)), c.expected);
  }
}

TEST_F(Builders, SplitOfAnotherOpcodeIsRefused) {
  EXPECT_EQ(refusal([&] { ostrand.immediateOp(opcode::ADDIU, 3, 4, 0x800000); }),
            "calling unknown function 'addiu'");
  EXPECT_EQ(recordTexts(ostrand.immediateOp(opcode::ADDIU, 3, 4, 5)), Texts{"addiu d3 s4 [5]"});
}

TEST_F(Builders, ValueImmediatesClampAndWarn) {
  const std::vector<AsmEntry> ori = ostrand.ORIValue(3, 4, Value(5e9));
  EXPECT_EQ(recordTexts(ori), (Texts{"addi d3 s0 [4095]", "addiu d3 s3 [524287]", "orr f3 s4"}));
  ASSERT_EQ(warnings, Texts{"value 5e+09 is out of range for 32 bits"});

  warnings.clear();
  EXPECT_EQ(ostrand.valueToImmediate(Value(-1e12)), static_cast<std::int32_t>(0x80000000u));
  EXPECT_EQ(warnings, Texts{"value -1e+12 is out of range for 32 bits"});

  warnings.clear();
  EXPECT_EQ(recordTexts(ostrand.ADDIValue(2, 0, Value(std::int32_t{7}))), Texts{"addi d2 s0 [7]"});
  EXPECT_EQ(recordTexts(ostrand.ANDIValue(2, 3, Value(std::string("12")))), Texts{"andi d2 s3 [12]"});
  EXPECT_TRUE(warnings.empty());
  // Failures other than a numeric overflow pass through.
  EXPECT_ANY_THROW(ostrand.ADDIValue(2, 0, Value(std::string("abc"))));
  EXPECT_THROW(ostrand.ADDIValue(2, 0, Value()), ValueException);
}

TEST_F(Builders, FixedRecords) {
  struct Case {
    const char* what;
    std::function<AsmEntry(AsmCommands&)> build;
    const char* expected;
  };
  const Case cases[] = {
      {"ADDR", [](AsmCommands& c) { return c.ADDR(3, 4); }, "addr f3 s4"},
      {"SUBR", [](AsmCommands& c) { return c.SUBR(3, 4); }, "subr f3 s4"},
      {"ANDR", [](AsmCommands& c) { return c.ANDR(3, 4); }, "andr f3 s4"},
      {"ORR", [](AsmCommands& c) { return c.ORR(3, 4); }, "orr f3 s4"},
      {"setZero", [](AsmCommands& c) { return c.setZero(5); }, "addi d5 s0 [0]"},
      {"setOne", [](AsmCommands& c) { return c.setOne(5); }, "addi d5 s0 [1]"},
      {"LD", [](AsmCommands& c) { return c.LD(2, 119); }, "ld d2 [119]"},
      {"ST", [](AsmCommands& c) { return c.ST(2, 34); }, "st s2 [34]"},
      {"LUSER", [](AsmCommands& c) { return c.LUSER(2, 5); }, "ld d2 [5]"},
      {"SUSER", [](AsmCommands& c) { return c.SUSER(2, 26); }, "st s2 [26]"},
      {"LDIO", [](AsmCommands& c) { return c.LDIO(2); }, "ld d2 [32]"},
      {"SDIO", [](AsmCommands& c) { return c.SDIO(2); }, "st s2 [32]"},
      {"SDI", [](AsmCommands& c) { return c.SDI(2); }, "st s2 [33]"},
      {"LTRIG", [](AsmCommands& c) { return c.LTRIG(2); }, "ld d2 [34]"},
      {"STRIG", [](AsmCommands& c) { return c.STRIG(2); }, "st s2 [34]"},
      {"LCNT", [](AsmCommands& c) { return c.LCNT(2, 1); }, "ld d2 [101]"},
      {"STOffset64", [](AsmCommands& c) { return c.STOffset64(28); }, "st s0 [92]"},
      {"syncStore", [](AsmCommands& c) { return c.syncStore(); }, "st s0 [110]"},
      {"BRNZ", [](AsmCommands& c) { return c.BRNZ(4, "L", false); }, "brnz s4 @L"},
      {"BRGZ", [](AsmCommands& c) { return c.BRGZ(4, "L", false); }, "brgz s4 @L"},
      {"PRF", [](AsmCommands& c) { return c.PRF(3, 4, 64); }, "prf f3 s4 [64]"},
      {"WPRF", [](AsmCommands& c) { return c.WPRF(); }, "wprf"},
      {"WWVF", [](AsmCommands& c) { return c.WWVF(); }, "wwvf"},
      {"CWVF", [](AsmCommands& c) { return c.CWVF(0xfffc3); }, "cwvf [1048515]"},
      {"CWVFR", [](AsmCommands& c) { return c.CWVFR(6); }, "cwvfr s6"},
      {"WTRIG", [](AsmCommands& c) { return c.WTRIG(3, 3); }, "wtrig f3 s3"},
      {"WTRIGI", [](AsmCommands& c) { return c.WTRIGI(31); }, "wtrigi [31]"},
      {"TRAP", [](AsmCommands& c) { return c.TRAP(); }, "trap"},
      {"NOP", [](AsmCommands& c) { return c.NOP(); }, "nop"},
      {"END", [](AsmCommands& c) { return c.END(); }, "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (AsmCommands* commands : {&ostrand, &pelmar}) {
      const AsmEntry e = c.build(*commands);
      EXPECT_EQ(recordText(e.instruction), c.expected);
      EXPECT_EQ(e.line, 42);
      EXPECT_FALSE(e.caseExit);
      EXPECT_EQ(e.statementId, -1);
      EXPECT_EQ(e.node, nullptr);
    }
  }
}

TEST_F(Builders, CoreSpecificBuilders) {
  struct Case {
    const char* what;
    std::function<AsmEntry(AsmCommands&)> build;
    const char* onOstrand;
    const char* onPelmar;
  };
  const Case cases[] = {
      {"JUMP", [](AsmCommands& c) { return c.JUMP("L", true); }, "brz s0 @L", "jmp @L"},
      {"BRZ R0", [](AsmCommands& c) { return c.BRZ(0, "L", false); }, "brz s0 @L", "jmp @L"},
      {"BRZ R4", [](AsmCommands& c) { return c.BRZ(4, "L", false); }, "brz s4 @L", "brz s4 @L"},
      {"WVF no second", [](AsmCommands& c) { return c.WVF(3, 0, 100); }, "wvf f3 s0 [100]", "wvfe s3 [100]"},
      {"WVF second", [](AsmCommands& c) { return c.WVF(3, 5, 0); }, "wvf f3 s5 [0]", "wvf f3 s5 [0]"},
      {"SSL", [](AsmCommands& c) { return c.SSL(4); }, "ssl f4 s4", "ssl f4 s0"},
      {"SSR", [](AsmCommands& c) { return c.SSR(4); }, "ssr f4 s4", "ssr f4 s0"},
      {"LDIOTRIG", [](AsmCommands& c) { return c.LDIOTRIG(2); }, "ld d2 [96]", "ld d2 [104]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recordText(c.build(ostrand).instruction), c.onOstrand);
    EXPECT_EQ(recordText(c.build(pelmar).instruction), c.onPelmar);
  }
  EXPECT_TRUE(ostrand.JUMP("L", true).caseExit);
  EXPECT_TRUE(pelmar.JUMP("L", true).caseExit);
  EXPECT_TRUE(ostrand.BRNZ(3, "L", true).caseExit);
  EXPECT_EQ(recordText(ostrand.WVFI(3, 0, 7).instruction), "wvfi f3 s0 [7]");
  EXPECT_EQ(recordText(pelmar.WVFS(1, 2, 7).instruction), "wvfs <1> s2 [7]");
  // Any non-zero select is 1; a missing register is R0.
  EXPECT_EQ(recordText(pelmar.WVFS(-3, -1, 0).instruction), "wvfs <1> s0 [0]");
  EXPECT_EQ(recordText(pelmar.WVFS(0, 0, 9).instruction), "wvfs <0> s0 [9]");
  EXPECT_EQ(recordText(pelmar.WVFT(3, 64).instruction), "wvfet s3 [64]");
}

TEST_F(Builders, RefusalsNameTheBuilder) {
  struct Case {
    std::function<void(AsmCommands&)> build;
    const char* text;
  };
  const Case cases[] = {
      {[](AsmCommands& c) { c.ADDI(-1, 0, 1); }, "addi command without valid register"},
      {[](AsmCommands& c) { c.ADDI(3, -1, 0x7fffff); }, "addi command without valid register"},
      {[](AsmCommands& c) { c.ANDI(-1, 2, 1); }, "andi command without valid register"},
      {[](AsmCommands& c) { c.ORIValue(2, -1, Value(std::int32_t{1})); }, "ori command without valid register"},
      {[](AsmCommands& c) { c.XNORI(-1, -1, 0); }, "xnori command without valid register"},
      {[](AsmCommands& c) { c.immediateWord(opcode::ADDIU, -1, 0, 0); }, "addiu command without valid register"},
      {[](AsmCommands& c) { c.ADDR(3, -1); }, "addr command without valid register"},
      {[](AsmCommands& c) { c.SUBR(-1, 3); }, "subr command without valid register"},
      {[](AsmCommands& c) { c.ANDR(-1, 3); }, "andr command without valid register"},
      {[](AsmCommands& c) { c.ORR(3, -1); }, "orr command without valid register"},
      {[](AsmCommands& c) { c.SSL(-1); }, "SSL command without valid register"},
      {[](AsmCommands& c) { c.SSR(-1); }, "SSR command without valid register"},
      {[](AsmCommands& c) { c.LD(-1, 5); }, "LD command without valid register"},
      {[](AsmCommands& c) { c.ST(-1, 5); }, "ST command without valid register"},
      {[](AsmCommands& c) { c.LUSER(-1, 5); }, "LUSER command without valid register"},
      {[](AsmCommands& c) { c.SUSER(-1, 5); }, "SUSER command without valid register"},
      {[](AsmCommands& c) { c.LDIO(-1); }, "LDIO command without valid register"},
      {[](AsmCommands& c) { c.SDIO(-1); }, "SDIO command without valid register"},
      {[](AsmCommands& c) { c.SDI(-1); }, "SDI command without valid register"},
      {[](AsmCommands& c) { c.LTRIG(-1); }, "LTRIG command without valid register"},
      {[](AsmCommands& c) { c.STRIG(-1); }, "STRIG command without valid register"},
      {[](AsmCommands& c) { c.LCNT(-1, 0); }, "LCNT command without valid register"},
      {[](AsmCommands& c) { c.LDIOTRIG(-1); }, "LDIOTRIG command without valid register"},
      {[](AsmCommands& c) { c.SMAP(-1, 2, 0); }, "SMAP command without valid register"},
      {[](AsmCommands& c) { c.SMAP(2, -1, 0); }, "SMAP command without valid register"},
      {[](AsmCommands& c) { c.BRZ(-1, "L", false); }, "BRZ command without valid register"},
      {[](AsmCommands& c) { c.BRNZ(-1, "L", false); }, "BRNZ command without valid register"},
      {[](AsmCommands& c) { c.BRGZ(-1, "L", false); }, "BRGZ command without valid register"},
      {[](AsmCommands& c) { c.PRF(-1, 2, 0); }, "PRF command without valid register"},
      {[](AsmCommands& c) { c.PRF(2, -1, 0); }, "PRF command without valid register"},
      {[](AsmCommands& c) { c.WTRIG(2, -1); }, "WTRIG command without valid register"},
      {[](AsmCommands& c) { c.WVF(-1, 0, 0); }, "WVF command without valid register"},
      {[](AsmCommands& c) { c.WVFI(-1, 0, 0); }, "WVFI command without valid register"},
      {[](AsmCommands& c) { c.WVFS(2, 3, 0); }, "value 2 is out of range for 1 bits"},
      {[](AsmCommands& c) { c.syncHandshake(-1, 3, true); }, "addi command without valid register"},
      {[](AsmCommands& c) { c.syncHandshake(3, -1, false); }, "addi command without valid register"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (AsmCommands* commands : {&ostrand, &pelmar}) {
      EXPECT_EQ(refusal([&] { c.build(*commands); }), c.text);
    }
  }
}

TEST_F(Builders, InstructionsACoreLacksAreRefused) {
  EXPECT_EQ(refusal([&] { ostrand.WVFI(3, 5, 0); }), "WVFI command without valid register");
  EXPECT_EQ(refusal([&] { pelmar.WVFI(3, 5, 0); }), "WVFI is not a valid opcode");
  EXPECT_EQ(refusal([&] { pelmar.WVFI(3, 0, 7); }), "WVFI is not a valid opcode");
  EXPECT_EQ(refusal([&] { ostrand.WVFS(1, 2, 0); }), "WVFS is not a valid opcode");
  EXPECT_EQ(refusal([&] { ostrand.WVFT(3, 0); }), "WVFT is not a valid opcode");
}

TEST_F(Builders, MapEntryAndSynchronisation) {
  EXPECT_EQ(recordTexts(pelmar.SMAP(3, 4, 1024 + 5)), (Texts{"addi d3 s0 [1029]", "st s3 [98]", "st s4 [99]"}));
  EXPECT_EQ(recordTexts(ostrand.syncPrologue()), (Texts{"st s0 [68]", "st s0 [69]"}));
  EXPECT_EQ(recordTexts(ostrand.syncHandshake(5, 6, true)),
            (Texts{"addi d6 s0 [0]", "addiu d6 s6 [1024]", "addi d5 s0 [1]", "st s5 [68]", "addi d5 s0 [0]",
                   "addiu d5 s5 [2048]", "wtrig f5 s5", "st s0 [68]", "wtrig f6 s6", "st s0 [68]"}));
  EXPECT_EQ(recordTexts(ostrand.syncHandshake(5, 6, false)),
            (Texts{"addi d6 s0 [0]", "addiu d6 s6 [1024]", "addi d5 s0 [0]", "addiu d5 s5 [2048]", "wtrig f5 s5",
                   "addi d5 s0 [1]", "st s5 [69]", "wtrig f6 s6", "st s0 [69]"}));
}

TEST_F(Builders, MarkersTakeLineZero) {
  const AsmEntry label = ostrand.label("loop_1");
  EXPECT_EQ(label.instruction.opcode, pseudo::LABEL);
  EXPECT_EQ(label.instruction.label, "loop_1");
  EXPECT_EQ(label.line, 0);
  const AsmEntry error = ostrand.message("x", true);
  EXPECT_EQ(error.instruction.opcode, pseudo::MESSAGE);
  EXPECT_EQ(error.instruction.label, "ex");
  EXPECT_EQ(error.line, 0);
  EXPECT_EQ(pelmar.message("note", false).instruction.label, "inote");
}

TEST_F(Builders, EntryIdsFollowThePerThreadCounter) {
  const AsmEntry first = ostrand.NOP();
  EXPECT_EQ(first.asmId, 0);
  const std::vector<AsmEntry> split = ostrand.ANDI(3, 4, 0x12345678);
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0].asmId, 1);
  EXPECT_EQ(split[1].asmId, 2);
  EXPECT_EQ(split[2].asmId, 3);
  // A refused build takes no id it returns.
  EXPECT_ANY_THROW(ostrand.LD(-1, 0));
  EXPECT_EQ(ostrand.NOP().asmId, 4);
  resetAsmIdCounter();
  EXPECT_EQ(pelmar.END().asmId, 0);
}

}  // namespace
}  // namespace orvane::sequencer
