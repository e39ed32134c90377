#include "sequencer/front/timing_element.hpp"

#include <limits>
#include <utility>

namespace orvane::sequencer {

namespace {
// 0 is no statement to the recorder (an open link's target) and to the timing analysis (an
// untagged entry), so ids start at 1; a thread that runs out of ids starts over at 1.
thread_local std::int32_t nextStatementId = 1;

std::int32_t takeStatementId() noexcept {
  const std::int32_t id = nextStatementId;
  nextStatementId = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
  return id;
}
}  // namespace

std::string statementTypeToString(StatementType type) {
  switch (type) {
    case StatementType::inst: return "inst";
    case StatementType::cond: return "cond";
    case StatementType::func: return "func";
    case StatementType::start: return "start";
    case StatementType::end: return "end";
    case StatementType::join: return "join";
  }
  return "none";
}

Element::Element(StatementType statementType, std::string codeText, std::string scopeText, std::int32_t line)
    : id(takeStatementId()),
      type(statementType),
      code(std::move(codeText)),
      scope(std::move(scopeText)),
      lineNr(line) {}

std::shared_ptr<Element> makeElement(StatementType type) {
  return std::make_shared<Element>(type, "", "global", 0);
}

}  // namespace orvane::sequencer
