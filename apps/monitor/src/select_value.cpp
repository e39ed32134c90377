#include "select_value.hpp"

#include <algorithm>

#include "foundation/exceptions.hpp"

namespace orvane::brevixmon {

int32_t selectValueWithHighestPriority(std::initializer_list<int32_t> values,
                                       std::initializer_list<int32_t> priorities) {
  for (const int32_t priority : priorities) {
    if (std::find(values.begin(), values.end(), priority) != values.end()) return priority;
  }
  ORVANE_THROW(VQException("Given value not covered by available values sorted by priority."));
}

}  // namespace orvane::brevixmon
