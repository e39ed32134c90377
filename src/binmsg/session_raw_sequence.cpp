#include "binmsg/session_raw_sequence.hpp"

namespace orvane {

void MessageQueueCursor::reset() noexcept {
  started_ = false;
  lastFront_ = 0;
  position_ = 0;
}

void MessageQueueCursor::update(const MessageQueue& queue) noexcept {
  if (queue.empty()) {
    position_ = 0;
    return;
  }
  const std::uint64_t front = queue.front().sequence;
  if (started_) {
    // Sequences are consecutive, so the distance between fronts is the number of records
    // removed since the last update.
    const std::uint64_t removed = front - lastFront_;
    position_ = removed < position_ ? position_ - removed : 0;
  } else {
    started_ = true;
  }
  lastFront_ = front;
}

}  // namespace orvane
