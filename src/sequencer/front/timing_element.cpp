#include "sequencer/front/timing_element.hpp"

#include <utility>

namespace orvane::sequencer {

namespace {
thread_local std::int32_t nextStatementId = 0;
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
    : id(nextStatementId++),
      type(statementType),
      code(std::move(codeText)),
      scope(std::move(scopeText)),
      lineNr(line) {}

std::shared_ptr<Element> makeElement(StatementType type) {
  return std::make_shared<Element>(type, "", "global", 0);
}

}  // namespace orvane::sequencer
