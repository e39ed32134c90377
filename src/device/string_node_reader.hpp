#pragma once

#include <string>

#include "device/node_path.hpp"

namespace orvane {

// The one thing the device-type reader needs of a client session: reading a text node from
// the data server. The client session implements it.
//
// A caller must know: the call blocks for one round trip, and connection and server errors
// pass through to the caller unchanged.
class StringNodeReader {
 public:
  virtual ~StringNodeReader() = default;

  // The node's value as a text (the bytes of its string or binary value; "" for an empty
  // value).
  virtual std::string getString(const NodePath& path) = 0;
};

}  // namespace orvane
