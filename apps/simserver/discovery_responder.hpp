#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/discovery_messages.hpp"
#include "simserver/node_tree.hpp"

namespace boost::asio {
class io_context;
}

namespace orvane::sim {

// Who the simulated server says it is in a discovery answer.
struct DiscoveryIdentity {
  std::string uid;
  // The address it listens on, as text.
  std::string address;
  // Its binary-message port.
  std::uint16_t port = 0;
  // Its revision, as "major.minor.build".
  std::string serverVersion;
};

// The server record of the simulated server with one device record per present device, as
// an answer to `request`: the request's id, protocol version 3, and the device records also
// as the answer's own "devices" when the request asks for them.
DiscoveryAnswer discoveryAnswer(const DiscoveryRequest& request, const DiscoveryIdentity& identity,
                                const NodeTree& tree);

// Answers discovery requests on UDP: one socket per port on the bind address, each datagram
// that is a request answered with one datagram to its sender.
//
// What a caller must know: it runs on the I/O context it is given (the server's thread), and
// asks `answer` for the reply there, so the answer may read the simulation. A datagram that
// is not a request is dropped and counted in a debug log line; the socket keeps serving.
class DiscoveryResponder {
 public:
  using Answer = std::function<DiscoveryAnswer(const DiscoveryRequest&)>;

  // Binds every port (0 picks a free one); throws when one cannot be bound.
  DiscoveryResponder(boost::asio::io_context& io, const std::string& bind, const std::vector<std::uint16_t>& ports,
                     Answer answer);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // The bound ports, in the order given.
  std::vector<std::uint16_t> ports() const;

  // Closes the sockets; call on the I/O context's thread.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::sim
