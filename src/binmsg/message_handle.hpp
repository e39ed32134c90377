#pragma once

#include "binmsg/session_raw_sequence.hpp"

namespace orvane {

// A claim on one received message. While the handle holds the record, the record is marked
// held, so polls and command waits pass it over and its buffer stays claimed; letting go marks
// it consumed. The record must outlive the handle: the connection keeps its queue until every
// handle is gone.
class MessageHandle {
 public:
  MessageHandle() noexcept = default;
  // Claims message (sets its held flag).
  explicit MessageHandle(SessionRawSequence& message) noexcept : message_(&message) {
    message.markHeld();
  }
  MessageHandle(MessageHandle&& other) noexcept : message_(other.message_) {
    other.message_ = nullptr;
  }
  MessageHandle& operator=(MessageHandle&& other) noexcept {
    if (this != &other) {
      release();
      message_ = other.message_;
      other.message_ = nullptr;
    }
    return *this;
  }
  MessageHandle(const MessageHandle&) = delete;
  MessageHandle& operator=(const MessageHandle&) = delete;
  ~MessageHandle() { release(); }

  // Marks the message consumed and clears held; an empty handle does nothing.
  void release() noexcept {
    if (message_ == nullptr) return;
    message_->clearHeld();
    message_->markConsumed();
    message_ = nullptr;
  }

  bool empty() const noexcept { return message_ == nullptr; }
  // The claimed message; the handle must not be empty.
  const SessionRawSequence& message() const noexcept { return *message_; }
  const SessionRawSequence* operator->() const noexcept { return message_; }

 private:
  SessionRawSequence* message_ = nullptr;
};

}  // namespace orvane
