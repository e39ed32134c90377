#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orvane::sequencer {

// The kind of a timing statement.
enum class StatementType : std::int32_t {
  inst = 0,
  cond = 1,
  func = 2,
  start = 3,
  end = 4,
  join = 5,
};

// "inst", "cond", "func", "start", "end", "join"; "none" for any other value.
std::string statementTypeToString(StatementType type);

// One statement record of the timing recorder. Every construction takes a fresh id, 1 or more,
// from a per-thread counter that is never reset, so ids stay unique on a thread across
// compilations.
struct Element {
  Element(StatementType statementType, std::string codeText, std::string scopeText, std::int32_t line);

  std::int32_t id;
  StatementType type;
  std::string code;
  std::string scope;
  std::int32_t lineNr;
};

// An element of `type` with code "", scope "global", line 0 and a fresh id.
std::shared_ptr<Element> makeElement(StatementType type);

}  // namespace orvane::sequencer
