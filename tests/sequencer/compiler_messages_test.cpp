#include <gtest/gtest.h>

#include <boost/format/exceptions.hpp>

#include <cstdint>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {
namespace {

// The placeholder numbers a template uses.
std::set<int> placeholdersOf(const std::string& text) {
  static const std::regex placeholder("%([0-9]+)%");
  std::set<int> numbers;
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    numbers.insert(std::stoi((*it)[1].str()));
  }
  return numbers;
}

TEST(CompilerMessages, TableHoldsCodesZeroTo256WithoutGaps) {
  ASSERT_EQ(compilerMessageTable.size(), 257u);
  EXPECT_EQ(compilerMessageTable.begin()->first, 0);
  EXPECT_EQ(compilerMessageTable.rbegin()->first, 256);
}

// Every template, fed one distinct argument per placeholder, prints each argument wherever its
// number stands and keeps the rest of the text.
TEST(CompilerMessages, EveryCodeFormatsWithItsPlaceholderCount) {
  int withoutPlaceholders = 0;
  for (const auto& [code, text] : compilerMessageTable) {
    SCOPED_TRACE("code " + std::to_string(code) + ": " + text);
    const auto numbers = placeholdersOf(text);
    const int count = numbers.empty() ? 0 : *numbers.rbegin();
    ASSERT_EQ(static_cast<int>(numbers.size()), count) << "placeholders numbered with a gap";
    EXPECT_EQ(text.find('%') == std::string::npos, count == 0) << "a % outside a placeholder";
    EXPECT_FALSE(text.empty() || text.back() == '.' || text.back() == '\n');
    if (count == 0) ++withoutPlaceholders;

    std::string expected = text;
    for (int n = 1; n <= count; ++n) {
      expected = std::regex_replace(expected, std::regex("%" + std::to_string(n) + "%"), "<arg" + std::to_string(n) + ">");
    }
    std::string formatted;
    switch (count) {
      case 0: formatted = formatCompilerMessage(code); break;
      case 1: formatted = formatCompilerMessage(code, "<arg1>"); break;
      case 2: formatted = formatCompilerMessage(code, "<arg1>", std::string("<arg2>")); break;
      case 3: formatted = formatCompilerMessage(code, "<arg1>", "<arg2>", "<arg3>"); break;
      case 4: formatted = formatCompilerMessage(code, "<arg1>", "<arg2>", "<arg3>", "<arg4>"); break;
      default: FAIL() << count << " placeholders";
    }
    EXPECT_EQ(formatted, expected);
  }
  EXPECT_EQ(withoutPlaceholders, 91);
}

TEST(CompilerMessages, ArgumentsPrintAsTheDefaultStreamDoes) {
  struct Case {
    std::string formatted;
    std::string expected;
  };
  const Case cases[] = {
      {formatCompilerMessage(247), "unexpected error"},
      {formatCompilerMessage(1, "wvf"), "opcode wvf register wvf not given"},
      {formatCompilerMessage(96, 5, 3, "gain"), "gain value 5 is larger than the maximum possible value 3, will be capped to 3"},
      {formatCompilerMessage(5, 3000000000.0, 32), "value 3e+09 is out of range for 32 bits"},
      {formatCompilerMessage(5, 2.5, -7), "value 2.5 is out of range for -7 bits"},
      {formatCompilerMessage(5, 1.0 / 3.0, std::uint64_t{18446744073709551615u}),
       "value 0.333333 is out of range for 18446744073709551615 bits"},
      {formatCompilerMessage(141, "wave", "var"), "can't combine variables of type wave and var"},
      {formatCompilerMessage(67, "var", "f", "x", "const"),
       "invalid argument type var in function 'f'; expects argument 'x' to be const"},
      {formatCompilerMessage(97, 7, "mode"), "mode value 7 must be 1 or 2"},
      {formatCompilerMessage(248, "ones", std::uint64_t{4294967291u}, std::uint64_t{134217728}),
       "waveform 'ones' is too large to fit into the program image - has 4294967291 samples, maximum is 134217728"},
      {formatCompilerMessage(250, std::uint64_t{536875008}, std::uint64_t{268435456}),
       "waveforms are too large to fit into wave memory - need 536875008 bytes, maximum is 268435456"},
      {formatCompilerMessage(251, std::uint64_t{268441460}, std::uint64_t{268435456}),
       "program image is too large to fit into device memory - has 268441460 bytes, maximum is 268435456"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.formatted, c.expected);
  EXPECT_EQ(formatCompilerMessage(74, "f", 1, std::uint64_t{2}), formatCompilerMessage(88, "f", 1, std::uint64_t{2}));
}

TEST(CompilerMessages, UnknownCodesAndWrongArgumentCountsFail) {
  for (const int code : {-1, 257}) {
    SCOPED_TRACE(code);
    try {
      getCompilerMessage(code);
      FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    EXPECT_THROW(formatCompilerMessage(code), std::out_of_range);
  }
  EXPECT_THROW(formatCompilerMessage(247, "surplus"), boost::io::too_many_args);
  EXPECT_THROW(formatCompilerMessage(4, "a", "b"), boost::io::too_few_args);
}

}  // namespace
}  // namespace orvane::sequencer
