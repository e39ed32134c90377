#pragma once

#include <cstdint>
#include <initializer_list>

namespace orvane::brevixmon {

// The first entry of `priorities` that equals one of `values`. Throws VQException "Given value
// not covered by available values sorted by priority." when no entry does.
int32_t selectValueWithHighestPriority(std::initializer_list<int32_t> values,
                                       std::initializer_list<int32_t> priorities);

}  // namespace orvane::brevixmon
