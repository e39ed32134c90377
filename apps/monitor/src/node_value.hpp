#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace orvane {
class VqNode;
}

namespace orvane::brevixmon {

// The last value of a node, or of a property derived from nodes: nothing, a signed or unsigned
// 64-bit integer, a double or a text. The alternatives' order is part of the contract (their
// index is what clients may see); a wiring document travels in the same type.
using NodeValue = std::variant<std::monostate, int64_t, uint64_t, double, std::string>;

// True when `a` and `b` hold different alternatives or different values. Doubles compare with
// "not equal", so a NaN differs from everything, itself included; two nothings never differ.
bool differs(const NodeValue& a, const NodeValue& b);

// The newest sample of `node`: the last sample of its last chunk, or its stored last value when
// it has no chunk or the last chunk is empty. Integer nodes give a signed integer, double nodes a
// double, text nodes and vector nodes of element type asciiz a text (one trailing NUL dropped);
// every other kind of node gives nothing. No node gives the unsigned alternative.
NodeValue getLastValue(const VqNode& node);

// The JSON form of a value: nothing is null, integers and doubles are JSON numbers of the same
// kind, a text a JSON string.
nlohmann::ordered_json nodeValueToJson(const NodeValue& value);

}  // namespace orvane::brevixmon
