#pragma once

// The key under which the wave table indexes generated waveforms by function name and
// arguments. Arguments compare by Value equality, under which doubles within 2^-52 of each
// other are equal: below magnitude 2 such neighbours need not be bit-identical, so those
// doubles enter the key quantised to steps of 2^-52, and a look-up also tries the adjacent
// steps. Above it equality is bit equality and the bits are the key.

#include <functional>
#include <string>
#include <vector>

#include "sequencer/front/value.hpp"

namespace orvane::sequencer {

// The key of a waveform made by `functionName` from `arguments`.
std::string generatedKey(const std::string& functionName, const std::vector<Value>& arguments);

// Calls `f` with every key under which a waveform equal to (functionName, arguments) may be
// indexed. Returns false, without calling `f`, when the arguments hold too many small doubles
// to enumerate their neighbours; the caller then compares directly.
bool forEachNeighbourKey(const std::string& functionName, const std::vector<Value>& arguments,
                         const std::function<void(const std::string&)>& f);

// The key of a function name with an argument count.
std::string functionKey(const std::string& functionName, std::size_t count);

// Value equality that also takes two valueless arguments as equal.
bool sameArgument(const Value& a, const Value& b);

}  // namespace orvane::sequencer
