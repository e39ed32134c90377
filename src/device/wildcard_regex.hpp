#pragma once

// Kept apart from node_path_utils.hpp because it exposes boost.regex: include it only where
// path patterns are matched.
#include <boost/regex.hpp>

#include <string_view>

namespace orvane {

// A case-insensitive expression for a node-path pattern in which '*' stands for one whole
// path level (at least one character, no '/'). With `matchBelow`, a trailing '*' (or the end
// of the pattern) also matches everything below it. Every other character of the pattern is
// taken literally, so pattern text can never inject expression syntax, and the expression is
// built so that many wildcards in one level cannot make a match backtrack for ever. Compiles
// one expression per call: compile once, then test many names with matchesPathRegex.
boost::regex makeWildcardRegex(std::string_view pattern, bool matchBelow);

// True when the whole text matches the expression. A match that the expression engine gives
// up on as too complex (a pattern with many wildcards in one level against a long text)
// throws VQAPIException instead of running for ever.
bool matchesPathRegex(std::string_view text, const boost::regex& expression);

}  // namespace orvane
