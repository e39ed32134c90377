// What a data server answers, as the client reads it beyond the framing: the hello banner, then
// the replies to one command (typed gets, vectors, listings, subscriptions, polled values, the
// device type and options texts). Each must be taken or refused with the client's own
// exceptions, never crash, hang or read out of bounds.
//
// Input: a command byte, a banner (one length byte, then its bytes; length 0 for the data
// server's own banner), then messages, each a type (2 bytes), a flags byte (bit 0: reference 0
// instead of the request's; bit 1: sent after the client's next request, with its reference)
// and a payload length (2 bytes) with its payload. A server thread of
// this input plays them: banner, the binary hello, then after the client's first request every
// message, then it closes its sending side, so that whatever the client still waits for ends at
// once instead of at a deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "binmsg/binmsg_connection.hpp"
#include "binmsg/protocol_constants.hpp"
#include "device/node_path.hpp"
#include "device/read_device_type.hpp"
#include "device/string_node_reader.hpp"
#include "foundation/exceptions.hpp"
#include "samples/vq_event.hpp"

#include "../fresh_input.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

Bytes frame(std::uint16_t type, std::uint16_t reference, const std::uint8_t* payload, std::size_t size) {
  Bytes out;
  put16(out, type);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(12 + size));
  put16(out, reference);
  put16(out, 0);
  out.insert(out.end(), payload, payload + size);
  return out;
}

struct Message {
  std::uint16_t type = 0;
  bool referenceZero = false;
  // Sent only once the client's next request has arrived, and with its reference.
  bool afterNextRequest = false;
  Bytes payload;
};

struct Script {
  std::uint8_t command = 0;
  std::string banner;
  std::vector<Message> messages;
};

Script readScript(const std::uint8_t* data, std::size_t size) {
  Script script;
  std::size_t at = 0;
  if (at < size) script.command = data[at++];
  if (at < size) {
    const std::size_t claimed = data[at++];
    const std::size_t length = std::min(claimed, size - at);
    script.banner.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  if (script.banner.empty()) script.banner = orvane::dataServerBanner();
  while (at + 5 <= size && script.messages.size() < 64) {
    Message message;
    message.type = static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
    message.referenceZero = (data[at + 2] & 1) != 0;
    message.afterNextRequest = (data[at + 2] & 2) != 0;
    const std::size_t length = std::min<std::size_t>(data[at + 3] | data[at + 4] << 8, size - at - 5);
    message.payload.assign(data + at + 5, data + at + 5 + length);
    at += 5 + length;
    script.messages.push_back(std::move(message));
  }
  return script;
}

bool sendAll(int fd, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const auto n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receiveAll(int fd, void* bytes, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(bytes);
  while (size > 0) {
    const auto n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one whole request of the client; its reference into `reference`.
bool receiveRequest(int fd, std::uint16_t& reference) {
  std::uint8_t header[12];
  if (!receiveAll(fd, header, sizeof header)) return false;
  reference = static_cast<std::uint16_t>(header[8] | header[9] << 8);
  const std::uint32_t total = header[4] | header[5] << 8 | header[6] << 16 | static_cast<std::uint32_t>(header[7]) << 24;
  std::vector<std::uint8_t> body(total > 12 ? total - 12 : 0);
  return receiveAll(fd, body.data(), body.size());
}

// The server side of one input on an accepted connection.
void play(int fd, const Script& script) {
  if (!sendAll(fd, script.banner.data(), script.banner.size())) return;
  if (!script.banner.empty() && script.banner.back() == '\n') {
    // The protocol line, up to its line feed.
    for (char c = 0; c != '\n';) {
      if (::recv(fd, &c, 1, 0) != 1) return;
    }
    const std::uint8_t revision[] = {23, 0, 2, 0, 0x7A, 0xA1};
    const Bytes hello = frame(1, 0, revision, sizeof revision);
    if (!sendAll(fd, hello.data(), hello.size())) return;
    // The first request: its reference is the one the replies carry, up to a message that
    // waits for the next request.
    std::uint16_t reference = 0;
    if (receiveRequest(fd, reference)) {
      // A message may wait for a request the command never sends; the client then waits for
      // that message in turn. Such a wait ends after a short while instead of at the client's
      // deadline: a client sends its next request as soon as it has the reply before it, so
      // 50 ms leave room for a loaded machine and cost little in an input that waits.
      const timeval wait{0, 50000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      Bytes pending;
      bool open = true;
      for (const Message& m : script.messages) {
        if (m.afterNextRequest) {
          open = sendAll(fd, pending.data(), pending.size()) && receiveRequest(fd, reference);
          pending.clear();
          if (!open) break;
        }
        const Bytes one = frame(m.type, m.referenceZero ? 0 : reference, m.payload.data(), m.payload.size());
        pending.insert(pending.end(), one.begin(), one.end());
      }
      if (open) sendAll(fd, pending.data(), pending.size());
    }
  }
  ::shutdown(fd, SHUT_WR);
  // Whatever else the client sends, until it closes.
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

// The listening socket, made once for the run and closed at its end.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The session as the device-type reader sees it.
class Reader final : public orvane::StringNodeReader {
 public:
  explicit Reader(orvane::BinmsgConnection& connection) : connection_(connection) {}
  ~Reader() override { detachLink(); }
  std::string getString(const orvane::NodePath& path) override {
    const auto bytes = connection_.getBinaryData(path);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  orvane::BinmsgConnection& connection_;
};

void runCommand(orvane::BinmsgConnection& client, std::uint8_t command) {
  const orvane::NodePath path("/dev1234/demods/0/sample");
  const orvane::NodePath list("/dev1234/*");
  switch (command % 16) {
    case 0: client.getDoubleData(path); break;
    case 1: client.getIntegerData(path); break;
    case 2: client.getComplexData(path); break;
    case 3: client.getBinaryData(path); break;
    case 4: client.listNodes(orvane::NodePaths(list), command >> 4); break;
    case 5: client.listNodesJson(orvane::NodePaths(list), command >> 4); break;
    case 6: {
      auto items = client.getNodes(orvane::NodePaths(list), command >> 4);
      for (auto& item : items) {
        if (!item->empty()) item->fill(orvane::fuzz::freshEvent());
      }
      break;
    }
    case 7:
      client.subscribe(path);
      client.poll(orvane::fuzz::freshEvent(), std::chrono::milliseconds(0));
      break;
    case 8: client.unsubscribe(list); break;
    case 9:
      client.getValueAsPollData(path);
      client.poll(orvane::fuzz::freshEvent(), std::chrono::milliseconds(0));
      break;
    case 10: client.setDoubleData(path, 1.5, orvane::SetValueMode::sync); break;
    case 11: client.setIntegerData(path, 7, orvane::SetValueMode::sync); break;
    case 12: client.sync(); break;
    case 13: {
      Reader reader(client);
      orvane::readDeviceType(reader, "dev1234");
      break;
    }
    case 14: {
      // A sample record of 16 bytes, of the type the command byte names.
      alignas(8) std::uint8_t sample[16];
      client.getSample(path, sample, sizeof sample, static_cast<std::uint16_t>(command >> 4));
      break;
    }
    default: client.poll(orvane::fuzz::freshEvent(), std::chrono::milliseconds(0)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener listener;
  orvane::fuzz::forgetEarlierLogLines();
  const Script script = readScript(data, size);

  std::thread server([&script] {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    play(fd, script);
    ::close(fd);
  });
  {
    // Short deadlines: the server never keeps the client waiting, it closes instead, so a
    // deadline is met only by a client that ignores the end of the stream.
    orvane::BinmsgTimeouts timeouts;
    timeouts.reply = std::chrono::seconds(5);
    timeouts.device = std::chrono::seconds(5);
    timeouts.sync = std::chrono::seconds(5);
    timeouts.tcpConnect = std::chrono::seconds(5);
    timeouts.scopeContinuation = std::chrono::seconds(5);
    orvane::BinmsgConnection client(timeouts);
    try {
      client.connect("127.0.0.1", listener.port(), orvane::VQ_API_LEVEL6);
      runCommand(client, script.command);
    } catch (const orvane::VQException&) {
    }
    client.disconnect();
  }
  server.join();
  return 0;
}
