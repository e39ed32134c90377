#pragma once

// A scripted data server for the connection tests: it greets like a data server (or a VRN-family
// server), records every request, and answers through a responder the test supplies.

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "binmsg/binmsg_connection.hpp"
#include "binmsg/protocol_constants.hpp"
#include "foundation/exceptions.hpp"
#include "tcp_peer.hpp"
#include "test_support.hpp"

namespace orvane::test {

// One message the client sent.
struct Request {
  std::uint16_t type = 0;
  std::uint16_t reference = 0;
  Bytes body;  // everything after the 12-byte header

  // The uint16-length text at offset.
  std::string text(std::size_t offset = 0) const {
    const std::size_t length = body[offset] | body[offset + 1] << 8;
    return std::string(body.begin() + offset + 2, body.begin() + offset + 2 + length);
  }
  template <class T>
  T at(std::size_t offset) const {
    T value;
    std::memcpy(&value, body.data() + offset, sizeof value);
    return value;
  }
};

// True for a ClientException that is of that class itself, not of one of its subclasses.
inline bool isPlainClientException(const ClientException& e) {
  return dynamic_cast<const ApiConnectionException*>(&e) == nullptr &&
         dynamic_cast<const ApiLevelException*>(&e) == nullptr &&
         dynamic_cast<const ApiServerException*>(&e) == nullptr &&
         dynamic_cast<const ApiTimeoutException*>(&e) == nullptr;
}

inline std::string dataServerLine(std::uint32_t revisionNumber) {
  return "vqDataServer V23.02 revision " + std::to_string(revisionNumber) + ", test\r\n";
}

// A node-value payload (type 15 carries its path inside the payload).
inline Bytes valuePayload(std::uint16_t valueType, std::uint32_t count, std::string_view path,
                          const Bytes& data) {
  Bytes out;
  put16(out, valueType);
  put32(out, count);
  put16(out, static_cast<std::uint16_t>(path.size()));
  putText(out, path);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes doubleBytes(double value) {
  Bytes out(8);
  std::memcpy(out.data(), &value, 8);
  return out;
}

inline Bytes errorPayload(std::uint16_t status, std::string_view text = {}) {
  Bytes out;
  put16(out, status);
  if (!text.empty()) {
    put32(out, static_cast<std::uint32_t>(text.size()));
    putText(out, text);
  }
  return out;
}

class FakeServer {
 public:
  using Responder = std::function<void(FakeServer&, const Request&)>;

  // banner: the text line sent first (nothing when empty); hello: the first binary message.
  explicit FakeServer(Responder responder, std::string banner = dataServerBanner(),
                      std::optional<Bytes> hello = withoutPath(1, 0, Bytes{23, 0, 2, 0, 0x7A, 0xA1}))
      : responder_(std::move(responder)),
        peer_([this, banner = std::move(banner), hello = std::move(hello)](tcp::socket& socket) {
          run(socket, banner, hello);
        }) {}

  std::uint16_t port() const { return peer_.endpoint().port; }

  // Sends bytes to the client; only from the responder.
  void send(const Bytes& bytes) { test::send(*socket_, bytes); }
  void reply(std::uint16_t type, std::uint16_t reference, const Bytes& block = {}) {
    send(withoutPath(type, reference, block));
  }
  // Waits until the client's TCP has acknowledged every byte sent so far, so that all of them
  // lie in its socket for its next read; false when that did not happen within `limit`. Only
  // from the responder.
  bool waitUntilReceived(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return orvane::testing::eventually(
        [this] {
          int unacknowledged = 0;
          return ::ioctl(socket_->native_handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        },
        limit, std::chrono::milliseconds(1));
  }
  // Closes the connection from the server side; only from the responder.
  void drop() {
    boost::system::error_code ignored;
    socket_->shutdown(tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
  }

  // Waits until the client has closed the connection and every request it sent is recorded.
  bool waitUntilClosed() { return peer_.finished(); }

  std::string protocolLine() {
    const std::lock_guard lock(mutex_);
    return protocolLine_;
  }
  std::vector<Request> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<Request> requestsOfType(std::uint16_t type) {
    std::vector<Request> out;
    for (Request& r : requests()) {
      if (r.type == type) out.push_back(std::move(r));
    }
    return out;
  }

 private:
  void run(tcp::socket& socket, const std::string& banner, const std::optional<Bytes>& hello) {
    socket_ = &socket;
    try {
      if (banner.empty()) {
        // Says nothing until the client gives up.
        char c;
        boost::system::error_code ignored;
        boost::asio::read(socket, boost::asio::buffer(&c, 1), ignored);
        return;
      }
      test::send(socket, Bytes(banner.begin(), banner.end()));
      if (banner.back() != '\n') {
        char c;
        boost::system::error_code ignored;
        boost::asio::read(socket, boost::asio::buffer(&c, 1), ignored);
        return;
      }
      const std::string line = receiveLine(socket);
      {
        const std::lock_guard lock(mutex_);
        protocolLine_ = line;
      }
      if (!hello) {
        char c;
        boost::system::error_code ignored;
        boost::asio::read(socket, boost::asio::buffer(&c, 1), ignored);
        return;
      }
      test::send(socket, *hello);
      for (;;) {
        const Bytes header = receive(socket, 12);
        Request request;
        request.type = static_cast<std::uint16_t>(header[0] | header[1] << 8);
        const std::uint32_t total = header[4] | header[5] << 8 | header[6] << 16 |
                                    static_cast<std::uint32_t>(header[7]) << 24;
        request.reference = static_cast<std::uint16_t>(header[8] | header[9] << 8);
        request.body = receive(socket, total - 12);
        {
          const std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        if (!socket.is_open()) return;
        responder_(*this, request);
        if (!socket.is_open()) return;
      }
    } catch (const std::exception&) {
      // The client went away.
    }
  }

  Responder responder_;
  std::mutex mutex_;
  std::string protocolLine_;
  std::vector<Request> requests_;
  tcp::socket* socket_ = nullptr;
  TcpPeer peer_;
};

// Short deadlines, for the tests that wait one out, so that they end quickly. The replies such a
// test does expect (the greeting, an answer before the one that never comes) must still arrive
// within `reply`, which a busy machine gives them; the tests that wait out no deadline keep the
// protocol's own (BinmsgTimeouts{}).
inline BinmsgTimeouts shortTimeouts() {
  BinmsgTimeouts timeouts;
  timeouts.reply = std::chrono::milliseconds(2000);
  timeouts.device = std::chrono::milliseconds(300);
  timeouts.sync = std::chrono::milliseconds(300);
  timeouts.pendingData = std::chrono::milliseconds(200);
  return timeouts;
}

}  // namespace orvane::test
