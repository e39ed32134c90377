#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binmsg/client_socket.hpp"
#include "binmsg/state_engine.hpp"

namespace orvane {

// Where to connect: an IPv4 or IPv6 address literal (already resolved) and a port.
struct TcpEndpoint {
  std::string address;
  std::uint16_t port = 0;
};

// Limits and deadlines of a TCP session. Every wait of the session ends at its deadline with
// an exception and a closed socket; nothing waits for ever on a silent peer.
struct SessionOptions {
  // Deadline of the TCP connect.
  std::chrono::milliseconds connectTimeout{15000};
  // Deadline of every wait for a send or a receive.
  std::chrono::milliseconds transferTimeout{10000};
  // Deadline of readLine.
  std::chrono::milliseconds lineTimeout{15000};
  // Longest text line readLine accepts, line feed excluded.
  std::size_t maxLineLength = 1024;
  // Largest binary message accepted from the peer, header included.
  std::uint32_t maxMessageSize = session_protocol::StateEngine::defaultMaxMessageSize;
  // Most receive buffers the session keeps (at most 0x7FFF), each of up to 1 MiB. When all are
  // claimed by unconsumed messages, fewer receives are kept outstanding and the peer is slowed
  // down by TCP.
  std::size_t maxReceiveBuffers = 64;
  // Most bytes of reassembled, unconsumed messages; above it no new receive is started
  // until messages are consumed.
  std::size_t maxTemporaryBytes = std::size_t{256} << 20;
  // Most records of received messages in the caller's queue. A record takes about 72 bytes
  // whatever its message's size, six times a header-only message on the wire; at the limit no
  // new receive is started and no received buffer is decoded until messages are consumed.
  std::size_t maxQueuedMessages = std::size_t{1} << 19;
};

// The TCP session of the binary-message protocol: one connected socket, its receive buffers,
// two gather buffers for writing and the message decoder.
//
// What a caller must know: the session has no thread; its I/O runs only inside its own calls
// on the caller's thread. Records that readMessages appends point into the session's buffers:
// empty the queue before destroying the session. A framing error or a transfer error is
// thrown from the call that meets it, and the session is then unusable.
class IoSessionRaw final : public ClientSocket {
 public:
  // Size of the largest receive, and of a receive buffer once the traffic has asked for it.
  static constexpr std::size_t receiveCapacity = 1048576;
  // Size of a session's first receives. A receive that comes back full doubles the size of
  // the receives started after it, up to receiveCapacity: a session of small requests and
  // replies keeps small buffers, while a stream reaches full-size receives within its first
  // megabyte. Every receive kept outstanding holds its storage, so a session that started at
  // full size would hold 13 MiB before its first byte arrived.
  static constexpr std::size_t firstReceiveSize = 16384;
  // Size of each gather buffer.
  static constexpr std::size_t gatherCapacity = 131072;
  // Most blocks a gather buffer holds.
  static constexpr std::size_t gatherMaxBlocks = 64;
  // Receives kept outstanding.
  static constexpr std::size_t outstandingReceives = 13;

  // Connects to endpoint and sets the socket up (TCP_NODELAY, SO_REUSEADDR, 1 MiB socket
  // buffers). Throws VQSocketException when it cannot connect, after logging why.
  explicit IoSessionRaw(const TcpEndpoint& endpoint, const SessionOptions& options = {});
  // Closes the socket; pending transfers end as aborted.
  ~IoSessionRaw() override;

  IoSessionRaw(const IoSessionRaw&) = delete;
  IoSessionRaw& operator=(const IoSessionRaw&) = delete;

  bool serverHandshake() override;
  void readMessages(MessageQueue& queue) override;
  // Reads one line; a carriage return before the line feed stays in the text, and bytes
  // after the line feed that arrived with it are discarded. A line longer than
  // maxLineLength, or none within lineTimeout, closes the socket and throws VQIOException.
  // A read error (the end of the stream included) passes as boost::system::system_error.
  std::string readLine() override;
  // Throws VQIOException "Transfer buffer is full. ..." only if the room rule was broken.
  void transfer(const std::uint8_t* bytes, std::size_t count) override;
  void queueMessage(std::uint16_t type, std::uint16_t reference) override;
  void flush() override;
  bool hasProtocolExtensions() const override { return extensions_; }
  std::uint64_t sessionTag() const override { return 0; }
  std::vector<std::uint8_t>& messageBuffer() override { return messageBuffer_; }

  // True when adding to the current gather buffer would need a flush that has to wait for
  // the send in flight. Runs at most one ready completion first.
  bool wouldBlock();

  // Sleeps until one of the receives that readMessages keeps outstanding has completed (bytes
  // arrived, or the stream ended or failed), or `timeout` has passed; returns at once when one
  // has, and true when one has. The next readMessages takes what came. With no receive
  // outstanding (every receive buffer holds unconsumed messages) it sleeps for `timeout`. A
  // caller waiting for a reply sleeps here rather than for a fixed time, so that it goes on as
  // soon as the reply is there instead of at the end of its sleep.
  bool awaitReceive(std::chrono::milliseconds timeout);

  // Receive buffers in the pool (for diagnostics and tests).
  std::size_t receiveBufferCount() const;
  // Size of the receives the session starts next (for diagnostics and tests).
  std::size_t receiveSize() const;
  // Bytes of storage the receive buffers of the pool hold (for diagnostics and tests).
  std::size_t receiveBufferBytes() const;

 private:
  struct Transport;
  std::unique_ptr<Transport> transport_;
  bool extensions_ = false;
  std::vector<std::uint8_t> messageBuffer_;
};

}  // namespace orvane
