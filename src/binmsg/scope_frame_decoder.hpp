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
// thrown.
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

 private:
  enum class Result { keep, emit, drop };

  Result run(SessionRawSequence& message, const ScopeMessageView& view,
             MessageQueueCursor& pollPosition);
  bool setUpShot(const ScopeFrameHeader& first, const ScopeMessageView& view);
  Result emitWithStepBack(MessageQueueCursor& pollPosition);
  bool emitBlock(VQEvent& event);
  void decodeMessage(SessionRawSequence& message, std::uint8_t* samples);
  bool fillElement(VQEvent& event);
  bool fillFirstLayout(VQEvent& event);
  bool oneFrameShot() const noexcept { return shot_.totalFrames <= 1; }
  bool moreFramesToCome() const noexcept {
    return std::uint64_t{lastFrame_} + 1 < shot_.totalFrames && samplesDelivered_ < shot_.length;
  }
  std::size_t sampleWidth() const noexcept { return scopeSampleWidth(encoding_); }
  std::size_t sampleOffset() const noexcept;

  MessageQueue& queue_;
  std::shared_ptr<TimeTracker> clock_;
  std::string path_;
  VQAPIVersion_enum apiLevel_;
  int state_ = 0;
  TimeoutTimer continuation_;
  // Sequence numbers bounding the messages kept for the current block: [start, end).
  std::uint64_t startSequence_ = 0;
  std::uint64_t endSequence_ = 0;
  bool hasStart_ = false;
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
