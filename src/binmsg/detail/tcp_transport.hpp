#pragma once

// The asio-facing pieces of the TCP session. Included only by the session's own sources, so
// that asio stays out of the headers other subsystems include.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "binmsg/io_session_raw.hpp"
#include "binmsg/receive_buffer.hpp"
#include "binmsg/state_engine.hpp"

namespace orvane::detail {

// Completion record of one transfer. Shared with the completion handler, so an aborted
// transfer that completes after its buffer is gone writes only here.
struct EventHandleTcpIp {
  // True from creation, so a buffer that never transferred counts as finished.
  bool finished = true;
  std::size_t bytes = 0;
  boost::system::error_code error;

  void reset() noexcept {
    finished = false;
    bytes = 0;
    error.clear();
  }
};

// The session's private I/O context and its socket.
struct HandleTcpIp {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};

  // Opens the socket for the endpoint's family, sets TCP_NODELAY and SO_REUSEADDR and
  // connects within timeout. Throws VQSocketException when the connect fails or times out,
  // boost::system::system_error when the socket cannot be set up.
  void connect(const boost::asio::ip::tcp::endpoint& endpoint, std::chrono::milliseconds timeout);

  // Shuts the socket down in both directions and closes it; pending transfers end aborted.
  void close() noexcept;

  // Runs at most one ready completion without blocking.
  std::size_t pollOne();
  // Runs every ready completion without blocking.
  std::size_t poll();
  // Runs at most one completion, waiting for it at most for timeout.
  std::size_t runOneFor(std::chrono::steady_clock::duration timeout);
};

// Waits for one transfer. Returns at once when pending is clear; otherwise clears it and runs
// the session's completions until the transfer is finished. At the deadline it logs
// "Timeout during TCP <operation>.", closes the socket and throws VQIOInternalException.
// A transfer that failed throws through handleError.
void waitAsync(HandleTcpIp& handle, bool& pending, const EventHandleTcpIp& event,
               std::chrono::milliseconds timeout, const char* operation);

// Turns a failed transfer into the session's exceptions; never returns.
[[noreturn]] void handleError(const boost::system::error_code& error, const char* operation);

// One receive buffer of the pool. It goes round free, pending, ready, then free again, or
// claimed while decoded messages point into it and free once they are all consumed.
struct ReadBufferTcpIp {
  enum class State {
    // Never used for a receive.
    initial,
    // Empty and not referred to by any message.
    free,
    // A receive into it is under way.
    pending,
    // Received bytes wait for the decoder.
    ready,
    // Decoded; messages in the queue point into it.
    claimed,
  };

  ReceiveBuffer bytes;
  // Bytes asked for by the last receive started.
  std::size_t requested = 0;
  bool pendingFlag = false;
  State state = State::initial;
  std::shared_ptr<EventHandleTcpIp> event = std::make_shared<EventHandleTcpIp>();

  // Available for a receive: initial or free.
  bool available() const noexcept { return state == State::initial || state == State::free; }

  // Starts one receive of up to size bytes; the buffer grows to hold them if it must, giving
  // up what it held.
  void readAsync(HandleTcpIp& handle, std::size_t size);
};

// One of the two gather buffers: the blocks of one gathered send.
struct GatherBufferSessionRaw {
  std::size_t blockCount = 0;
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<boost::asio::const_buffer> bufferList;
  std::size_t total = 0;
  bool pendingFlag = false;
  std::shared_ptr<EventHandleTcpIp> event = std::make_shared<EventHandleTcpIp>();

  // Room for another message: a header block and a payload block, below the capacity.
  bool hasRoom() const noexcept {
    return blockCount + 1 < IoSessionRaw::gatherMaxBlocks && total < IoSessionRaw::gatherCapacity;
  }
  // The next block, emptied, its storage reused. Throws VQIOException when all are in use.
  std::vector<std::uint8_t>& nextBlock();
  // Forgets the blocks of the last send; their storage is kept.
  void clear() noexcept;
  // Starts one gathered send of every block in use.
  void writeAsync(HandleTcpIp& handle);
};

}  // namespace orvane::detail

namespace orvane {

// Everything the session owns besides its flags and message buffer. Members are destroyed
// after the destructor has closed the socket, so no transfer is running any more.
struct IoSessionRaw::Transport {
  explicit Transport(const SessionOptions& sessionOptions)
      : options(sessionOptions), decoder(0x8000, sessionOptions.maxMessageSize) {}

  SessionOptions options;
  detail::HandleTcpIp handle;
  session_protocol::StateEngine decoder;
  std::unique_ptr<detail::GatherBufferSessionRaw> current =
      std::make_unique<detail::GatherBufferSessionRaw>();
  std::unique_ptr<detail::GatherBufferSessionRaw> other =
      std::make_unique<detail::GatherBufferSessionRaw>();
  std::vector<std::unique_ptr<detail::ReadBufferTcpIp>> pool;
  std::deque<std::size_t> pendingQueue;
  std::deque<std::size_t> readyQueue;
  // Size of the receives started next; see IoSessionRaw::firstReceiveSize.
  std::size_t receiveSize = IoSessionRaw::firstReceiveSize;
  bool framingClosed = false;

  // One read round: gives back the buffers of consumed messages, keeps receives outstanding,
  // collects the finished ones in order and decodes them into queue.
  void readRound(MessageQueue& queue);
  void releaseConsumed(MessageQueue& queue);
  // When no receive buffer is free and none may be added, copies the unconsumed messages of
  // claimed buffers into temporary buffers and frees those receive buffers.
  void unpinClaimedBuffers(MessageQueue& queue);
  void keepReceivesOutstanding(const MessageQueue& queue);
  // Moves finished receives, in the order they were started, to the ready queue. False when
  // the next one in order failed; it is reported once the bytes before it are decoded.
  bool collectFinished();
  void decodeReady(MessageQueue& queue);
  // Under the limits on held memory, unconsumed reassembled bytes and queued records, so
  // that another receive may start.
  bool mayTakeMore(const MessageQueue& queue) const;
  void flush();
  // See IoSessionRaw::awaitReceive.
  bool awaitReceive(std::chrono::milliseconds timeout);
};

}  // namespace orvane
