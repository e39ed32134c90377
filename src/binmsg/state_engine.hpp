#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binmsg/message_header.hpp"
#include "binmsg/receive_buffer.hpp"
#include "binmsg/session_raw_sequence.hpp"
#include "binmsg/temporary_buffers.hpp"

namespace orvane::session_protocol {

// Cuts the byte stream of one session into binary messages, one receive buffer at a time.
// Blocks that lie wholly in a receive buffer are not copied: their records point into it.
// Blocks that span buffers are reassembled once into a temporary buffer.
//
// What a caller must know: a framing error (a length that cannot be right) leaves the stream
// out of step, so the decoder stops there for good: it logs the error, emits nothing more and
// reports framingError(); the session then closes the connection. Records emitted before the
// error stay valid.
class StateEngine {
 public:
  enum class State : std::uint32_t {
    header = 0,
    partialHeader = 1,
    pathLengthLow = 2,
    pathLengthHigh = 3,
    path = 4,
    block = 5,
    // A framing error was found; nothing more is decoded.
    failed = 6,
  };

  // Largest total length accepted by default: a value message of the largest event value
  // area with a full path fits many times over, and so do node lists and bulk replies.
  static constexpr std::uint32_t defaultMaxMessageSize = 64u << 20;

  // firstTemporaryId: id of the first temporary buffer (0x8000 for a session; receive-buffer
  // indices stay below it). maxMessageSize: largest total length accepted; larger is a
  // framing error, so that a peer cannot make the decoder reassemble gigabytes.
  explicit StateEngine(std::uint16_t firstTemporaryId = 0x8000,
                       std::uint32_t maxMessageSize = defaultMaxMessageSize);

  // Decodes the unread bytes of buffer (receive-buffer index bufferIndex) and appends one
  // record per completed message to queue. Returns with the buffer exhausted: untouched when
  // a record points into it, emptied otherwise.
  void process(ReceiveBuffer& buffer, std::uint16_t bufferIndex, MessageQueue& queue);

  // Moves block into a temporary buffer of its own and returns its id (block comes back
  // empty), so that a message can leave the receive buffer it was decoded from. Throws
  // VQIOInternalException when no id is left.
  std::uint16_t adoptTemporary(std::vector<std::uint8_t>& block) { return temporary_.swapIn(block); }

  // Gives a temporary buffer back once its message has been consumed.
  void releaseTemporary(std::uint16_t id) noexcept { temporary_.release(id); }

  State state() const noexcept { return state_; }
  bool framingError() const noexcept { return state_ == State::failed; }
  // The next message's sequence number: how many messages were decoded.
  std::uint64_t sequence() const noexcept { return sequence_; }
  const TemporaryBuffers& temporaryBuffers() const noexcept { return temporary_; }

 private:
  void stepHeader(ReceiveBuffer& buffer, MessageQueue& queue);
  void stepPartialHeader(ReceiveBuffer& buffer, MessageQueue& queue);
  void headerComplete(MessageQueue& queue);
  void stepPathLengthLow(ReceiveBuffer& buffer);
  void stepPathLengthHigh(ReceiveBuffer& buffer, MessageQueue& queue);
  void stepPath(ReceiveBuffer& buffer, MessageQueue& queue);
  void stepBlock(ReceiveBuffer& buffer, MessageQueue& queue);
  void emit(MessageQueue& queue, std::uint32_t size, const std::uint8_t* payload,
            std::uint16_t bufferId);
  void fail(const std::string& text);

  State state_ = State::header;
  std::uint64_t collected_ = 0;
  std::vector<std::uint8_t> reassembly_;
  std::vector<std::uint8_t> headerBytes_;
  std::string path_;
  std::uint16_t pathRemaining_ = 0;
  bool hasPath_ = false;
  TemporaryBuffers temporary_;
  std::uint16_t currentBuffer_ = 0;
  bool referenced_ = false;
  std::uint64_t sequence_ = 0;
  MessageHeader header_;
  std::uint32_t maxMessageSize_;
};

}  // namespace orvane::session_protocol
