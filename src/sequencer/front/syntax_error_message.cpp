#include "sequencer/front/parser.hpp"

namespace orvane::sequencer {

std::string syntaxErrorMessage(std::optional<std::string_view> unexpected,
                               std::span<const std::string_view> expected) {
  std::string message = "syntax error";
  if (!unexpected) return message;
  message.append(", unexpected ").append(*unexpected);
  if (expected.size() > 4) return message;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    message.append(i == 0 ? ", expecting " : " or ").append(expected[i]);
  }
  return message;
}

}  // namespace orvane::sequencer
