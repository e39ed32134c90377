#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "sequencer/compiler/compiler.hpp"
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
    // The pipeline's own steps show best in the list the evaluator made; the optimiser's tests
    // ask for its passes.
    config.optimizerFlags = 0;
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
  config.core = 1;
  config.coreCount = 1;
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
  config.annotateSource = true;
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

namespace orvane::sequencer {
namespace {

// `depth` statement lists nested in one another around one declaration: evaluating the outermost
// keeps depth + 1 evaluations active at once.
std::shared_ptr<Expression> nestedLists(int depth) {
  auto leaf = std::make_shared<Expression>();
  leaf->type = ExpressionType::eVARIABLE;
  leaf->varType = VarType::cvar;
  leaf->name = "k";
  leaf->line = 1;
  std::shared_ptr<Expression> node = leaf;
  for (int i = 0; i < depth; ++i) {
    auto list = std::make_shared<Expression>();
    list->type = ExpressionType::eSTMTLIST;
    list->line = 1;
    list->children.push_back(node);
    node = list;
  }
  return node;
}

TEST(EvaluationDepth, FourHundredNinetyNineNestedEvaluationsPassAndFiveHundredFail) {
  AWGCompilerConfig config;
  const DeviceConstants constants = getDeviceConstants(8);
  Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  auto staticScope = StaticResources::create([](const std::string&) {});
  auto global = GlobalResources::create(staticScope);
  EXPECT_TRUE(compiler.evaluate(nestedLists(498), global));
  EXPECT_EQ(compiler.evalDepth, 0u);
  try {
    compiler.evaluate(nestedLists(499), global->createChild("deeper"));
    FAIL() << "evaluated";
  } catch (const CompilerException& e) {
    EXPECT_STREQ(e.what(), "Internal compiler error: Recursion depth limit (500) exceeded during program evaluation");
  }
  EXPECT_EQ(compiler.evalDepth, 0u);
}

}  // namespace
}  // namespace orvane::sequencer

namespace orvane::sequencer {
namespace {

TEST_F(PipelineTest, SectionDataAfterACompilation) {
  config.timingReport = true;
  compiler().compile("const rate = DEVICE_SAMPLE_RATE;\nvar v = 1;\n");
  EXPECT_TRUE(compiler().usesSampleRate());
  EXPECT_EQ(compiler().getChannelInfo().size(), 2u);
  EXPECT_TRUE(compiler().getNodeList().empty());
  const std::string report = compiler().getTimingReport();
  EXPECT_NE(report.find("\"type\":\"start\""), std::string::npos);
  EXPECT_NE(report.find("\"type\":\"end\""), std::string::npos);

  compiler().compile("var v = 1;\n");
  EXPECT_FALSE(compiler().usesSampleRate());
  config.timingReport = false;
  EXPECT_EQ(compiler().getTimingReport(), "");
}

}  // namespace
}  // namespace orvane::sequencer

namespace orvane::sequencer {
namespace {

// `count` values live at once, each loaded on its own line and incremented at the end.
std::string liveValues(int count) {
  std::string program;
  for (int i = 1; i <= count; ++i) program += "var a" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (int i = 1; i <= count; ++i) program += "a" + std::to_string(i) + "++;\n";
  return program;
}

TEST_F(PipelineTest, EveryOptimiserPassRunsOnTheProgramList) {
  config.optimizerFlags = 255;
  const auto records = compiler().compile("var copy(var a) {\n  return a;\n}\nvar x = 1;\nvar y = copy(x);\ny++;\n");
  // The jump to the return label and both labels are gone; the registers are the device's.
  EXPECT_EQ(listing(records), (std::vector<std::string>{"\taddi R1, R0, 1", "\taddi R2, R1, 0", "\taddi R1, R2, 0",
                                                        "\taddi R1, R1, 1", "\twwvf", "\tnop", "\tend"}));
}

TEST_F(PipelineTest, RegisterAllocationFailureIsAnErrorAtTheLineOfTheRegisterThatDidNotFit) {
  config.optimizerFlags = 255;
  config.dumpFlags = 1;
  EXPECT_EQ(failureOf(liveValues(15)), "");
  EXPECT_TRUE(compiler().getMessages().empty());

  dump.str("");
  EXPECT_EQ(failureOf(liveValues(16)), "Compiler error while assembling output file");
  const auto messages = compiler().getMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::error);
  EXPECT_EQ(messages[0].line, 16);
  EXPECT_EQ(messages[0].text, "run out of free registers, please reduce complexity");
  // The list is the planned one, with its virtual registers, and the dump still shows it.
  EXPECT_NE(dump.str().find("\nOutput file:\n"), std::string::npos);
  EXPECT_NE(dump.str().find("addi R16, R0, 16"), std::string::npos);
}

TEST_F(PipelineTest, ACancellationAfterPlanningEndsTheCompilationWithAnInterrupt) {
  // The optimiser's register passes ask last; with no passes, the question after the planner
  // has emitted the program is the last. Either way the compilation must not end in a program.
  for (const std::uint32_t flags : {255u, 0u}) {
    SCOPED_TRACE(flags);
    config.optimizerFlags = flags;
    config.dumpFlags = 4;
    auto counting = std::make_shared<CountingCancel>(std::numeric_limits<int>::max());
    compiler().setCancelCallback(counting);
    ASSERT_EQ(failureOf(liveValues(3)), "");
    const int total = counting->asked;

    dump.str("");
    auto last = std::make_shared<CountingCancel>(total);
    compiler().setCancelCallback(last);
    try {
      compiler().compile(liveValues(3));
      FAIL() << "compiled";
    } catch (const VQInterruptException& e) {
      EXPECT_STREQ(e.what(), "Compiler interrupted.");
    }
    EXPECT_EQ(last->asked, total);
    EXPECT_NE(dump.str().find("Generated Tree:"), std::string::npos);
    EXPECT_TRUE(compiler().getMessages().empty());
  }
}

TEST_F(PipelineTest, TheTimingReportMeasuresTheLinksOfAFreshRecorderPerCompilation) {
  config.optimizerFlags = 255;
  config.timingReport = true;
  const std::string program = "var copy(var a) {\n  return a;\n}\nvar x = 1;\nvar y = copy(x);\ny++;\n";
  compiler().compile(program);
  compiler().compile(program);
  const std::string report = compiler().getTimingReport();
  // One start and one end: the second compilation did not add to the first one's statements.
  const auto count = [&report](const std::string& text) {
    std::size_t n = 0;
    for (auto at = report.find(text); at != std::string::npos; at = report.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\"type\":\"start\""), 1u);
  EXPECT_EQ(count("\"type\":\"end\""), 1u);
  EXPECT_EQ(count("\"id\":\"0\""), 0u);
  // Start, the declarations, the increment, the end: the load of x, the call's two copies, then
  // the increment, wwvf and nop; six cycles in all.
  EXPECT_NE(report.find("\"delay\":\"0 ps\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"delay\":\"3.33 ns\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"delay\":\"6.67 ns\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"delay\":\"10 ns\""), std::string::npos) << report;
  EXPECT_EQ(count("\"never\":\"true\""), 0u) << report;
  EXPECT_EQ(report.find("-args"), std::string::npos);
}

}  // namespace
}  // namespace orvane::sequencer
