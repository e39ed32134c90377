#pragma once

#include <string>

#include "foundation/exceptions.hpp"

namespace orvane::threading {

// A worker loop did not return within its join time-out. One stop reports every time-out of
// its subtree in one such exception, the texts concatenated in the order they occurred.
class JoinTimeoutException : public VQException {
public:
  explicit JoinTimeoutException(std::string message) : VQException(std::move(message)) {}
};

}  // namespace orvane::threading
