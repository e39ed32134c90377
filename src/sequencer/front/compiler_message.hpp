#pragma once

#include <cstdint>
#include <string>

namespace orvane::sequencer {

// How a compiler message is reported.
enum class MessageKind : std::int32_t {
  error = 0,
  warning = 1,
  info = 2,
};

// One entry of a compilation's message list.
struct CompilerMessage {
  MessageKind kind = MessageKind::error;
  // The source line; 0 or negative when the message belongs to no line.
  std::int32_t line = 0;
  // The text, without the one trailing newline it may have been reported with.
  std::string text;

  // The report line: "Compiler Error", "Warning" or "Info", then " (line: N): " or, for a
  // message without line or when `omitLine` is set, ": ", then the text.
  std::string toString(bool omitLine) const;

  bool operator==(const CompilerMessage&) const = default;
};

}  // namespace orvane::sequencer
