#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "sequencer/front/compile/compiler.hpp"
#include "sequencer/front/compiler_exceptions.hpp"

namespace orvane::sequencer {
namespace {

// Answers true from its `stopAt`-th question on (0: never); counts the questions.
class CountingCancel : public CancelCallback {
 public:
  explicit CountingCancel(int stopAt) : stopAt_(stopAt) {}
  bool cancelled() override { return stopAt_ > 0 && ++asked >= stopAt_; }
  int asked = 0;

 private:
  int stopAt_;
};

class ThrowingCancel : public CancelCallback {
 public:
  bool cancelled() override { throw std::runtime_error("callback broke"); }
};

class PipelineTest : public ::testing::Test {
 protected:
  explicit PipelineTest(std::int32_t deviceCode = 8) {
    config.deviceCode = deviceCode;
    constants = getDeviceConstants(static_cast<std::uint32_t>(deviceCode));
  }

  Compiler& compiler() {
    if (!compiler_) {
      compiler_ = std::make_unique<Compiler>(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
      compiler_->setDumpStream(dump);
    }
    return *compiler_;
  }

  // The exception text of compiling `source`, or "" when it compiles.
  std::string failureOf(const std::string& source) {
    try {
      compiler().compile(source);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::vector<std::string> listing(const std::vector<Assembler>& records) {
    std::vector<std::string> lines;
    for (const auto& r : records) lines.push_back(r.toString());
    return lines;
  }

  AWGCompilerConfig config;
  DeviceConstants constants;
  std::ostringstream dump;

 private:
  std::unique_ptr<Compiler> compiler_;
};

TEST_F(PipelineTest, AnEmptyProgramYieldsNothingAndRecordsNothing) {
  config.dumpFlags = 31;
  EXPECT_TRUE(compiler().compile("// only a comment\n").empty());
  EXPECT_TRUE(compiler().getMessages().empty());
  EXPECT_EQ(dump.str(), "");
}

TEST_F(PipelineTest, ADeviceIndexNotBelowTheCountIsRefusedBeforeParsing) {
  config.deviceIndex = 1;
  config.deviceCount = 1;
  EXPECT_EQ(failureOf("syntax error here"), "invalid device nr 1, just 1 devices activated");
  EXPECT_TRUE(compiler().getMessages().empty());
}

TEST_F(PipelineTest, TheProgramListIsFramedByStartLabelAndTheFinalThree) {
  config.dumpFlags = 1 | 2;
  const auto records = compiler().compile("var v = 5;\n");
  EXPECT_EQ(listing(records), (std::vector<std::string>{"start0:", "\taddi R1, R0, 5", "\twwvf", "\tnop", "\tend"}));
  const std::string text = dump.str();
  EXPECT_EQ(text.find("Generated Abstract Syntax Tree:\n-----------------------------------------------\n"), 0u);
  EXPECT_NE(text.find("\nOutput file:\n-----------------------------------------------\n"), std::string::npos);
  EXPECT_NE(text.find("  1 (  0): \taddi R1, R0, 5\n"), std::string::npos);
  EXPECT_EQ(compiler().getLineNumbers(0), (std::vector<std::int32_t>{0, 0, 2, 1, 1, 1, 3, 0, 2, 2, 4, 0, 3, 3, 5, 0}));
}

TEST_F(PipelineTest, MainGivesTheLoadEntryTheIdOfItsFirstNode) {
  compiler().compile("var a = 1;\nvoid main() {\n  var b = 2;\n}\n");
  const auto& list = compiler().programList;
  ASSERT_GE(list.size(), 2u);
  const AsmEntry& load = list[1];
  ASSERT_TRUE(load.node);
  EXPECT_EQ(load.node->type, NodeType::load);
  ASSERT_TRUE(compiler().programNode);
  EXPECT_EQ(load.asmId, compiler().programNode->asmId);
  EXPECT_EQ(load.node->next, compiler().programNode);
}

TEST_F(PipelineTest, FailuresNameTheirStage) {
  struct Case {
    const char* name;
    std::string source;
    std::string failure;
    std::string firstMessage;
  };
  const std::vector<Case> cases = {
      {"syntax", "var a = ;\n", "Syntax error while parsing sequence", "error 1: syntax error, unexpected ';'"},
      {"program error", "const c = 1;\nc = 2;\n", "Compiler error while evaluating sequence",
       "error 2: tried to modify const value"},
      {"return outside a function", "return 1;\n", "Internal compiler error",
       "error 1: return statement not in a function"},
      {"recursion", "void f() { f(); }\nf();\n", "Error in sequence",
       "error 1: Internal compiler error: Recursion depth limit (500) exceeded during program evaluation"},
      {"mutual recursion", "void g();\nvoid f() { g(); }\nvoid g() { f(); }\nf();\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failure = failureOf(c.source);
    if (c.failure.empty()) continue;  // only: ends at all, without a crash
    EXPECT_EQ(failure, c.failure);
    const auto messages = compiler().getMessages();
    ASSERT_FALSE(messages.empty());
    const auto& m = messages.front();
    EXPECT_EQ((m.kind == MessageKind::error ? "error " : "warning ") + std::to_string(m.line) + ": " + m.text,
              c.firstMessage);
  }
}

TEST_F(PipelineTest, ASecondCompileStartsAfresh) {
  failureOf("const c = 1;\nc = 2;\n");
  EXPECT_FALSE(compiler().getMessages().empty());
  EXPECT_EQ(failureOf("var a = 1;\n"), "");
  EXPECT_TRUE(compiler().getMessages().empty());
  EXPECT_EQ(compiler().sourceLines(), (std::vector<std::string>{"var a = 1;"}));
  EXPECT_EQ(compiler().programList.front().instruction.label, "start0");
}

TEST_F(PipelineTest, CancellationEndsTheCompilationWithAnInterrupt) {
  const std::string program = "var a = 1;\nvar b = 2;\nvar c = 3;\n";
  for (const int stopAt : {1, 2, 5}) {
    SCOPED_TRACE(stopAt);
    auto cancel = std::make_shared<CountingCancel>(stopAt);
    compiler().setCancelCallback(cancel);
    try {
      compiler().compile(program);
      FAIL() << "compiled";
    } catch (const VQInterruptException& e) {
      EXPECT_STREQ(e.what(), "Compiler interrupted.");
    }
    EXPECT_EQ(cancel->asked, stopAt);
    for (const auto& m : compiler().getMessages()) EXPECT_NE(m.kind, MessageKind::error) << m.text;
  }
}

TEST_F(PipelineTest, AnExpiredCallbackIsIgnoredAndAThrowingOnePassesItsException) {
  {
    auto gone = std::make_shared<CountingCancel>(1);
    compiler().setCancelCallback(gone);
  }
  EXPECT_EQ(listing(compiler().compile("var a = 1;\n")).size(), 5u);

  auto throwing = std::make_shared<ThrowingCancel>();
  compiler().setCancelCallback(throwing);
  EXPECT_EQ(failureOf("var a = 1;\n"), "callback broke");
}

TEST_F(PipelineTest, OnlyTheFirstRealInstructionOfALineIsAnnotated) {
  config.annotateListing = true;
  const auto records = compiler().compile("var v = 3000000;\nvar w = v;\n");
  std::vector<std::string> comments;
  for (const auto& r : records) comments.push_back(r.comment);
  EXPECT_EQ(comments, (std::vector<std::string>{"", "1: var v = 3000000;", "", "2: var w = v;", "", "", ""}));
}

TEST_F(PipelineTest, ValuesAndTheirTexts) {
  struct Case {
    std::string token;
    VarType type;
    double number;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\"abc\"", VarType::string, 0, "abc"}, {"'abc'", VarType::string, 0, "abc"},
      {"\"abc'", VarType::string, 0, "\"abc'"}, {"\"\"", VarType::string, 0, ""},
      {"\"", VarType::string, 0, ""},         {"", VarType::notype, 1234567, "1.2346e+06"},
      {"", VarType::notype, 3.14159, "3.1416"}, {"", VarType::notype, 0.5, "0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + c.text);
    auto node = std::make_shared<Expression>();
    node->type = ExpressionType::eVALUE;
    node->varType = c.type == VarType::string ? VarType::string : VarType::const_;
    node->name = c.token;
    node->value = c.number;
    const auto results = compiler().evalValue(node);
    EXPECT_EQ(results->text, c.text);
    ASSERT_EQ(results->valueCount(), 1u);
    EXPECT_EQ(results->values.front().varType, c.type == VarType::string ? VarType::string : VarType::const_);
  }
}

TEST_F(PipelineTest, ALongProgramAndManyWarningsStayBounded) {
  std::string program;
  for (int i = 0; i < 100000; ++i) program += "cvar c" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  EXPECT_EQ(listing(compiler().compile(program)).size(), 4u);

  std::string warnings = "cvar k = 0;\n";
  for (int i = 0; i < 10000; ++i) warnings += "k = 1; ;\n";
  EXPECT_EQ(failureOf(warnings), "");
  EXPECT_EQ(compiler().getMessages().size(), 10000u);
}

}  // namespace
}  // namespace orvane::sequencer
