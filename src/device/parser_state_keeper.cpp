#include "device/parser_state_keeper.hpp"

#include <mpParser.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "foundation/logging.hpp"

namespace orvane::detail {
namespace {

// The integer of a whole text read with base-0 rules (decimal, 0x hexadecimal, leading 0
// octal); "" gives 0; nothing for any other text.
std::optional<mup::int_type> parseWholeInteger(const std::string& text) {
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<mup::int_type>(value);
}

}  // namespace

struct ParserStateKeeper::State {
  State() : parser(mup::pckCOMMON | mup::pckUNIT | mup::pckNON_COMPLEX | mup::pckSTRING | mup::pckMATRIX) {
    parser.EnableAutoCreateVar(true);
    parameters.reserve(10);
  }

  mup::ParserX parser;
  std::vector<std::shared_ptr<mup::Value>> parameters;
};

ParserStateKeeper& ParserStateKeeper::instance() {
  static ParserStateKeeper keeper;
  return keeper;
}

ParserStateKeeper::ParserStateKeeper() : state_(std::make_unique<State>()) {}

ParserStateKeeper::~ParserStateKeeper() = default;

std::unique_lock<std::mutex> ParserStateKeeper::lock() { return std::unique_lock(mutex_); }

void ParserStateKeeper::setParameters(const std::vector<std::string>& groups) {
  auto& parameters = state_->parameters;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string name("p");
    name += std::to_string(i);
    const std::optional<mup::int_type> integer = parseWholeInteger(groups[i]);
    mup::Value value = integer ? mup::Value(*integer) : mup::Value(groups[i]);
    try {
      if (i < parameters.size()) {
        mup::Value& held = *parameters[i];
        if ((integer && held.IsInteger()) || (!integer && held.IsString())) {
          held = value;
          continue;
        }
        parameters[i] = std::make_shared<mup::Value>(value);
        state_->parser.RemoveVar(name);
        state_->parser.DefineVar(name, mup::Variable(parameters[i].get()));
        continue;
      }
      parameters.push_back(std::make_shared<mup::Value>(value));
      state_->parser.DefineVar(name, mup::Variable(parameters.back().get()));
    } catch (const mup::ParserError& e) {
      ORVANE_LOG(error) << "Error creating parameter p" << i << ": " << e.GetMsg();
    }
  }
}

std::string ParserStateKeeper::evaluate(const std::string& expression) {
  try {
    state_->parser.SetExpr(expression);
    const mup::IValue& result = state_->parser.Eval();
    return result.IsString() ? result.GetString() : result.ToString();
  } catch (const mup::ParserError& e) {
    ORVANE_LOG(error) << "Error evaluating '" << expression << "': " << e.GetMsg();
    return "[ERROR]";
  }
}

}  // namespace orvane::detail
