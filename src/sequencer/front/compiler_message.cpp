#include "sequencer/front/compiler_message.hpp"

namespace orvane::sequencer {

std::string CompilerMessage::toString(bool omitLine) const {
  std::string out = kind == MessageKind::error ? "Compiler Error" : kind == MessageKind::warning ? "Warning" : "Info";
  if (line <= 0 || omitLine) {
    out += ": ";
  } else {
    out += " (line: " + std::to_string(line) + "): ";
  }
  return out + text;
}

}  // namespace orvane::sequencer
