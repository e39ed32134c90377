#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/parse_context.hpp"
#include "sequencer/front/parser.hpp"

namespace orvane::sequencer {
namespace {

// Parses with a context that collects the messages as "line: text".
class ParserTest : public ::testing::Test {
 protected:
  std::shared_ptr<Expression> parse(std::string_view text) { return parseProgram(context, text); }

  // The failure text of a parse that must fail.
  std::string failure(std::string_view text) {
    try {
      parse(text);
      return "parsed";
    } catch (const CompilerException& e) {
      return e.what();
    }
  }

  static std::string dump(const std::shared_ptr<Expression>& tree) {
    std::ostringstream out;
    dumpExpression(tree, "", out);
    return out.str();
  }

  std::vector<std::string> messages;
  ParseContext context{[this](std::int32_t line, const std::string& text) {
    messages.push_back(std::to_string(line) + ": " + text);
  }};
};

TEST_F(ParserTest, ProgramsWithoutItemsGiveNoTreeAndNoMessage) {
  const std::string_view texts[] = {"", "   \n\t", "// only a comment", "/* open block", "/* a */ // b\n",
                                    std::string_view("\0x = ;", 6)};
  for (const auto text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(text), nullptr);
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(ParserTest, FailuresNameTheirCauseAndOnlyTheFirstSyntaxErrorIsReported) {
  EXPECT_EQ(failure("x = 1 y = 2 z"), "Syntax error while parsing sequence");
  EXPECT_EQ(messages, (std::vector<std::string>{"1: syntax error, unexpected IDENTIFIER, expecting ';'"}));
  messages.clear();
  EXPECT_EQ(failure("x = #1;"), "Syntax error while parsing sequence");
  EXPECT_EQ(messages, (std::vector<std::string>{"1: Unexpected character"}));
}

TEST_F(ParserTest, ContextIsResetForEachParse) {
  EXPECT_EQ(failure("\n\n#"), "Syntax error while parsing sequence");
  messages.clear();
  const auto tree = parse("/* comment open at the last parse? */\nx;");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->line, 2);
  EXPECT_FALSE(context.hasError());
}

TEST_F(ParserTest, CarriageReturnsCountLinesAsNewlinesDo) {
  for (const std::string_view text : {"a;\nb;\nc = ;", "a;\r\nb;\r\nc = ;", "a;\rb;\nc;\nd = ;"}) {
    SCOPED_TRACE(text);
    messages.clear();
    failure(text);
    EXPECT_EQ(messages, (std::vector<std::string>{"3: syntax error, unexpected ';'"}));
  }
}

TEST_F(ParserTest, OutOfRangeLiteralsFailTheParseAtTheirLine) {
  EXPECT_EQ(failure("x = 1;\ny = " + std::string(100, '7') + ";\nz = 0b" + std::string(65, '1') + ";"),
            "Syntax error while parsing sequence");
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "2: value " + std::string(100, '7') + " is out of range for 32 bits",
                          "3: value 0b" + std::string(65, '1') + " is out of range for 64 bits",
                      }));
}

TEST_F(ParserTest, AThrowingListenerFailsTheParseWithItsOwnException) {
  ParseContext throwing([](std::int32_t, const std::string&) { throw std::logic_error("listener"); });
  for (const std::string_view text : {"x = ;", "#", "x = (((1;"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseProgram(throwing, text), std::logic_error);
  }
}

TEST_F(ParserTest, WithoutAListenerErrorsStillFail) {
  ParseContext silent;
  EXPECT_THROW(parseProgram(silent, "x = ;"), CompilerException);
  EXPECT_THROW(parseProgram(silent, "x = 1; #"), CompilerException);
  EXPECT_NE(parseProgram(silent, "x = 1;"), nullptr);
}

TEST_F(ParserTest, DeepLeftNestingParsesClonesDumpsAndFreesWithoutRecursion) {
  // A left-associative chain builds a tree as deep as it is long; the parser's stack stays flat.
  constexpr int kTerms = 300000;
  std::string text = "x = 1";
  text.reserve(kTerms * 2 + 8);
  for (int i = 1; i < kTerms; ++i) text += "+1";
  text += ";";
  auto tree = parse(text);
  ASSERT_NE(tree, nullptr);
  auto copy = cloneExpression(tree);
  tree.reset();
  std::size_t depth = 0;
  for (auto node = copy->children[1]; node && !node->children.empty(); node = node->children[0]) ++depth;
  EXPECT_EQ(depth, static_cast<std::size_t>(kTerms - 1));

  std::string postfix = "x";
  for (int i = 0; i < 200000; ++i) postfix += "++";
  postfix += ";";
  EXPECT_NE(parse(postfix), nullptr);
}

TEST_F(ParserTest, LargeInputsParseOrFailCleanly) {
  const std::string identifier(1 << 20, 'a');
  const auto tree = parse(identifier + " = 1;");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->children[0]->name, identifier);

  std::string program;
  while (program.size() < (10u << 20)) program += "var v = (a + 0x1F) * b[2] - f(c, 3.5); if (v) { v += 1; } else { v--; }\n";
  // Ten megabytes of program, all parsed before the error on its last line.
  program += "oops = ;\n";
  EXPECT_EQ(failure(program), "Syntax error while parsing sequence");
  const auto lines = std::count(program.begin(), program.end(), '\n');
  EXPECT_EQ(messages.back(), std::to_string(lines) + ": syntax error, unexpected ';'");
}

TEST(Builders, CompoundAssignmentCopiesTheTargetAndMarksTheOperand) {
  ParseContext context;
  const auto tree = parseProgram(context, "a[i] += b;");
  ASSERT_EQ(tree->op, OperatorType::assign);
  const auto& target = tree->children[0];
  const auto& inner = tree->children[1];
  ASSERT_EQ(inner->op, OperatorType::add);
  const auto& operand = inner->children[0];
  EXPECT_NE(target, operand);
  EXPECT_EQ(target->accessMode, 2);
  EXPECT_EQ(target->valueKind, 0);
  EXPECT_EQ(operand->accessMode, 0);
  EXPECT_EQ(operand->valueKind, 1);
  // The copy shares the operand's children.
  EXPECT_EQ(target->children[0], operand->children[0]);
}

TEST(Builders, DeclarationsWriteTheirTypeIntoEachItem) {
  ParseContext context;
  const auto tree = parseProgram(context, "var a = 1,\n b;");
  ASSERT_EQ(tree->type, ExpressionType::eDECLLIST);
  const auto& initialised = tree->children[0];
  EXPECT_EQ(initialised->varType, VarType::var);
  EXPECT_EQ(initialised->children[0]->varType, VarType::notype);
  EXPECT_EQ(tree->children[1]->varType, VarType::var);
  EXPECT_EQ(tree->children[1]->line, 2);
  EXPECT_EQ(initialised->line, 2);
}

// A type keyword that stands in the tree, as a parameter without a name or a function's return
// type, keeps the line it was read on, also when the node is made lines later.
TEST(Builders, TypeNodesKeepTheLineOfTheirKeyword) {
  ParseContext context;
  const auto tree = parseProgram(context, "void\nf(var\n) {\n}");
  ASSERT_EQ(tree->type, ExpressionType::eFUNCTION);
  ASSERT_EQ(tree->children.size(), 4u);
  const auto& parameter = tree->children[1];
  EXPECT_EQ(parameter->type, ExpressionType::eVARIABLETYPE);
  EXPECT_EQ(parameter->varType, VarType::var);
  EXPECT_EQ(parameter->line, 2);
  const auto& returnType = tree->children[3];
  EXPECT_EQ(returnType->type, ExpressionType::eVARIABLETYPE);
  EXPECT_EQ(returnType->varType, VarType::void_);
  EXPECT_EQ(returnType->line, 1);
}

TEST(Builders, LiteralsAndCallsAreValueKindTwo) {
  ParseContext context;
  const auto tree = parseProgram(context, "f(1, \"s\");");
  EXPECT_EQ(tree->valueKind, 2);
  const auto& arguments = tree->children[1];
  ASSERT_EQ(arguments->type, ExpressionType::eARGLIST);
  EXPECT_EQ(arguments->children[0]->valueKind, 2);
  EXPECT_EQ(arguments->children[0]->varType, VarType::notype);
  EXPECT_EQ(arguments->children[1]->varType, VarType::string);
  EXPECT_EQ(arguments->children[1]->name, "\"s\"");
}

TEST(SyntaxTree, CloneSurvivesTheOriginalAndSharesNothing) {
  ParseContext context;
  auto original = parseProgram(context, "void f(var a) { if (a) { a += 1; } else return; }\nf(2);");
  const std::string before = [&] {
    std::ostringstream out;
    dumpExpression(original, "", out);
    return out.str();
  }();
  auto copy = cloneExpression(original);
  std::vector<const Expression*> originals;
  std::vector<std::shared_ptr<Expression>> stack{original};
  while (!stack.empty()) {
    auto node = stack.back();
    stack.pop_back();
    if (!node) continue;
    originals.push_back(node.get());
    for (const auto& child : node->children) stack.push_back(child);
  }
  original.reset();
  std::ostringstream after;
  dumpExpression(copy, "", after);
  EXPECT_EQ(after.str(), before);
  stack = {copy};
  while (!stack.empty()) {
    auto node = stack.back();
    stack.pop_back();
    if (!node) continue;
    EXPECT_EQ(node.use_count(), 2) << "a node of the copy is shared";
    for (const auto& child : node->children) stack.push_back(child);
  }
  EXPECT_EQ(cloneExpression(nullptr), nullptr);
}

// The nodes of one parse share their memory: a part of the tree that is kept after the rest of
// it, its context and a later parse are gone stays whole, and parts may be let go on other
// threads, also at the same time.
TEST(SyntaxTree, PartsOfATreeLiveAsLongAsTheyAreHeldOnAnyThread) {
  const auto dump = [](const std::shared_ptr<Expression>& node) {
    std::ostringstream out;
    dumpExpression(node, "", out);
    return out.str();
  };
  std::shared_ptr<Expression> function;
  std::shared_ptr<Expression> first;
  std::shared_ptr<Expression> second;
  std::string functionDump;
  std::string firstDump;
  {
    ParseContext context;
    const auto tree = parseProgram(context, "void f(var a) { a += 1; }\nf(2);\nf(3);");
    ASSERT_EQ(tree->children.size(), 2u);
    function = tree->children[0];
    first = tree->children[1]->children[0];
    second = tree->children[1]->children[1];
    functionDump = dump(function);
    firstDump = dump(first);
    EXPECT_NE(parseProgram(context, "x = 1;"), nullptr);
  }
  EXPECT_EQ(dump(function), functionDump);
  EXPECT_EQ(dump(first), firstDump);
  EXPECT_EQ(second->children[1]->value, 3.0);

  std::thread([kept = std::move(function)]() mutable {
    EXPECT_EQ(kept->type, ExpressionType::eFUNCTION);
    kept.reset();
  }).join();
  std::atomic<int> ready{0};
  const auto release = [&ready](std::shared_ptr<Expression> kept) {
    ++ready;
    while (ready < 2) std::this_thread::yield();
    kept.reset();
  };
  std::thread a(release, std::move(first));
  std::thread b(release, std::move(second));
  a.join();
  b.join();
}

// The lists of children lie with the nodes: a list moved out of its node stays valid after the
// tree and its context are gone, and lists of one tree may grow on several threads at once.
TEST(SyntaxTree, ListsOfChildrenOutliveTheirTreeAndGrowOnAnyThread) {
  ExpressionList arguments;
  std::shared_ptr<Expression> call;
  {
    ParseContext context;
    const auto tree = parseProgram(context, "f(1, 2);\ng(3, 4);");
    ASSERT_EQ(tree->type, ExpressionType::eSTMTLIST);
    arguments = std::move(tree->children[0]->children[1]->children);
    call = tree->children[1];
  }
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(arguments[1]->value, 2.0);
  const std::shared_ptr<Expression> callArguments = call->children[1];
  constexpr std::size_t kAdded = 2000;
  const auto grow = [](ExpressionList& list, double value) {
    for (std::size_t i = 0; i < kAdded; ++i) {
      auto node = std::make_shared<Expression>();
      node->value = value;
      list.push_back(std::move(node));
    }
  };
  std::thread first(grow, std::ref(call->children), 5.0);
  std::thread second(grow, std::ref(callArguments->children), 6.0);
  grow(arguments, 7.0);
  first.join();
  second.join();
  const auto expectGrown = [](const ExpressionList& list, double kept, double added) {
    ASSERT_EQ(list.size(), 2 + kAdded);
    EXPECT_EQ(list[1]->value, kept);
    EXPECT_TRUE(std::all_of(list.begin() + 2, list.end(), [added](const auto& node) { return node->value == added; }));
  };
  expectGrown(arguments, 2.0, 7.0);
  expectGrown(callArguments->children, 4.0, 6.0);
  ASSERT_EQ(call->children.size(), 2 + kAdded);
  EXPECT_EQ(call->children[0]->name, "g");
  call.reset();
  EXPECT_EQ(callArguments->children[0]->value, 3.0);
}

TEST(SyntaxTree, NamesOfKindsCommandsAndOperators) {
  EXPECT_EQ(expressionTypeToString(ExpressionType::eVALUE), "eVALUE");
  EXPECT_EQ(expressionTypeToString(static_cast<ExpressionType>(13)), "");
  EXPECT_EQ(commandTypeToString(CommandType::eNOCMD), "eNOCMD");
  EXPECT_EQ(commandTypeToString(static_cast<CommandType>(-1)), "");
  EXPECT_EQ(operatorToString(OperatorType::shiftRight), ">>");
  EXPECT_EQ(operatorToString(OperatorType::shiftLeft), "<<");
  EXPECT_EQ(operatorToString(OperatorType::none), "");
  EXPECT_EQ(varTypeToString(VarType::cvar), "cvar");
  EXPECT_EQ(varTypeToString(static_cast<VarType>(9)), "notype");
}

TEST(SyntaxTree, DumpUsesThePrefixAndDefaultNumberFormat) {
  auto node = std::make_shared<Expression>();
  node->type = ExpressionType::eOPERATOR;
  node->op = OperatorType::add;
  node->line = 7;
  auto value = std::make_shared<Expression>();
  value->type = ExpressionType::eVALUE;
  value->value = 1e6;
  auto variable = std::make_shared<Expression>();
  variable->type = ExpressionType::eVARIABLE;
  variable->name = "v";
  variable->accessMode = 1;
  node->children = {value, nullptr, variable};
  std::ostringstream out;
  out.precision(2);
  out.setf(std::ios::fixed);
  dumpExpression(node, "> ", out);
  EXPECT_EQ(out.str(),
            "eOPERATOR (+)  (line: 7)\n"
            "> |-eVALUE = 1e+06 (VALUE)  (line: 0)\n"
            "> |-NULL\n"
            "> `-eVARIABLE = v [OUT]  (line: 0)\n");
}

TEST(SourceLines, SplitAtNewlinesKeepingCarriageReturns) {
  EXPECT_EQ(splitSourceLines("a\r\nb\n\nc"), (std::vector<std::string>{"a\r", "b", "", "c"}));
  EXPECT_EQ(splitSourceLines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(splitSourceLines("").empty());
}

TEST(SyntaxErrorMessage, ListsOneToFourExpectedTokens) {
  using Names = std::vector<std::string_view>;
  struct Case {
    Names expected;
    std::string message;
  };
  const Case cases[] = {
      {{}, "syntax error, unexpected ';'"},
      {{"')'"}, "syntax error, unexpected ';', expecting ')'"},
      {{"','", "')'"}, "syntax error, unexpected ';', expecting ',' or ')'"},
      {{"a", "b", "c"}, "syntax error, unexpected ';', expecting a or b or c"},
      {{"a", "b", "c", "d"}, "syntax error, unexpected ';', expecting a or b or c or d"},
      {{"a", "b", "c", "d", "e"}, "syntax error, unexpected ';'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.size());
    EXPECT_EQ(syntaxErrorMessage("';'", c.expected), c.message);
  }
  EXPECT_EQ(syntaxErrorMessage(std::nullopt, {}), "syntax error");
}

}  // namespace
}  // namespace orvane::sequencer
