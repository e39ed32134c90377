#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/front/expression.hpp"
#include "sequencer/front/parse_context.hpp"

namespace orvane::sequencer {

// Parses a whole program text (up to its first zero byte) into its syntax tree. The context is
// reset first; every lexical and syntax error goes to its message callback with its line, and
// only the first syntax error is reported. Returns null for a program without items (empty,
// or comments only). Throws CompilerException "Syntax error while parsing sequence" after any
// reported error (also when nesting runs the parser's stack past its 10000 entries: "memory
// exhausted"), "Lexer error while parsing sequence" when the scanner fails, and
// std::bad_alloc when memory runs out. Nodes built before a failure are freed.
std::shared_ptr<Expression> parseProgram(ParseContext& context, std::string_view source);

// The text of a syntax error: "syntax error" without a look-ahead token; else the unexpected
// token's name and, when there are one to four, the expected tokens' names ("syntax error,
// unexpected ';', expecting ')' or ','"); with none or five or more, the unexpected token alone.
std::string syntaxErrorMessage(std::optional<std::string_view> unexpected,
                               std::span<const std::string_view> expected);

// The lines of a source text split at each "\n": a last line without one counts, a final "\n"
// adds no empty line, and every other character ("\r" included) stays in its line.
std::vector<std::string> splitSourceLines(std::string_view source);

}  // namespace orvane::sequencer
