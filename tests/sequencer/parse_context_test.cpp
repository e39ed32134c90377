#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/testing/log_capture.hpp"
#include "sequencer/front/parse_context.hpp"

namespace orvane::sequencer {
namespace {

TEST(ParseContext, MessagesGoToTheCallbackWithTheCurrentLine) {
  std::vector<std::string> received;
  ParseContext context([&](std::int32_t line, const std::string& text) { received.push_back(std::to_string(line) + ": " + text); });
  context.reset();
  context.reportMessage("first");
  context.incrementLine();
  context.reportMessage("second");
  EXPECT_EQ(received, (std::vector<std::string>{"1: first", "2: second"}));
  EXPECT_FALSE(context.hasError());
}

TEST(ParseContext, WithoutCallbackMessagesAreLoggedAsWarnings) {
  orvane::testing::LogCapture capture;
  ParseContext context;
  context.reset();
  context.incrementLine();
  context.reportMessage("lost text");
  EXPECT_EQ(capture.records(), (std::vector<orvane::testing::LogCapture::Record>{
                                   {logging::warning, "Line 2: Warning not tracked: lost text"}}));
}

TEST(ParseContext, CommentFlagsOfOneKindIgnoreTheOther) {
  ParseContext context;
  context.reset();
  context.beginLineComment();
  context.beginBlockComment();  // inside a line comment: no block comment opens
  context.endBlockComment();    // nor closes
  EXPECT_TRUE(context.isSkipping());
  context.endLine();
  EXPECT_FALSE(context.isSkipping());

  context.beginBlockComment();
  context.beginLineComment();
  context.endLine();  // a newline does not end a block comment
  EXPECT_TRUE(context.isSkipping());
  context.endBlockComment();
  EXPECT_FALSE(context.isSkipping());

  context.setError();
  context.incrementLine();
  context.beginBlockComment();
  context.reset();
  EXPECT_FALSE(context.hasError());
  EXPECT_FALSE(context.isSkipping());
  EXPECT_EQ(context.line(), 1);
}

TEST(ParseContext, CaseLinesAndListAppending) {
  ParseContext context;
  context.reset();
  for (int i = 0; i < 4; ++i) context.incrementLine();
  const auto withStatement = context.makeCase(context.makeValue(1), context.makeVariable("x"));
  const auto bare = context.makeCase(context.makeValue(2), nullptr);
  EXPECT_EQ(withStatement->line, 4);
  EXPECT_EQ(bare->line, 5);

  auto list = context.appendToList(ExpressionType::eSTMTLIST, nullptr, context.makeVariable("a"));
  ASSERT_EQ(list->type, ExpressionType::eSTMTLIST);
  EXPECT_EQ(list->children.size(), 2u);
  EXPECT_EQ(list->children[0], nullptr);
  context.incrementLine();
  EXPECT_EQ(context.appendToList(ExpressionType::eSTMTLIST, list, nullptr), list);
  EXPECT_EQ(list->children.size(), 3u);
  EXPECT_EQ(list->line, 5);
  // A list of another kind is an item, not a list to extend.
  const auto nested = context.appendToList(ExpressionType::eARGLIST, list, context.makeVariable("b"));
  EXPECT_EQ(nested->type, ExpressionType::eARGLIST);
  EXPECT_EQ(nested->children[0], list);
}

TEST(ParseContext, FunctionTakesOverTheDeclaratorsParameters) {
  ParseContext context;
  context.reset();
  const auto declarator = context.makeCall(context.makeVariable("f"), context.makeVariable("p"));
  const auto function = context.makeFunction(declarator, nullptr, context.makeVariableType(VarType::void_));
  ASSERT_EQ(function->children.size(), 4u);
  EXPECT_EQ(function->children[0], declarator);
  ASSERT_EQ(declarator->children.size(), 1u);
  EXPECT_EQ(declarator->children[0]->name, "f");
  EXPECT_EQ(function->children[1]->name, "p");
  EXPECT_EQ(function->children[2], nullptr);
  EXPECT_EQ(function->children[3]->varType, VarType::void_);
}

}  // namespace
}  // namespace orvane::sequencer
