#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace orvane {

// One received binary message in a session's message queue. The payload is not owned: it
// points into a receive buffer or a temporary buffer of the session, which stays claimed
// until the record has been consumed and released. Readers mark records; only the release
// step of the next read round removes them.
struct SessionRawSequence {
  // Flag bits.
  static constexpr std::uint16_t consumed = 1;  // the reader is done with the message
  static constexpr std::uint16_t released = 2;  // its buffer was given back; leaves the queue
  static constexpr std::uint16_t retained = 4;  // kept for a scope block being assembled
  static constexpr std::uint16_t held = 8;      // a holder object still refers to the payload

  std::uint16_t type = 0;
  // Bytes of the block; 0 for a message without one.
  std::uint32_t size = 0;
  std::uint16_t reference = 0;
  // First byte of the block, or null for a message without one.
  const std::uint8_t* payload = nullptr;
  // The path from the message framing; empty when the message has none.
  std::string path;
  // Running number of the message in its session, from 0.
  std::uint64_t sequence = 0;
  // Receive-buffer index (below 0x8000) or temporary-buffer id (0x8000 and above).
  std::uint16_t bufferId = 0;
  std::uint16_t flags = 0;

  // Neither consumed nor held; retained does not count.
  bool isAvailable() const noexcept { return (flags & (consumed | held)) == 0; }
  bool isConsumed() const noexcept { return (flags & consumed) != 0; }
  bool isReleased() const noexcept { return (flags & released) != 0; }
  bool isRetained() const noexcept { return (flags & retained) != 0; }
  bool isHeld() const noexcept { return (flags & held) != 0; }
  void markConsumed() noexcept { flags |= consumed; }
  void markReleased() noexcept { flags |= released; }
  void markRetained() noexcept { flags |= retained; }
  void markHeld() noexcept { flags |= held; }
  void clearHeld() noexcept { flags &= static_cast<std::uint16_t>(~held); }
};

// Oldest message at the front. Records are only appended at the back and removed from the
// front, so references to records stay valid while they are in the queue.
using MessageQueue = std::deque<SessionRawSequence>;

// A reader's position in a message queue that stays on the same record while released
// records are removed from the front. Call update after every read round.
class MessageQueueCursor {
 public:
  // Back to the start, as if never updated.
  void reset() noexcept;
  // Re-anchors the position after records left the front of the queue since the last update.
  void update(const MessageQueue& queue) noexcept;
  void advance() noexcept { ++position_; }
  void back() noexcept { --position_; }
  // True while the position is below n (usually the queue size).
  bool before(std::size_t n) const noexcept { return position_ < n; }
  std::uint64_t position() const noexcept { return position_; }

 private:
  bool started_ = false;
  std::uint64_t lastFront_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace orvane
