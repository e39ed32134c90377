#include "session/client_connection_factory.hpp"

#include <memory>
#include <mutex>

#include "async/kj_io_context_thread.hpp"
#include "binmsg/binmsg_connection.hpp"
#include "broker/broker_client.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "session/auto_connection.hpp"

namespace orvane {

std::unique_ptr<ClientConnectionFactory> MainClientConnectionFactory::clone() const {
  auto copy = std::make_unique<MainClientConnectionFactory>();
  copy->ioThread_ = ioThread_;
  return copy;
}

namespace {

// The one event-loop thread of the process's Cap'n Proto connections, started on first demand
// and ended when the last factory or connection that holds it goes. A thread that cannot start
// (no descriptor left for its event loop, for one) is thrown to the caller, and the next demand
// tries again.
kj_asio::KjIoContextThreadOwner processIoThread() {
  static std::mutex mutex;
  static std::weak_ptr<kj_asio::KjIoContextThreadOwner::element_type> shared;
  std::lock_guard lock(mutex);
  if (auto running = shared.lock(); running && running->runnable()) return running;
  kj_asio::KjIoContextThreadOwner started =
      kj_asio::makeKjIoContextThread("capnp_conn", &kj_asio::terminatingExceptionHandler());
  shared = started;
  return started;
}

}  // namespace

kj_asio::KjIoContextThreadOwner MainClientConnectionFactory::sharedIoThread() {
  if (!ioThread_ || !ioThread_->runnable()) ioThread_ = processIoThread();
  return ioThread_;
}

kj_asio::ExecutorOption MainClientConnectionFactory::makeIoThreadExecutorOption() {
  ORVANE_LOG(trace) << "Connection will run in a separate thread";
  return sharedIoThread();
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(WireProtocol protocol) {
  switch (protocol) {
    case WireProtocol::binmsg:
      ORVANE_LOG(trace) << "Will create a new binmsg connection";
      return std::make_unique<BinmsgConnection>();
    case WireProtocol::capnp:
      ORVANE_LOG(trace) << "Will create a new capnp connection";
      return makeBlockingBrokerConnection(makeIoThreadExecutorOption());
  }
  ORVANE_THROW(VQException("Cannot create connection. Unknown wire protocol."));
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(ServerKind kind) {
  switch (kind) {
    case ServerKind::automatic:
      ORVANE_LOG(trace) << "Will create a new auto connection";
      // The thread exists before the copy is made, so that the copy shares it.
      sharedIoThread();
      return std::make_unique<AutoConnection>(clone());
    case ServerKind::dataServer:
      return makeClientConnection(WireProtocol::binmsg);
    case ServerKind::broker:
      ORVANE_LOG(trace) << "Will create a new broker connection";
      return makeBlockingBrokerConnection(makeIoThreadExecutorOption());
  }
  ORVANE_THROW(VQException("Cannot create connection. Unknown server kind."));
}

std::unique_ptr<ClientConnection> makeDefaultClientConnection(ServerKind kind) {
  MainClientConnectionFactory factory;
  return factory.makeClientConnection(kind);
}

}  // namespace orvane
