#pragma once

#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>

namespace orvane {

// Wire protocol of a client connection to a data-server kernel.
enum class WireProtocol : std::uint32_t {
  binmsg = 0,
  capnp = 1,
};

// Where and how to reach one data-server kernel, as the orchestrator describes it. The
// conversion from the orchestrator's message lives with the Cap'n Proto schemas.
struct KernelDescriptor {
  std::string host;
  std::uint16_t port = 0;
  // The kernel's unique id.
  boost::uuids::uuid uid{};
  WireProtocol protocol = WireProtocol::binmsg;
  std::uint16_t sessionProtocolVersion = 0;

  friend bool operator==(const KernelDescriptor&, const KernelDescriptor&) = default;
};

}  // namespace orvane
