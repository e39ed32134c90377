#pragma once

// The connections of the monitor's web server on Boost.Beast. Included only by the server's
// own sources: Beast and Asio stay out of every other header.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "connection.hpp"
#include "host_allow_list.hpp"
#include "http_answer.hpp"
#include "monitor_server.hpp"

namespace orvane::brevixmon {

class Monitor;

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// The server's one event loop. Its sockets are typed with the loop's own executor, so that every
// operation on them calls the loop directly: through the type-erased default executor each write
// of a push, to every client, paid for wrapping and unwrapping it several times.
using LoopExecutor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<tcp, LoopExecutor>;
using Acceptor = boost::asio::basic_socket_acceptor<tcp, LoopExecutor>;

// Largest incoming websocket message.
inline constexpr std::size_t kMaxMessageBytes = 16384;
// Largest amount of unsent data per websocket; more closes the socket with 1008.
inline constexpr std::size_t kMaxUnsentBytes = 1048576;
// Largest request body (a posted wiring document).
inline constexpr std::size_t kMaxBodyBytes = 1048576;

class HttpSession;
class WebSocketSession;

// One place under the connection cap, held by the connection's session (passed on from the
// HTTP session to the websocket it upgrades to) and given back when that session goes. The
// count is shared, so a session that outlives the server frees its place harmlessly.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::shared_ptr<std::size_t> count) : count_(std::move(count)) { ++*count_; }
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept {
    release();
    count_ = std::move(other.count_);
    return *this;
  }
  ~ConnectionSlot() { release(); }

 private:
  void release() {
    if (count_) --*count_;
    count_.reset();
  }
  std::shared_ptr<std::size_t> count_;
};

// What the sessions share with the server: its settings, the `Monitor` and the registry of
// open connections. Lives in the server; sessions never touch it from their destructors, so
// the ones still queued on the loop may outlive it.
struct ServerState {
  std::filesystem::path resourceDirectory;
  ServerLimits limits;
  // The names a request may carry as Host: the server's own.
  HostAllowList allowedHosts;
  // Connections that hold a `ConnectionSlot`.
  std::shared_ptr<std::size_t> openConnections = std::make_shared<std::size_t>(0);
  std::unique_ptr<Monitor> monitor;
  // Open websockets in opening order.
  std::list<std::shared_ptr<WebSocketSession>> webSockets;
  // HTTP connections, so that a stop can close the idle ones.
  std::list<std::weak_ptr<HttpSession>> httpSessions;
  bool stopped = false;
};

// One HTTP connection: reads requests one after the other and carries out the answer
// `answerRequest` gives each.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Socket socket, ServerState& state, ConnectionSlot slot);

  // Starts reading the first request.
  void start();

  // The server stops: close now if waiting for a request, else after the answer in progress.
  void closeWhenIdle();

 private:
  using Response = http::response<http::string_body>;

  void readHeader();
  void onHeader(beast::error_code error);
  void onBody(beast::error_code error);
  // Carries out what `answerRequest` or `answerWiringBody` decided.
  void act(HttpAnswer answer);
  void upgrade();
  void respond(http::status status, std::optional<std::string_view> contentType = std::nullopt,
               std::string body = {});
  void onWritten(beast::error_code error, bool keepAlive);
  void finish();
  void drain(std::size_t allowance);
  void close();

  beast::basic_stream<tcp, LoopExecutor> stream_;
  ServerState& state_;
  ConnectionSlot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<Response> response_;
  bool reading_ = false;
  bool closeAfterWrite_ = false;
};

// One open websocket on "/ws": hands each message to its `Connection` and writes the
// connection's messages in order, one frame at a time.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession>, public WebSocket {
 public:
  WebSocketSession(Socket socket, ServerState& state, ConnectionSlot slot);

  // Completes the upgrade `request` asked for, then opens the connection.
  void start(http::request<http::string_body> request);

  // Server side close: the connection closes at once (its close line is logged), then the
  // closing handshake with `code` is sent after the frame in flight.
  void close(websocket::close_code code);

  void sendText(SharedText message) override;
  bool isClosing() const override { return closing_ || overflowed_ || closed_; }

 private:
  void onAccepted(beast::error_code error);
  void read();
  void onRead(beast::error_code error);
  void writeNext();
  void onWritten(beast::error_code error);
  // The close handler: resets the connection, leaves the registry, logs the close line. Once.
  void onClosed();

  // Directly on the socket: the websocket keeps its own handshake deadline, and a stream with
  // deadlines of its own beneath it would only add a layer to every write.
  websocket::stream<Socket> stream_;
  ServerState& state_;
  ConnectionSlot slot_;
  std::string peer_;
  std::optional<http::request<http::string_body>> upgradeRequest_;
  beast::flat_buffer buffer_;
  std::optional<Connection> connection_;
  std::deque<SharedText> queue_;
  std::size_t unsentBytes_ = 0;
  bool writing_ = false;
  // More than the unsent-data limit was asked for; a close with 1008 is queued.
  bool overflowed_ = false;
  // The closing handshake has been started.
  bool closing_ = false;
  // The close handler has run.
  bool closed_ = false;
};

}  // namespace web
}  // namespace orvane::brevixmon
