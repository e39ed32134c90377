#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "binmsg/scope_frame.hpp"
#include "binmsg/session_raw_sequence.hpp"
#include "foundation/api_level.hpp"
#include "foundation/time_utils.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

// Reassembles the scope shots of one node path from the scope messages that a poll meets,
// into scope-wave events in the layout of the connection's API level; a shot too large for
// one event comes out in blocks.
//
// What a caller must know: the decoder leaves the messages of a shot in the receive queue
// (marked retained) until their block is delivered, and decodes their frames straight into the
// caller's event. Lost frames, a pre-trigger window before the first sample and a shot that
// ends early are filled with zeros and flagged. Problems with scope data are logged, never
// thrown. Every message offered is either consumed or moves the decoder on, so a poll that
// offers messages until none is left always ends.
class ScopeFrameDecoder {
 public:
  // continuation: how long a shot waits for its next message before what arrived is delivered.
  ScopeFrameDecoder(MessageQueue& queue, std::shared_ptr<TimeTracker> clock, std::string path,
                    VQAPIVersion_enum apiLevel,
                    std::chrono::milliseconds continuation = std::chrono::seconds(10));

  // Takes the scope message just before pollPosition. Returns true when it filled event; the
  // position may then have been stepped back so that the same message is offered again.
  bool processMessage(MessageQueueCursor& pollPosition, VQEvent& event);

  // Delivers a shot whose continuation did not come in time, or a pending one-frame shot.
  // Returns true when it filled event.
  bool checkPending(VQEvent& event);

  // True when the decoder holds nothing of a shot: no retained message, no block begun, no
  // tail still to deliver. An idle decoder can be destroyed without losing data.
  bool idle() const noexcept;

 private:
  // Where the reassembly of the current shot stands.
  enum class State {
    // Waiting for the first message of a shot.
    idle,
    // Zeros for a pre-trigger window that begins before the first returned sample.
    zeroPrefix,
    // Zeros for frames lost between the last decoded frame and this message.
    missingFrames,
    // Keeping messages until a block is full or the shot's last frame arrived.
    collecting,
    // Zeros for the part of the requested length that the shot did not return.
    tail,
  };

  // What a state does with the offered message.
  enum class Step {
    // The state changed; the next state looks at the same message.
    next,
    // The message belongs to the current block, which is not complete yet.
    keep,
    // The message completes the current block.
    emit,
    // The current block is complete without the message, which is offered again afterwards.
    emitBefore,
    // The message is unusable and is consumed unread.
    drop,
  };

  // The message being looked at: its place in the queue, its view and its first frame's header.
  struct Offer {
    std::uint64_t sequence;
    const ScopeMessageView& view;
    const ScopeFrameHeader& first;
  };

  // The fields that must change when a message is offered again: a message offered twice
  // with all of them unchanged would be offered for ever.
  struct Progress {
    State state;
    std::uint32_t lastFrame;
    std::uint64_t zeroPrefix;
    std::uint64_t samplesDelivered;
    std::uint32_t blocksEmitted;
    std::uint64_t skipCounter;
    bool operator==(const Progress&) const = default;
  };

  Step run(const Offer& offer);
  Step examine(const ScopeMessageView& view) const;
  Step onIdle(const Offer& offer);
  Step onZeroPrefix();
  Step onMissingFrames(const Offer& offer);
  Step onCollecting(const Offer& offer);
  Step onTail();
  bool setUpShot(const ScopeFrameHeader& first, const ScopeMessageView& view);
  bool fitsBlock(const ScopeFrameHeader& first, const ScopeMessageView& view) const;
  Progress progress() const noexcept;

  bool emitBlock(VQEvent& event);
  void decodeMessage(SessionRawSequence& message, std::uint8_t* samples, bool writable);
  bool fillElement(VQEvent& event);
  bool fillFirstLayout(VQEvent& event);

  bool oneFrameShot() const noexcept { return shot_.totalFrames <= 1; }
  bool moreFramesToCome() const noexcept {
    return std::uint64_t{lastFrame_} + 1 < shot_.totalFrames && samplesDelivered_ < shot_.length;
  }
  // Samples (all channels) of the requested length not yet delivered nor counted in the block.
  std::uint64_t roomInShot() const noexcept;
  std::size_t sampleWidth() const noexcept { return scopeSampleWidth(encoding_); }
  std::size_t sampleOffset() const noexcept;
  std::uint64_t blockCapacityFor(std::uint16_t encoding) const noexcept;
  // The first layout has no room for 32-bit samples, and it takes only a shot's first block.
  bool blockIsWritten() const noexcept;

  MessageQueue& queue_;
  std::shared_ptr<TimeTracker> clock_;
  std::string path_;
  VQAPIVersion_enum apiLevel_;
  State state_ = State::idle;
  TimeoutTimer continuation_;
  // Sequence numbers bounding the messages kept for the current block: [start, end).
  std::uint64_t startSequence_ = 0;
  std::uint64_t endSequence_ = 0;
  ScopeFrameHeader shot_;
  std::uint16_t frameSize_ = 0;
  std::size_t frameDataBytes_ = 0;
  std::uint16_t encoding_ = 0;
  std::uint64_t samplesDelivered_ = 0;
  std::uint32_t lastFrame_ = 0xFFFFFFFFu;
  std::uint64_t singleFrameTimestamp_ = 0;
  std::uint64_t zeroPrefix_ = 0;
  std::uint64_t skip_ = 0;
  std::uint64_t surplus_ = 0;
  double sampleClock_ = 0;
  std::string eventPath_;
  std::uint64_t blockCapacity_ = 0;
  bool continuity_ = true;
  bool complete_ = true;
  std::uint32_t blocksEmitted_ = 0;
  std::uint64_t samplesInBlock_ = 0;
  std::uint64_t samplesPending_ = 0;
  std::uint64_t skipCounter_ = 0;
};

}  // namespace orvane
