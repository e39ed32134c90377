#pragma once

// The session protocol's generated types and the visitors of its two unions. Include this
// header, not the generated one, wherever the protocol's values are read.

#include <utility>

#include "foundation/exceptions.hpp"
#include "orvane/common/result.capnp.h"
#include "orvane/session/session_protocol.capnp.h"

namespace orvane {

namespace detail {
[[noreturn]] void throwUnknownValueAlternative();
[[noreturn]] void throwUnknownResultAlternative();
}  // namespace detail

// Calls the handler of `visitor` for the alternative that `value` holds: the Int64, the
// Float64, the `Complex` reader, the Text reader or the `VectorData` reader, and returns what
// it returns. A tag the schema does not define throws `VQException` "Value::Reader contains
// an unknown union alternative".
template <class Visitor>
decltype(auto) doVisit(orvane_capnp::Value::Reader value, Visitor&& visitor) {
  using Which = orvane_capnp::Value::Which;
  switch (value.which()) {
    case Which::INT64:
      return std::forward<Visitor>(visitor)(value.getInt64());
    case Which::DOUBLE:
      return std::forward<Visitor>(visitor)(value.getDouble());
    case Which::COMPLEX:
      return std::forward<Visitor>(visitor)(value.getComplex());
    case Which::STRING:
      return std::forward<Visitor>(visitor)(value.getString());
    case Which::VECTOR_DATA:
      return std::forward<Visitor>(visitor)(value.getVectorData());
  }
  detail::throwUnknownValueAlternative();
}

// A reader of some binding of the generic `Result`.
template <class R>
concept ResultReader = requires(R r) {
  r.which();
  r.getOk();
  r.getErr();
};

// Calls the handler of `visitor` for the alternative that `result` holds: the `ok` struct
// reader or the `Error` reader. A tag the schema does not define throws `VQException`
// "Result::Reader contains an unknown union alternative".
template <ResultReader R, class Visitor>
decltype(auto) doVisit(R result, Visitor&& visitor) {
  using Which = decltype(result.which());
  switch (result.which()) {
    case Which::OK:
      return std::forward<Visitor>(visitor)(result.getOk());
    case Which::ERR:
      return std::forward<Visitor>(visitor)(result.getErr());
  }
  detail::throwUnknownResultAlternative();
}

}  // namespace orvane
