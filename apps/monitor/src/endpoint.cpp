#include "endpoint.hpp"

#include <ostream>

namespace orvane::brevixmon {

std::ostream& operator<<(std::ostream& out, const Endpoint& endpoint) {
  return out << endpoint.host << ':' << endpoint.port;
}

}  // namespace orvane::brevixmon
