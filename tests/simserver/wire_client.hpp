#pragma once

// A blocking test client that speaks the binary-message framing to the simulated server over
// TCP, written on the framing and decoder of the wire layer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "binmsg/byte_order.hpp"
#include "binmsg/message_header.hpp"
#include "binmsg/protocol_constants.hpp"
#include "binmsg/state_engine.hpp"

namespace orvane::sim::test {

using Bytes = std::vector<std::uint8_t>;

template <class T>
void put(Bytes& out, T value) {
  detail::appendLittle(out, value);
}

inline void putText(Bytes& out, const std::string& text) {
  put(out, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

template <class T>
T at(const Bytes& bytes, std::size_t offset) {
  if (offset + sizeof(T) > bytes.size()) throw std::out_of_range("field past the payload");
  return detail::loadLittle<T>(bytes.data() + offset);
}

struct Reply {
  std::uint16_t type = 0;
  std::uint16_t reference = 0;
  Bytes payload;

  // Fields of a value message (type 15).
  std::uint16_t valueType() const { return at<std::uint16_t>(payload, 0); }
  std::uint32_t count() const { return at<std::uint32_t>(payload, 2); }
  std::string path() const {
    const auto length = at<std::uint16_t>(payload, 6);
    return std::string(payload.begin() + 8, payload.begin() + 8 + length);
  }
  // Offset of the value bytes of a value message.
  std::size_t valueOffset() const { return 8 + at<std::uint16_t>(payload, 6); }
  template <class T>
  T value(std::size_t skip = 0) const { return at<T>(payload, valueOffset() + skip); }
};

class WireClient {
 public:
  explicit WireClient(std::uint16_t port) : WireClient(port, ::socket(AF_INET, SOCK_STREAM, 0)) {}
  // Connects a socket made beforehand, which the client owns from now on.
  WireClient(std::uint16_t port, int socketFd) {
    fd_ = socketFd;
    // A guard against a test that would otherwise hang; no test relies on it expiring.
    timeval guard{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~WireClient() { ::close(fd_); }
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  std::string readBanner() {
    std::string line;
    char c = 0;
    while (line.size() < 1024 && ::recv(fd_, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }

  void sendRaw(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // Banner, protocol line of the extensions, and the server's first binary message.
  Reply hello() {
    readBanner();
    const std::string& line = protoBinReplyV4();
    sendRaw(Bytes(line.begin(), line.end()));
    return receive();
  }

  // Frames one message; `path` goes before the block for the types that carry one.
  void send(std::uint16_t type, std::uint16_t reference, const std::optional<std::string>& path,
            const Bytes& block = {}) {
    Bytes payload;
    if (path) putText(payload, *path);
    payload.insert(payload.end(), block.begin(), block.end());
    Bytes message;
    MessageHeader::fill(type, reference, payload.size()).appendTo(message);
    message.insert(message.end(), payload.begin(), payload.end());
    sendRaw(message);
  }

  // The next message from the server; throws when the connection ends first.
  Reply receive() {
    while (replies_.empty()) {
      if (!readMore()) throw std::runtime_error("connection ended");
    }
    Reply reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  // The next message of this type, skipping others (pushed values, for instance).
  Reply receiveType(std::uint16_t type) {
    for (;;) {
      Reply reply = receive();
      if (reply.type == type) return reply;
    }
  }

  // True when the server closes or resets the connection (messages before the end are
  // discarded); false when the guard time passes first.
  bool closedByServer() {
    replies_.clear();
    while (readMore()) replies_.clear();
    return ended_;
  }

 private:
  bool readMore() {
    buffer_.data.resize(65536);
    const ssize_t n = ::recv(fd_, buffer_.data.data(), buffer_.data.size(), 0);
    if (n <= 0) {
      // A server that closes while requests it never read wait in its buffer resets.
      ended_ = n == 0 || errno == ECONNRESET;
      return false;
    }
    buffer_.size = static_cast<std::size_t>(n);
    buffer_.readPosition = 0;
    engine_.process(buffer_, 0, queue_);
    for (const SessionRawSequence& record : queue_) {
      Reply reply{record.type, record.reference, {}};
      if (record.payload != nullptr) reply.payload.assign(record.payload, record.payload + record.size);
      replies_.push_back(std::move(reply));
      if (record.bufferId >= 0x8000) engine_.releaseTemporary(record.bufferId);
    }
    queue_.clear();
    buffer_.empty();
    return true;
  }

  int fd_ = -1;
  bool ended_ = false;
  session_protocol::StateEngine engine_;
  ReceiveBuffer buffer_;
  MessageQueue queue_;
  std::deque<Reply> replies_;
};

}  // namespace orvane::sim::test
