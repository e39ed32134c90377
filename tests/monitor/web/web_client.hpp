#pragma once

// Small blocking clients of the monitor's web server for tests: a websocket client and an HTTP
// request, both over real TCP to 127.0.0.1. Every wait gives up after ten seconds, so a missing
// frame fails the test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace orvane::brevixmon::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

inline constexpr std::chrono::seconds kWaitLimit{10};

// Runs `io` until the operation just started on it has completed; after the wait limit cancels
// `socket`'s operations and throws.
inline void awaitCompletion(boost::asio::io_context& io, tcp::socket& socket, const bool& done) {
  io.restart();
  io.run_for(kWaitLimit);
  if (done) return;
  socket.cancel();
  io.restart();
  io.run();
  throw std::runtime_error("no answer from the server within ten seconds");
}

// Writes `request` on the connected raw `socket` and returns what arrived up to the end of the
// answer's header, and maybe beyond it.
inline std::string exchangeByHand(boost::asio::io_context& io, tcp::socket& socket, const std::string& request) {
  boost::asio::write(socket, boost::asio::buffer(request));
  std::string received;
  bool done = false;
  boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(received), "\r\n\r\n",
                                [&](beast::error_code, std::size_t) { done = true; });
  awaitCompletion(io, socket, done);
  return received;
}

// Upgrades the connected raw `socket` to a websocket on "/ws" with `host` as Host, for tests that
// read the server's frames byte for byte; returns what arrived after the upgrade answer, or the
// whole answer when it is not "101 Switching Protocols".
inline std::string upgradeByHand(boost::asio::io_context& io, tcp::socket& socket, const std::string& host) {
  const std::string received =
      exchangeByHand(io, socket,
                     "GET /ws HTTP/1.1\r\nHost: " + host +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  if (received.rfind("HTTP/1.1 101 ", 0) != 0) return received;
  return received.substr(received.find("\r\n\r\n") + 4);
}

// One websocket on "/ws".
class WsClient {
 public:
  // Connects and upgrades; throws beast::system_error when the server refuses. A small
  // `receiveBuffer` makes the client a slow reader.
  // `host` replaces the Host header's "127.0.0.1:<port>".
  explicit WsClient(uint16_t port, std::optional<std::string> origin = std::nullopt,
                    std::optional<int> receiveBuffer = std::nullopt, std::optional<std::string> host = std::nullopt)
      : ws_(io_) {
    tcp::socket& socket = ws_.next_layer();
    socket.open(tcp::v4());
    if (receiveBuffer) socket.set_option(boost::asio::socket_base::receive_buffer_size(*receiveBuffer));
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (origin) request.set(http::field::origin, *origin);
    }));
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.handshake(host.value_or("127.0.0.1:" + std::to_string(port)), "/ws");
  }

  void send(std::string_view text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }

  void sendBinary(std::string_view bytes) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(bytes));
  }

  // The next message's text; throws beast::system_error when the socket closes instead.
  std::string read() {
    beast::flat_buffer buffer;
    beast::error_code error;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code result, std::size_t) {
      error = result;
      done = true;
    });
    awaitCompletion(io_, ws_.next_layer(), done);
    if (error) throw beast::system_error(error);
    return beast::buffers_to_string(buffer.data());
  }

  // Reads (and drops) messages until the server closes; the close frame's code, or nothing
  // when the connection ended without one.
  std::optional<websocket::close_code> readUntilClosed() {
    try {
      for (;;) read();
    } catch (const beast::system_error& e) {
      if (e.code() != websocket::error::closed) return std::nullopt;
    }
    return static_cast<websocket::close_code>(ws_.reason().code);
  }

  void close() { ws_.close(websocket::close_code::normal); }

 private:
  boost::asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// The answer to one HTTP request, or none when the server closed the connection unanswered.
struct HttpReply {
  bool answered = false;
  int status = 0;
  std::optional<std::string> contentType;
  std::string body;
};

// `host` replaces the Host header's "127.0.0.1:<port>".
inline HttpReply httpRequest(uint16_t port, http::verb method, std::string_view target, std::string body = {},
                             std::optional<std::string> origin = std::nullopt,
                             std::optional<std::string> host = std::nullopt) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host, host.value_or("127.0.0.1:" + std::to_string(port)));
  if (origin) request.set(http::field::origin, *origin);
  request.body() = std::move(body);
  request.keep_alive(false);
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code error;
  bool done = false;
  http::async_read(socket, buffer, response, [&](beast::error_code result, std::size_t) {
    error = result;
    done = true;
  });
  awaitCompletion(io, socket, done);
  HttpReply reply;
  if (error) return reply;
  reply.answered = true;
  reply.status = static_cast<int>(response.result_int());
  if (const auto type = response.find(http::field::content_type); type != response.end()) {
    reply.contentType = std::string(type->value());
  }
  reply.body = std::move(response.body());
  return reply;
}

}  // namespace orvane::brevixmon::testing
