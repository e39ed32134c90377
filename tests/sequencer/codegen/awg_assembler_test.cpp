#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "sequencer/codegen/asm_expression.hpp"
#include "sequencer/codegen/awg_assembler.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"

namespace orvane::sequencer {
namespace {

// Record shorthands: the fields as the builders fill them.
Assembler rec(std::int32_t op) {
  Assembler r;
  r.opcode = op;
  return r;
}
Assembler imm(std::int32_t op, std::int32_t dest, std::int32_t src, std::int32_t value) {
  Assembler r = rec(op);
  r.destReg = dest;
  r.srcReg = src;
  r.immediates = {value};
  return r;
}
Assembler pair(std::int32_t op, std::int32_t first, std::int32_t src) {
  Assembler r = rec(op);
  r.firstReg = first;
  r.srcReg = src;
  return r;
}
Assembler store(std::int32_t src, std::int32_t address) {
  Assembler r = rec(opcode::ST);
  r.srcReg = src;
  r.immediates = {address};
  return r;
}
Assembler branch(std::int32_t op, std::int32_t src, const std::string& target) {
  Assembler r = rec(op);
  r.srcReg = src;
  r.label = target;
  return r;
}
Assembler label(const std::string& name) {
  Assembler r = rec(pseudo::LABEL);
  r.label = name;
  return r;
}
Assembler values(std::int32_t op, std::vector<std::int32_t> v) {
  Assembler r = rec(op);
  r.immediates = std::move(v);
  return r;
}

class Assembly : public ::testing::Test {
 protected:
  // Assembles `records`; true when it succeeded. The report goes to `report`.
  bool assemble(const std::vector<Assembler>& records) {
    report.str("");
    try {
      assembler.assembleAsmList(records, report);
      return true;
    } catch (const VQAWGCompilerException& e) {
      EXPECT_STREQ(e.what(), "Syntax error while assembling machine code");
      return false;
    }
  }
  const std::vector<std::uint32_t>& words() const { return assembler.getMachineCode(); }
  // The one error of a single-record assembly, without its position prefix.
  std::string onlyError(const Assembler& record) {
    EXPECT_FALSE(assemble({record}));
    const std::string text = assembler.getErrorReport();
    const std::string prefix = "Assembler Error (line: 1): ";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
  }

  DeviceConstants constants = getDeviceConstants(2);
  AWGAssembler assembler{constants};
  std::ostringstream report;
};

TEST_F(Assembly, WordsOfEveryForm) {
  Assembler wvfs = rec(opcode::WVFS);
  wvfs.leadValues = {1};
  wvfs.srcReg = 2;
  wvfs.immediates = {7};
  Assembler ld = rec(opcode::LD);
  ld.destReg = 5;
  ld.immediates = {104};
  Assembler wvf = rec(opcode::WVF);
  wvf.firstReg = 3;
  wvf.srcReg = 4;
  wvf.immediates = {0x1234};
  Assembler cwvfr = rec(opcode::CWVFR);
  cwvfr.srcReg = 9;
  Assembler jump = rec(opcode::JMP);
  jump.label = "top";
  struct Case {
    const char* what;
    Assembler record;
    std::uint32_t word;
  };
  const Case cases[] = {
      {"addi", imm(opcode::ADDI, 3, 0, 5), 0x43000005},
      {"addi -1", imm(opcode::ADDI, 3, 0, -1), 0x430fffff},
      {"addiu", imm(opcode::ADDIU, 3, 3, 0xfff80), 0x533fff80},
      {"store", store(2, 34), 0xf6200022},
      {"store to the last user register", store(15, 1023), 0xf6f003ff},
      {"wvfs", wvfs, 0x31200007},
      {"ld", ld, 0xd5000068},
      {"wvf", wvf, 0x23401234},
      {"xorr", pair(opcode::XORR, 1, 2), 0x61200007},
      {"ssl", pair(opcode::SSL, 4, 0), 0x64000005},
      {"wtrig", pair(opcode::WTRIG, 3, 3), 0xe3300000},
      {"nop", rec(pseudo::NOP), 0x40000000},
      {"nop whatever its operands", imm(pseudo::NOP, 3, 4, 5), 0x40000000},
      {"wprf", rec(opcode::WPRF), 0xf0000000},
      {"wwvf", rec(opcode::WWVF), 0xf1000000},
      {"trap", rec(opcode::TRAP), 0xf7000000},
      {"irpt", rec(opcode::IRPT), 0xf8000000},
      {"sync", rec(opcode::SYNC), 0xff000000},
      {"wtrigi 31", values(opcode::WTRIGI, {31}), 0xfd00001f},
      {"cwvf", values(opcode::CWVF, {0xcfffc1}), 0xf2cfffc1},
      {"cwvf -1", values(opcode::CWVF, {-1}), 0xf2ffffff},
      {"cwvfr", cwvfr, 0xf9900000},
      {"jmp to itself", jump, 0xfe000000},
      {"brz", branch(opcode::BRZ, 2, "top"), 0xf3200000},
      {"wvfet", [] { Assembler r = rec(opcode::WVFET); r.srcReg = 1; r.immediates = {64}; return r; }(), 0xfc100040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(assemble({label("top"), c.record})) << assembler.getErrorReport();
    ASSERT_EQ(words().size(), 2u);
    EXPECT_EQ(words()[0], c.word);
    EXPECT_EQ(words()[1], 0u);
  }
}

TEST_F(Assembly, EndWordAndLabels) {
  // An empty list stays empty.
  ASSERT_TRUE(assemble({}));
  EXPECT_TRUE(words().empty());
  EXPECT_EQ(assembler.getErrorReport(), "");
  // A program that ends in "end" gets nothing more.
  ASSERT_TRUE(assemble({rec(opcode::WWVF), rec(pseudo::END)}));
  EXPECT_EQ(words(), (std::vector<std::uint32_t>{0xf1000000, 0}));
  // Forward and backward references; a label at the end names the instruction count.
  ASSERT_TRUE(assemble({label("a"), branch(opcode::BRNZ, 1, "b"), label("b"), branch(opcode::BRGZ, 1, "a")}));
  EXPECT_EQ(words(), (std::vector<std::uint32_t>{0xf4100001, 0xf5100000, 0}));
}

TEST_F(Assembly, LabelsLandInTheirFields) {
  // A label operand fills whichever value field it stands in, whether it is defined before or
  // after the instruction.
  Assembler config = rec(opcode::CWVF);
  config.label = "three";
  Assembler play = rec(opcode::WVFS);
  play.leadValues = {1};
  play.srcReg = 2;
  play.label = "three";
  ASSERT_TRUE(assemble({rec(opcode::WWVF), label("one"), config, play, branch(opcode::BRZ, 1, "one"), label("three"),
                        rec(opcode::WWVF)}));
  EXPECT_EQ(words(), (std::vector<std::uint32_t>{0xf1000000, 0xf2000004, 0x31200004, 0xf3100001, 0xf1000000, 0}));
}

TEST_F(Assembly, LabelAtTheEndAndJumps) {
  Assembler jump = rec(opcode::JMP);
  jump.label = "end";
  ASSERT_TRUE(assemble({label("start"), jump, rec(opcode::WWVF), label("end")}));
  EXPECT_EQ(words(), (std::vector<std::uint32_t>{0xfe000002, 0xf1000000, 0}));
}

TEST_F(Assembly, OperandErrors) {
  Assembler wide = imm(opcode::ADDI, 3, 0, 1048576);
  Assembler lowest = imm(opcode::ADDI, 3, 0, -524288);
  Assembler belowLowest = imm(opcode::ADDI, 3, 0, -524289);
  Assembler mostNegative = imm(opcode::ADDI, 3, 0, static_cast<std::int32_t>(0x80000000u));
  Assembler ld = rec(opcode::LD);
  ld.destReg = 1;
  Assembler brzNoLabel = rec(opcode::BRZ);
  brzNoLabel.srcReg = 2;
  Assembler threeRegs = pair(opcode::ADDR, 1, 2);
  threeRegs.destReg = 3;
  Assembler wvfsSelect2 = rec(opcode::WVFS);
  wvfsSelect2.leadValues = {2};
  wvfsSelect2.srcReg = 1;
  wvfsSelect2.immediates = {0};
  Assembler labelAsRegister = rec(opcode::CWVFR);
  labelAsRegister.label = "x";
  struct Case {
    const char* what;
    Assembler record;
    const char* error;
  };
  const Case cases[] = {
      {"20-bit field overflow", wide, "value 1048576 is out of range for 20 bits"},
      {"20-bit field underflow", belowLowest, "value -524289 is out of range for 20 bits"},
      {"most negative number", mostNegative, "value -2147483648 is out of range for 20 bits"},
      {"wtrigi 32", values(opcode::WTRIGI, {32}), "value 32 is out of range for 5 bits"},
      {"wtrigi -100", values(opcode::WTRIGI, {-100}), "value -100 is out of range for 5 bits"},
      {"cwvf 2^24", values(opcode::CWVF, {1 << 24}), "value 16777216 is out of range for 24 bits"},
      {"wvfs select 2", wvfsSelect2, "value 2 is out of range for 1 bits"},
      {"register 16", imm(opcode::ADDI, 16, 0, 0), "register does not exist"},
      {"undefined label", branch(opcode::BRZ, 2, "nowhere"), "label 'nowhere' not found"},
      {"store past the user registers", store(2, 1024), "user register does not exist, just 1024 registers available"},
      {"store to a negative address", store(2, -1), "user register does not exist, just 1024 registers available"},
      {"ld with one operand", ld, "instruction ld (opcode 1) expects 2 arguments"},
      {"brz without label", brzNoLabel, "instruction brz (opcode 4) expects 2 arguments"},
      {"wwvf with an operand", values(opcode::WWVF, {1}), "instruction wwvf (opcode 4) expects 2 arguments"},
      {"jmp with no operand", rec(opcode::JMP), "instruction jmp (opcode 4) expects at least 1 argument(s), 0 argument(s) given"},
      {"st with three operands", values(opcode::ST, {1, 2, 3}), "instruction st (opcode 4) expects 2 arguments"},
      {"addi with one operand", values(opcode::ADDI, {1}), "instruction addi (opcode 3) expects at least 2 argument(s), 1 argument(s) given"},
      {"end with an operand", values(pseudo::END, {1}), "instruction end (opcode 0) expects 0 arguments"},
      {"value where a register goes", values(opcode::LD, {1, 2}), "wrong argument type, expected register"},
      {"label where a register goes", labelAsRegister, "wrong argument type, expected register"},
      {"deleted entry", rec(pseudo::NONE), "record without instruction (opcode -1) cannot be assembled"},
      {"message entry", [] { Assembler r = rec(pseudo::MESSAGE); r.label = "ehello"; return r; }(),
       "message record (opcode 3) cannot be assembled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(onlyError(c.record), c.error);
  }
  ASSERT_TRUE(assemble({lowest}));
  EXPECT_EQ(words()[0], 0x43080000u);
}

TEST_F(Assembly, ErrorWordsAndTheReport) {
  Assembler threeRegs = pair(opcode::ADDR, 1, 2);
  threeRegs.destReg = 3;
  EXPECT_FALSE(assemble({rec(opcode::WWVF), label("dup"), label("dup"), threeRegs, store(2, 1024),
                         branch(opcode::BRZ, 2, "missing"), rec(pseudo::END)}));
  const std::string expected =
      "Assembler Error (line: 3): label dup defined more than once\n\n"
      "Assembler Error (line: 4): addr, subr, andr, orr and xnorr expect exactly 2 arguments\n"
      "Assembler Error (line: 4): wrong argument type, expected value\n"
      "Assembler Error (line: 5): user register does not exist, just 1024 registers available\n"
      "Assembler Error (line: 6): label 'missing' not found\n";
  EXPECT_EQ(assembler.getErrorReport(), expected);
  EXPECT_EQ(report.str(), expected + "\n");
  // The words made so far stay: the failed operands contribute no bits, and no end word is
  // appended to a failed program.
  EXPECT_EQ(words(), (std::vector<std::uint32_t>{0xf1000000, 0x63100000, 0xf6200000, 0xf3200000, 0}));

  // A later assembly starts afresh.
  ASSERT_TRUE(assemble({label("dup"), rec(opcode::WWVF)}));
  EXPECT_EQ(assembler.getErrorReport(), "");
  EXPECT_EQ(words(), (std::vector<std::uint32_t>{0xf1000000, 0}));
}

TEST_F(Assembly, FirstLabelDefinitionWins) {
  Assembler jump = rec(opcode::JMP);
  jump.label = "x";
  EXPECT_FALSE(assemble({rec(opcode::WWVF), label("x"), rec(opcode::WWVF), label("x"), jump}));
  EXPECT_EQ(words()[2], 0xfe000001u);
}

TEST_F(Assembly, ListingLines) {
  Assembler commented = imm(opcode::ADDI, 3, 0, 5);
  commented.comment = "x = 5";
  Assembler longOne = branch(opcode::BRNZ, 12, "a_rather_long_label_name");
  longOne.comment = "loop";
  Assembler wvfs = rec(opcode::WVFS);
  wvfs.leadValues = {1};
  wvfs.srcReg = 2;
  wvfs.immediates = {7};
  struct Case {
    Assembler record;
    const char* line;
  };
  const Case cases[] = {
      {imm(opcode::ADDI, 3, 0, 5), "\taddi R3, R0, 5"},
      {branch(opcode::BRZ, 2, "L"), "\tbrz R2, L"},
      {wvfs, "\twvfs 1, R2, 7"},
      {rec(opcode::WWVF), "\twwvf"},
      {rec(opcode::WWVFQ), "\twprf"},
      {label("loop"), "loop:"},
      {rec(pseudo::NONE), "\t"},
      {[] { Assembler r = rec(pseudo::MESSAGE); r.label = "ehi"; return r; }(), "\t ehi"},
      {commented, "\taddi R3, R0, 5          // x = 5"},
      {longOne, "\tbrnz R12, a_rather_long_label_name// loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.record.toString(), c.line);
  }
}

TEST_F(Assembly, PrintedProgram) {
  Assembler commented = imm(opcode::ADDI, 3, 0, 5);
  commented.comment = "x";
  ASSERT_TRUE(assemble({label("start"), commented, label("loop"), label("again"), branch(opcode::BRNZ, 3, "loop")}));
  std::ostringstream out;
  assembler.printMachineCode(0x10, out);
  EXPECT_EQ(out.str(),
            "start\n"
            "00000010: 43000005 \taddi R3, R0, 5          // x\n"
            "loop\n"
            "00000011: f4300001 \tbrnz R3, loop\n"
            "00000012: 00000000 \tend\n");
}

TEST(AsmExpressionTree, OperandOrder) {
  Assembler r;
  r.opcode = opcode::WVFS;
  r.leadValues = {1};
  r.destReg = 4;
  r.firstReg = 5;
  r.srcReg = 6;
  r.immediates = {7, 8};
  r.label = "L";
  const AsmExpression node = AsmExpression::makeInstruction(r);
  EXPECT_EQ(node.kind, AsmExpression::Instruction);
  EXPECT_EQ(node.opcode, opcode::WVFS);
  ASSERT_EQ(node.args.size(), 7u);
  const AsmExpression::Kind kinds[] = {AsmExpression::Value,    AsmExpression::Register, AsmExpression::Register,
                                       AsmExpression::Register, AsmExpression::Value,    AsmExpression::Value,
                                       AsmExpression::Label};
  const std::int32_t numbers[] = {1, 4, 5, 6, 7, 8, 0};
  for (std::size_t i = 0; i < node.args.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(node.args[i].kind, kinds[i]);
    EXPECT_EQ(node.args[i].value, numbers[i]);
  }
  EXPECT_EQ(node.args[6].name, "L");
  EXPECT_FALSE(AsmExpression::makeLabel("").has_value());
  // Register 0 counts, -1 means no register.
  r = Assembler{};
  r.opcode = opcode::ADDI;
  r.destReg = 0;
  EXPECT_EQ(AsmExpression::makeInstruction(r).args.size(), 1u);
}

}  // namespace
}  // namespace orvane::sequencer
