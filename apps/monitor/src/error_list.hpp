#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::brevixmon {

// The severities of an instrument's error list, a JSON text of the shape
// {"messages": [{"severity": <number>, ...}, ...]}, in array order. The empty text gives no
// severities. Anything else that is not of that shape throws the JSON library's parse, type
// (302, 304) or out-of-range (403) error. Integer severities are cut to 32 bits; fractional
// ones are truncated toward zero and held within the 32-bit range.
std::vector<int32_t> parseErrorSeverities(const std::string& text);

// True when a severity is greater than 1 (0 and 1 are notes and warnings).
bool hasSevereError(const std::vector<int32_t>& severities);

}  // namespace orvane::brevixmon
