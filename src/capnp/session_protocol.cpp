#include "capnp/session_protocol.hpp"

namespace orvane::detail {

void throwUnknownValueAlternative() {
  ORVANE_THROW(VQException("Value::Reader contains an unknown union alternative"));
}

void throwUnknownResultAlternative() {
  ORVANE_THROW(VQException("Result::Reader contains an unknown union alternative"));
}

}  // namespace orvane::detail
