#pragma once

#include <functional>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/async_client_connection.hpp"
#include "async/executor_option.hpp"
#include "foundation/kernel_descriptor.hpp"

namespace kj {
class Network;
class Timer;
}  // namespace kj

namespace orvane {

// Makes connected asynchronous connections.
class AsyncClientConnectionFactory {
 public:
  virtual ~AsyncClientConnectionFactory() = default;

  // The connection to host and port by `protocol` (none: a broker), once its connect has
  // succeeded; or the exception of that connect.
  virtual kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> makeAsyncClientConnection(
      const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel,
      std::optional<WireProtocol> protocol) = 0;
};

// Makes an unconnected connection on the given network and timer: of the Cap'n Proto session
// protocol, or a broker connection. Their makers are handed in: a Cap'n Proto connection delivers
// its streamed values to a sink of the caller's.
using ConnectionMaker = std::function<std::unique_ptr<AsyncClientConnection>(kj::Network&, kj::Timer&)>;
using CapnpConnectionMaker = ConnectionMaker;

// The factory of one event loop, whose network and timer its connections use.
//
// What a caller must know: use it on the thread of that loop; network and timer must outlive
// it and every connection it made. A binary-message connection is driven on that thread, so
// each of its calls holds the loop for the call's duration. Without a Cap'n Proto (or broker)
// maker every such connection fails with ApiConnectionException.
class MainAsyncClientConnectionFactory final : public AsyncClientConnectionFactory {
 public:
  MainAsyncClientConnectionFactory(kj::Network& network, kj::Timer& timer, CapnpConnectionMaker capnp = {},
                                   ConnectionMaker broker = {});

  kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> makeAsyncClientConnection(
      const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel,
      std::optional<WireProtocol> protocol) override;

 private:
  kj::Network& network_;
  kj::Timer& timer_;
  CapnpConnectionMaker capnp_;
  ConnectionMaker broker_;
};

}  // namespace orvane
