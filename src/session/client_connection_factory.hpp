#pragma once

#include <cstdint>
#include <memory>

#include "async/executor_option.hpp"
#include "connection/client_connection.hpp"
#include "connection/clonable.hpp"
#include "foundation/kernel_descriptor.hpp"

namespace orvane {

// What kind of server a connection is made for.
enum class ServerKind : std::uint32_t {
  // The binary-message protocol first, the broker when that cannot connect.
  automatic = 0,
  // A data server over the binary-message protocol.
  dataServer = 1,
  // A broker over Cap'n Proto.
  broker = 2,
};

// Makes the blocking connections of client sessions, by wire protocol or by server kind.
class ClientConnectionFactory : public utils::Clonable<ClientConnectionFactory> {
 public:
  ~ClientConnectionFactory() override = default;
  // An unconnected connection. An unknown protocol throws VQException "Cannot create
  // connection. Unknown wire protocol.".
  virtual std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol protocol) = 0;
  // An unconnected connection. An unknown kind throws VQException "Cannot create connection.
  // Unknown server kind.".
  virtual std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) = 0;
};

// The factory of the client library. Cap'n Proto connections (the broker's, and the automatic
// connection's fallback) run on one event-loop thread named "capnp_conn", shared by every
// factory of the process: the first such connection starts it.
//
// What a caller must know: the thread lives as long as any factory or connection holds it;
// making an automatic connection takes it even when the connection never falls back. A thread
// that cannot start makes the call that needed it throw (VQException). The factory takes no
// lock: use each copy from one thread.
class MainClientConnectionFactory final : public ClientConnectionFactory {
 public:
  // No thread yet.
  MainClientConnectionFactory() = default;

  // A copy that shares the thread.
  std::unique_ptr<ClientConnectionFactory> clone() const override;
  std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol protocol) override;
  std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) override;

 private:
  // The shared thread, started first when there is none.
  kj_asio::KjIoContextThreadOwner sharedIoThread();
  // The option that runs a connection on the shared thread.
  kj_asio::ExecutorOption makeIoThreadExecutorOption();

  kj_asio::KjIoContextThreadOwner ioThread_;
};

// A connection of `kind` from a factory of its own, made for the call and dropped after it
// (the connection keeps what it needs of it).
std::unique_ptr<ClientConnection> makeDefaultClientConnection(ServerKind kind);

}  // namespace orvane
