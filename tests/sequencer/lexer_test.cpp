#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sequencer/front/lexer.hpp"
#include "sequencer/front/parse_context.hpp"

namespace orvane::sequencer {
namespace {

// The tokens of a text written as "NAME" or "NAME(value)", and the messages as "line: text".
struct Lexed {
  std::vector<std::string> tokens;
  std::vector<std::string> messages;
  bool error = false;
};

Lexed lex(std::string_view text) {
  Lexed result;
  ParseContext context([&](std::int32_t line, const std::string& message) {
    result.messages.push_back(std::to_string(line) + ": " + message);
  });
  context.reset();
  Lexer lexer(context, text);
  Lexer::Token token;
  for (int code = lexer.next(token); code != Lexer::kEnd; code = lexer.next(token)) {
    std::string item = tokenName(code);
    if (item == "CONSTANT") {
      char number[64];
      std::snprintf(number, sizeof number, "(%.17g)", token.number);
      item += number;
    } else if (item == "IDENTIFIER" || item == "STRING_LITERAL") {
      item += "(" + std::string(token.text) + ")";
    }
    result.tokens.push_back(item);
  }
  result.error = context.hasError();
  return result;
}

using Tokens = std::vector<std::string>;

TEST(Lexer, LongestMatchAndRuleOrder) {
  struct Case {
    std::string text;
    Tokens tokens;
  };
  const Case cases[] = {
      {"const Const consts cvar string var void wave", {"KW_CONST", "IDENTIFIER(Const)", "IDENTIFIER(consts)", "KW_CVAR", "KW_STRING", "KW_VAR", "KW_VOID", "KW_WAVE"}},
      {"break case continue default do else for if repeat return switch while",
       {"KW_BREAK", "KW_CASE", "KW_CONTINUE", "KW_DEFAULT", "KW_DO", "KW_ELSE", "KW_FOR", "KW_IF", "KW_REPEAT", "KW_RETURN", "KW_SWITCH", "KW_WHILE"}},
      {"_a1 b_2", {"IDENTIFIER(_a1)", "IDENTIFIER(b_2)"}},
      {"0b", {"CONSTANT(0)", "IDENTIFIER(b)"}},
      {"0x", {"CONSTANT(0)", "IDENTIFIER(x)"}},
      {"0123 089", {"CONSTANT(123)", "CONSTANT(89)"}},
      {"0x1F 0XfF 0b101 0B11", {"CONSTANT(31)", "CONSTANT(255)", "CONSTANT(5)", "CONSTANT(3)"}},
      {"1e3 2E-5 .5 3. 3.e5 1.5e+3", {"CONSTANT(1000)", "CONSTANT(2.0000000000000002e-05)", "CONSTANT(0.5)", "CONSTANT(3)", "CONSTANT(300000)", "CONSTANT(1500)"}},
      // A decimal literal keeps the value written, up to the largest 32-bit number.
      {"4294967295 0xFFFFFFFF", {"CONSTANT(4294967295)", "CONSTANT(4294967295)"}},
      {"2147483647 2147483648 3000000000", {"CONSTANT(2147483647)", "CONSTANT(2147483648)", "CONSTANT(3000000000)"}},
      {"0b1111111111111111111111111111111111111111111111111111111111111111", {"CONSTANT(1.8446744073709552e+19)"}},
      {"1..2", {"CONSTANT(1)", "CONSTANT(0.20000000000000001)"}},
      {"5.5.5", {"CONSTANT(5.5)", "CONSTANT(0.5)"}},
      {"1.5f", {"CONSTANT(1.5)", "IDENTIFIER(f)"}},
      {"a<<=b", {"IDENTIFIER(a)", "LSH_ASSIGN", "IDENTIFIER(b)"}},
      {"a->b", {"IDENTIFIER(a)", "'-'", "'>'", "IDENTIFIER(b)"}},
      {">>= <<= += -= *= /= %= &= ^= |=", {"RSH_ASSIGN", "LSH_ASSIGN", "ADD_ASSIGN", "SUB_ASSIGN", "MUL_ASSIGN", "DIV_ASSIGN", "MOD_ASSIGN", "AND_ASSIGN", "XOR_ASSIGN", "OR_ASSIGN"}},
      {">> << ++ -- && || <= >= == !=", {"RSH_OP", "LSH_OP", "INC_OP", "DEC_OP", "AND_OP", "OR_OP", "LE_OP", "GE_OP", "EQ_OP", "NE_OP"}},
      {"+++", {"INC_OP", "'+'"}},
      {";{},:=()[]&!~-+* /%<>^|?", {"';'", "'{'", "'}'", "','", "':'", "'='", "'('", "')'", "'['", "']'", "'&'", "'!'", "'~'", "'-'", "'+'", "'*'", "'/'", "'%'", "'<'", "'>'", "'^'", "'|'", "'?'"}},
      {".", {"$undefined"}},
      {"'ab' L'c' \"\" L\"s\\\"t\"", {"STRING_LITERAL('ab')", "STRING_LITERAL(L'c')", "STRING_LITERAL(\"\")", "STRING_LITERAL(L\"s\\\"t\")"}},
      {"Lx L", {"IDENTIFIER(Lx)", "IDENTIFIER(L)"}},
      {"x // y\nz", {"IDENTIFIER(x)", "IDENTIFIER(z)"}},
      {"a // b */ c\nd", {"IDENTIFIER(a)", "IDENTIFIER(d)"}},
      {"/* // */ x", {"IDENTIFIER(x)"}},
      {"//* y\nz", {"IDENTIFIER(z)"}},
      {"/*/ x */ y", {"IDENTIFIER(y)"}},
      {"/* it's */ x = 'q'; */ y", {"IDENTIFIER(y)"}},
      {"/* open", {}},
      {"\t\v\f x \r y", {"IDENTIFIER(x)", "IDENTIFIER(y)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto lexed = lex(c.text);
    EXPECT_EQ(lexed.tokens, c.tokens);
    EXPECT_TRUE(lexed.messages.empty());
    EXPECT_FALSE(lexed.error);
  }
}

TEST(Lexer, LexicalErrorsAreReportedAtTheirLineAndScanningGoesOn) {
  struct Case {
    std::string text;
    Tokens tokens;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"''", {}, {"1: Unexpected character", "1: Unexpected character"}},
      {"a\n# $ \\ @ `", {"IDENTIFIER(a)"}, {"2: Unexpected character", "2: Unexpected character", "2: Unexpected character", "2: Unexpected character", "2: Unexpected character"}},
      {"x = \"ab\ncd\";", {"IDENTIFIER(x)", "'='", "IDENTIFIER(ab)", "IDENTIFIER(cd)", "';'"}, {"1: Unexpected character", "2: Unexpected character"}},
      {"a */ b", {"IDENTIFIER(a)", "IDENTIFIER(b)"}, {"1: unexpected token '*/'"}},
      {"\x80\xff\x01 q", {"IDENTIFIER(q)"}, {"1: Unexpected character", "1: Unexpected character", "1: Unexpected character"}},
      {"/* \x80 # */ x", {"IDENTIFIER(x)"}, {}},
      {"a\r\nb\r\n#", {"IDENTIFIER(a)", "IDENTIFIER(b)"}, {"3: Unexpected character"}},
      {"a\rb\r#", {"IDENTIFIER(a)", "IDENTIFIER(b)"}, {"1: Unexpected character"}},
      {"x = 4294967296;", {"IDENTIFIER(x)", "'='", "CONSTANT(0)", "';'"}, {"1: value 4294967296 is out of range for 32 bits"}},
      {"0x1FFFFFFFF", {"CONSTANT(0)"}, {"1: value 0x1FFFFFFFF is out of range for 32 bits"}},
      {"0b" + std::string(65, '1'), {"CONSTANT(0)"}, {"1: value 0b" + std::string(65, '1') + " is out of range for 64 bits"}},
      {"0b" + std::string(60, '0') + std::string(64, '1'), {"CONSTANT(1.8446744073709552e+19)"}, {}},
      {std::string(100, '9'), {"CONSTANT(0)"}, {"1: value " + std::string(100, '9') + " is out of range for 32 bits"}},
      {std::string(30, '0') + "7", {"CONSTANT(7)"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto lexed = lex(c.text);
    EXPECT_EQ(lexed.tokens, c.tokens);
    EXPECT_EQ(lexed.messages, c.messages);
    EXPECT_EQ(lexed.error, !c.messages.empty());
  }
}

TEST(Lexer, TextEndsAtTheFirstZeroByte) {
  const auto lexed = lex(std::string_view("a b\0# c", 7));
  EXPECT_EQ(lexed.tokens, (Tokens{"IDENTIFIER(a)", "IDENTIFIER(b)"}));
  EXPECT_TRUE(lexed.messages.empty());
}

TEST(Lexer, LexicalErrorsFailEvenWithoutAListener) {
  ParseContext context;
  context.reset();
  Lexer lexer(context, "#");
  Lexer::Token token;
  EXPECT_EQ(lexer.next(token), Lexer::kEnd);
  EXPECT_TRUE(context.hasError());
}

TEST(Lexer, AThrowingListenerStopsTheScanWithoutLeavingThroughIt) {
  ParseContext context([](std::int32_t, const std::string&) { throw std::runtime_error("listener failed"); });
  context.reset();
  Lexer lexer(context, "# x");
  Lexer::Token token;
  EXPECT_EQ(lexer.next(token), Lexer::kFailed);
  EXPECT_THROW(context.rethrowFailure(), std::runtime_error);
}

TEST(Lexer, CountsTokensOfAWholeText) {
  ParseContext context;
  EXPECT_EQ(countTokens(context, "var x = 1; // three more\nx += 2;"), 9u);
  EXPECT_EQ(countTokens(context, ""), 0u);
}

}  // namespace
}  // namespace orvane::sequencer
