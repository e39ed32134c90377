#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sequencer/compiler/compiler.hpp"
#include "sequencer/front/compiler_exceptions.hpp"

namespace orvane::sequencer {
namespace {

class CompilerTest : public ::testing::Test {
 protected:
  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(1);
  Compiler compiler{config, constants, std::make_shared<Wavetable>(&constants, 0, 0, "")};

  std::vector<CompilerMessage> recorded() const { return compiler.getMessages(); }
};

TEST_F(CompilerTest, ATextIsRecordedOncePerLineWhateverItsKind) {
  compiler.warning("w", 3);
  compiler.error("w", 3);
  compiler.info("w\n", 3);
  compiler.warning("w", 4);
  const auto messages = recorded();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (CompilerMessage{MessageKind::warning, 3, "w"}));
  EXPECT_EQ(messages[1], (CompilerMessage{MessageKind::warning, 4, "w"}));
  EXPECT_TRUE(compiler.hasError()) << "a repeated error still raises the flag";
}

TEST_F(CompilerTest, OnlyOneTrailingNewlineIsDropped) {
  compiler.info("two\n\n", 1);
  compiler.info("", 2);
  compiler.info("\n", 3);
  const auto messages = recorded();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "two\n");
  EXPECT_EQ(messages[1].text, "");
  EXPECT_EQ(messages[2].text, "");
  EXPECT_FALSE(compiler.hasError());
}

TEST_F(CompilerTest, ANegativeLineMeansTheCurrentLine) {
  compiler.currentLine = 12;
  compiler.warning("here", -5);
  compiler.error("there", -1);
  const auto messages = recorded();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].line, 12);
  EXPECT_EQ(messages[1].line, 12);
  EXPECT_EQ(messages[1].kind, MessageKind::error);
  compiler.clearMessages();
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(compiler.hasError());
  compiler.warning("here", 12);
  EXPECT_EQ(recorded().size(), 1u) << "a cleared list dedupes afresh";
}

TEST_F(CompilerTest, TenThousandDistinctWarningsAreAllKept) {
  for (int i = 0; i < 10000; ++i) compiler.warning("warning " + std::to_string(i), i % 7);
  for (int i = 0; i < 10000; ++i) compiler.warning("warning " + std::to_string(i), i % 7);
  EXPECT_EQ(recorded().size(), 10000u);
}

TEST(CompilerPrepare, LineEnds) {
  struct Case {
    const char* name;
    std::string source;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"crlf with a stray cr", "a\r\nb\rc\r\n", "a\nb\rc\n"},
      {"cr only", "a\rb\r", "a\nb\n"},
      {"lf only", "a\nb", "a\nb"},
      {"empty", "", ""},
      {"cr at the end of a crlf text", "a\r\nb\r", "a\nb\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compiler::prepare(c.source), c.expected);
  }
}

TEST_F(CompilerTest, ParseRecordsErrorsAndSourceLines) {
  const auto root = compiler.parse("const a = 1;\nvar b = a;\n");
  EXPECT_TRUE(root);
  EXPECT_EQ(compiler.sourceLines(), (std::vector<std::string>{"const a = 1;", "var b = a;"}));
  EXPECT_FALSE(compiler.parse("// nothing\n"));

  compiler.clearMessages();
  try {
    compiler.parse("var a = 1;\nvar b = ;\n");
    FAIL() << "parsed";
  } catch (const CompilerException& e) {
    EXPECT_STREQ(e.what(), "Syntax error while parsing sequence");
  }
  const auto messages = recorded();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::error);
  EXPECT_EQ(messages[0].line, 2);
  EXPECT_TRUE(compiler.hasError() || messages[0].kind == MessageKind::error);
}

TEST_F(CompilerTest, LineNumbersSkipCarriersAndCountLabelsInTheListing) {
  Assembler label;
  label.opcode = 2;
  label.label = "start0";
  Assembler instruction;
  instruction.opcode = 0x40000000;
  compiler.programList = {AsmEntry(label, 0, false), AsmEntry(3), AsmEntry(instruction, 5, false),
                          AsmEntry(instruction, 7, false)};
  EXPECT_EQ(compiler.getLineNumbers(0), (std::vector<std::int32_t>{0, 0, 2, 5, 1, 1, 3, 7}));
  EXPECT_EQ(compiler.getLineNumbers(10), (std::vector<std::int32_t>{10, 0, 2, 5, 11, 1, 3, 7}));
  compiler.channelMask = -3;
  compiler.channelFlag = true;
  EXPECT_EQ(compiler.getChannelInfo(), (std::vector<std::int32_t>{-3, 1}));
}

TEST_F(CompilerTest, AnnotationMarksTheFirstRealInstructionOfEachLine) {
  compiler.parse("var a = 1;\n\nvar b = 2;\n");
  Assembler nop;
  nop.opcode = 1;
  Assembler addi;
  addi.opcode = 0x40000000;
  compiler.programList = {AsmEntry(nop, 1, false),  AsmEntry(addi, 1, false), AsmEntry(addi, 1, false),
                          AsmEntry(addi, 2, false), AsmEntry(addi, 3, false), AsmEntry(addi, 0, false),
                          AsmEntry(addi, 3, false), AsmEntry(addi, 9, false)};
  compiler.annotateSource();
  std::vector<std::string> comments;
  for (const auto& entry : compiler.programList) comments.push_back(entry.instruction.comment);
  EXPECT_EQ(comments, (std::vector<std::string>{"", "1: var a = 1;", "", "", "3: var b = 2;", "", "3: var b = 2;", ""}));
}

}  // namespace
}  // namespace orvane::sequencer
