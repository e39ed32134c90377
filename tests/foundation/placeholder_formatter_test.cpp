#include "foundation/placeholder_formatter.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(PlaceholderFormatterTest, ReplacesKnownPlaceholdersAndLeavesTheRest) {
  PlaceholderFormatter formatter("device", "dev1234");
  formatter.add("index", "0");
  formatter.add("a", "A");

  const struct {
    const char* text;
    const char* formatted;
  } cases[] = {
      {"/$device$/awgs/$index$/elf/data", "/dev1234/awgs/0/elf/data"},
      {"no placeholders", "no placeholders"},
      {"a single $ sign", "a single $ sign"},
      {"two adjacent $$ signs", "two adjacent $$ signs"},
      {"$unknown$ stays", "$unknown$ stays"},
      {"$a$b$", "Ab$"},
      {"$$a$", "$$a$"},  // the shortest run after the first dollar is "$a"
      {"$unknown$a$", "$unknown$a$"},  // matches never overlap
      {"", ""},
  };
  for (const auto& formatCase : cases) {
    SCOPED_TRACE(formatCase.text);
    EXPECT_EQ(formatter.format(formatCase.text), formatCase.formatted);
  }
}

TEST(PlaceholderFormatterTest, AddingANameAgainReplacesItsValue) {
  PlaceholderFormatter formatter("index", "0");
  formatter.add("index", "3");
  EXPECT_EQ(formatter.format("/awgs/$index$"), "/awgs/3");
}

}  // namespace
}  // namespace orvane
