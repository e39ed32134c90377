// The optimiser's label table numbers texts by their bytes alone: texts that share their first
// eight bytes, differ only in length or hold a zero byte are different names, and every text
// keeps its number while the table grows.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sequencer/codegen/optimizer_program.hpp"

namespace orvane::sequencer::optimizer_detail {
namespace {

TEST(OptimizerNames, TextsAreNumberedByTheirBytes) {
  using namespace std::string_literals;
  const std::vector<std::string> texts = {
      "L1", "L12345678", "L12345679", "L1234567", "L12345678b", "loop", "loop\0"s, "\0"s, "a\0b"s, "a\0c"s,
      std::string(300, 'x'), std::string(301, 'x'), std::string(300, 'x') + "y",
  };
  NameTable table;
  EXPECT_EQ(table.intern(""), kEmptyName);
  std::vector<std::int32_t> numbers;
  for (const auto& text : texts) numbers.push_back(table.intern(text));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(numbers[i], static_cast<std::int32_t>(i) + 1);
    EXPECT_EQ(table.text(numbers[i]), texts[i]);
    // Equal bytes elsewhere find the same number.
    const std::string again = texts[i];
    EXPECT_EQ(table.find(again), numbers[i]);
    EXPECT_EQ(table.intern(again), numbers[i]);
  }
  EXPECT_EQ(table.find("L2"), -1);
  EXPECT_EQ(table.find(std::string(299, 'x')), -1);
  EXPECT_EQ(table.size(), texts.size() + 1);
}

TEST(OptimizerNames, NumbersStayWhileTheTableGrows) {
  std::vector<std::string> texts;
  for (int i = 0; i < 50'000; ++i) texts.push_back((i % 2 ? "label" : "L") + std::to_string(i));
  NameTable table;
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(table.intern(texts[i]), static_cast<std::int32_t>(i) + 1);
  // Looked up again in another order, past the small array of recent texts.
  for (std::size_t i = texts.size(); i-- > 0;) ASSERT_EQ(table.find(texts[i]), static_cast<std::int32_t>(i) + 1);
  EXPECT_EQ(table.find("L50000"), -1);
}

}  // namespace
}  // namespace orvane::sequencer::optimizer_detail
