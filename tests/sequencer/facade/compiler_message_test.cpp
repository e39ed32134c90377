#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/front/compiler_message.hpp"

namespace orvane::sequencer::testing {
namespace {

TEST(CompilerMessage, ReportLineHasTheKindWordAndTheLineWhenThereIsOne) {
  struct Case {
    MessageKind kind;
    std::int32_t line;
    bool omitLine;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {MessageKind::error, 12, false, "Compiler Error (line: 12): text"},
      {MessageKind::warning, 7, false, "Warning (line: 7): text"},
      {MessageKind::info, 1, false, "Info (line: 1): text"},
      {MessageKind::warning, 0, false, "Warning: text"},
      {MessageKind::error, -3, false, "Compiler Error: text"},
      {MessageKind::warning, 7, true, "Warning: text"},
      {MessageKind::info, 2147483647, false, "Info (line: 2147483647): text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ((CompilerMessage{c.kind, c.line, "text"}.toString(c.omitLine)), c.expected);
  }
  EXPECT_EQ((CompilerMessage{MessageKind::error, 3, ""}.toString(false)), "Compiler Error (line: 3): ");
}

}  // namespace
}  // namespace orvane::sequencer::testing
