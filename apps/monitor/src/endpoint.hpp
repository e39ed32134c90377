#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace orvane::brevixmon {

// The address of a data server. Equal when host texts (byte for byte) and ports are equal;
// written as "host:port".
struct Endpoint {
  std::string host;
  int32_t port = 0;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

std::ostream& operator<<(std::ostream& out, const Endpoint& endpoint);

}  // namespace orvane::brevixmon
