#include "binmsg/scope_frame_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "binmsg/binmsg_connection_wire.hpp"
#include "binmsg/byte_order.hpp"
#include "foundation/logging.hpp"

namespace orvane {

namespace {

using detail::storeLittle;

constexpr std::uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr std::uint32_t kFrameCounterWrap = 1u << 24;


std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Where the requested window (pre-trigger samples before the trigger, triggerOffset samples
// from the trigger to the shot's end) begins among the returned samples, per channel: the
// returned samples before it (skip), or the requested samples before the first returned one
// (missing). Exact for every header value: the timestamps come from the peer.
struct WindowStart {
  std::uint64_t skip = 0;
  std::uint64_t missing = 0;
};

WindowStart windowStart(std::int32_t preTrigger, std::uint64_t triggerOffset, std::uint64_t returned) {
  if (preTrigger < 0) {
    const std::uint64_t back = static_cast<std::uint64_t>(-std::int64_t{preTrigger});
    if (triggerOffset <= back) return {saturatingSum(returned, back - triggerOffset), 0};
    const std::uint64_t before = triggerOffset - back;
    if (before <= returned) return {returned - before, 0};
    return {0, before - returned};
  }
  const std::uint64_t pre = static_cast<std::uint64_t>(preTrigger);
  if (triggerOffset <= returned && pre <= returned - triggerOffset) {
    return {returned - triggerOffset - pre, 0};
  }
  if (triggerOffset >= returned) return {0, saturatingSum(pre, triggerOffset - returned)};
  return {0, pre - (returned - triggerOffset)};
}

}  // namespace

ScopeFrameDecoder::ScopeFrameDecoder(MessageQueue& queue, std::shared_ptr<TimeTracker> clock,
                                     std::string path, VQAPIVersion_enum apiLevel,
                                     std::chrono::milliseconds continuation)
    : queue_(queue),
      clock_(clock),
      path_(std::move(path)),
      apiLevel_(apiLevel),
      continuation_(std::move(clock), continuation) {
  continuation_.stop();
}

std::size_t ScopeFrameDecoder::sampleOffset() const noexcept {
  if (apiLevel_ == VQ_API_LEVEL1) return 24;
  if (apiLevel_ == VQ_API_LEVEL4) return 88;
  return 376;
}

std::uint64_t ScopeFrameDecoder::blockCapacityFor(std::uint16_t encoding) const noexcept {
  const std::uint64_t bytes =
      apiLevel_ == VQ_API_LEVEL1 ? 4194280 : apiLevel_ == VQ_API_LEVEL4 ? 4194208 : 4193920;
  return bytes / scopeSampleWidth(encoding);
}

bool ScopeFrameDecoder::blockIsWritten() const noexcept {
  if (apiLevel_ != VQ_API_LEVEL1) return true;
  return sampleWidth() == 2 && blocksEmitted_ == 0;
}

std::uint64_t ScopeFrameDecoder::roomInShot() const noexcept {
  const std::uint64_t channels = shot_.channelCount;
  const std::uint64_t wanted = std::uint64_t{shot_.length} * channels;
  const std::uint64_t done = samplesDelivered_ * channels + samplesInBlock_;
  return wanted > done ? wanted - done : 0;
}

bool ScopeFrameDecoder::idle() const noexcept {
  if (!continuation_.isStopped() || samplesPending_ != 0 || samplesInBlock_ != 0) return false;
  if (state_ == State::idle) return true;
  return state_ == State::tail && samplesDelivered_ >= shot_.length;
}

ScopeFrameDecoder::Progress ScopeFrameDecoder::progress() const noexcept {
  return {state_, lastFrame_, zeroPrefix_, samplesDelivered_, blocksEmitted_, skipCounter_};
}

bool ScopeFrameDecoder::processMessage(MessageQueueCursor& pollPosition, VQEvent& event) {
  SessionRawSequence& message = queue_[pollPosition.position() - 1];
  message.markRetained();
  ScopeMessageView view;
  try {
    view = ScopeMessageView::fromPayload(message.payload, message.size);
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Detected invalid scope frame. The message will be ignored. " << e.what();
    message.markConsumed();
    return false;
  }
  if (examine(view) == Step::drop) {
    message.markConsumed();
    return false;
  }
  const ScopeFrameHeader first =
      ScopeFrameHeader::parse(view.firstFrame, view.frameSize, view.encoding);
  const Progress before = progress();
  const Step step = run(Offer{message.sequence, view, first});
  switch (step) {
    case Step::drop:
      message.markConsumed();
      return false;
    case Step::keep:
      endSequence_ = message.sequence + 1;
      clock_->update();
      continuation_.restart();
      return false;
    case Step::emit:
      endSequence_ = message.sequence + 1;
      break;
    case Step::emitBefore:
      endSequence_ = message.sequence;
      pollPosition.back();
      break;
    case Step::next:
      break;
  }
  continuation_.stop();
  const bool filled = emitBlock(event);
  if (step == Step::emitBefore && !filled && progress() == before) {
    // Offered again, the message would meet the same state and come back for ever.
    ORVANE_LOG(warning) << "Scope shot reassembly cannot go on with this message. "
                        << view.frameCount << " frames will be ignored.";
    pollPosition.advance();
    message.markConsumed();
    state_ = State::idle;
  }
  return filled;
}

ScopeFrameDecoder::Step ScopeFrameDecoder::examine(const ScopeMessageView& view) const {
  const std::uint32_t frames = view.frameCount;
  const std::size_t headerSize = scopeFrameHeaderSize(view.encoding);
  if (view.frameSize < headerSize) {
    ORVANE_LOG(warning) << "Too short scope frame. " << frames << " frames will be ignored.";
    return Step::drop;
  }
  if (view.frameSize == headerSize) {
    ORVANE_LOG(warning) << "Detected empty scope frame. " << frames << " frames will be ignored.";
    return Step::drop;
  }
  if (view.encoding == 0) {
    ORVANE_LOG(warning) << "Illegal length of scope frame. " << frames << " frames will be ignored.";
    return Step::drop;
  }
  return Step::next;
}

ScopeFrameDecoder::Step ScopeFrameDecoder::run(const Offer& offer) {
  for (;;) {
    Step step = Step::next;
    switch (state_) {
      case State::idle:
        step = onIdle(offer);
        break;
      case State::zeroPrefix:
        step = onZeroPrefix();
        break;
      case State::missingFrames:
        step = onMissingFrames(offer);
        break;
      case State::collecting:
        step = onCollecting(offer);
        break;
      case State::tail:
        step = onTail();
        break;
    }
    if (step != Step::next) return step;
  }
}

ScopeFrameDecoder::Step ScopeFrameDecoder::onIdle(const Offer& offer) {
  if (!setUpShot(offer.first, offer.view)) {
    ORVANE_LOG(warning) << "Detected invalid scope frame. " << offer.view.frameCount
                        << " frames will be ignored.";
    return Step::drop;
  }
  eventPath_ = offer.view.path;
  complete_ = true;
  blocksEmitted_ = 0;
  samplesInBlock_ = 0;
  samplesPending_ = 0;
  skipCounter_ = skip_;
  startSequence_ = offer.sequence;
  state_ = zeroPrefix_ != 0 ? State::zeroPrefix : State::missingFrames;
  return Step::next;
}

ScopeFrameDecoder::Step ScopeFrameDecoder::onZeroPrefix() {
  complete_ = false;
  if (zeroPrefix_ > blockCapacity_) {
    zeroPrefix_ -= blockCapacity_;
    samplesInBlock_ = blockCapacity_;
    return Step::emitBefore;
  }
  samplesInBlock_ = zeroPrefix_;
  zeroPrefix_ = 0;
  state_ = State::missingFrames;
  return Step::next;
}

ScopeFrameDecoder::Step ScopeFrameDecoder::onMissingFrames(const Offer& offer) {
  const std::uint32_t f = offer.first.frameNumber;
  const std::uint64_t s = shot_.samplesPerFrame;
  state_ = State::collecting;
  if (oneFrameShot()) {
    lastFrame_ = f - 1;
    return Step::next;
  }
  const std::uint32_t missing = f - lastFrame_ - 1;
  if (missing == 0) return Step::next;
  std::uint64_t n = std::uint64_t{missing} * s;
  const std::uint64_t skipped = std::min(skipCounter_, n);
  skipCounter_ -= skipped;
  n -= skipped;
  // Zeros past the requested length would be cut off again: fill only what the shot can show.
  n = std::min(n, roomInShot());
  const std::uint64_t r = n % s;
  samplesInBlock_ += r;
  n -= r;
  if (r != 0) complete_ = false;
  const std::uint64_t room = blockCapacity_ > samplesInBlock_ ? blockCapacity_ - samplesInBlock_ : 0;
  const std::uint64_t t = std::min(room, n) / s * s;
  samplesInBlock_ += t;
  n -= t;
  if (t != 0) complete_ = false;
  const std::uint64_t k = n / s;
  if (k >= f) {
    ORVANE_LOG(error) << "remainingMissingFrames " << k << " exceeds packet first frame number "
                      << f << ", forcing to 0. Diagnostic info: filling " << missing
                      << " missing frames, filled " << samplesInBlock_ << " samples in block "
                      << blocksEmitted_ << ", of max " << blockCapacity_
                      << ", last decoded frame " << lastFrame_ << ", first shot frame "
                      << shot_.describe() << ", first packet frame " << offer.first.describe();
    lastFrame_ = f - 1;
    return Step::next;
  }
  lastFrame_ = static_cast<std::uint32_t>(f - k - 1);
  if (k == 0) return Step::next;
  // The next block goes on filling.
  state_ = State::missingFrames;
  return Step::emitBefore;
}

ScopeFrameDecoder::Step ScopeFrameDecoder::onCollecting(const Offer& offer) {
  const ScopeMessageView& view = offer.view;
  if (offer.first.sequence != shot_.sequence) {
    state_ = State::tail;
    return Step::emitBefore;
  }
  if (view.encoding != encoding_) {
    ORVANE_LOG(warning) << "Encoding type do not match between frames in one scope shot. "
                        << view.frameCount << " frames will be ignored.";
    return Step::drop;
  }
  const ScopeFrameHeader last = ScopeFrameHeader::parse(view.lastFrame, view.frameSize, view.encoding);
  const std::uint32_t g = last.frameNumber;
  const std::uint64_t s = shot_.samplesPerFrame;
  if (oneFrameShot()) {
    const std::uint32_t previous = lastFrame_ & 0xFFFFFFu;
    const std::uint64_t step = g >= previous ? g - previous : g - previous + kFrameCounterWrap;
    const std::uint64_t p = step * s;
    if (samplesInBlock_ + p > blockCapacity_) {
      state_ = State::tail;
      return Step::emitBefore;
    }
    samplesPending_ = p;
    return Step::keep;
  }
  const std::uint64_t remaining =
      shot_.length > samplesDelivered_ ? (shot_.length - samplesDelivered_) * shot_.channelCount : 0;
  const std::uint64_t frames = static_cast<std::uint32_t>(g - lastFrame_);
  const std::uint64_t p = std::min(remaining, frames * s);
  if (samplesInBlock_ + p > blockCapacity_) {
    state_ = State::missingFrames;
    return Step::emitBefore;
  }
  samplesPending_ = p;
  if (std::uint64_t{g} + 1 < shot_.totalFrames) return Step::keep;
  state_ = State::tail;
  return Step::emit;
}

ScopeFrameDecoder::Step ScopeFrameDecoder::onTail() {
  if (samplesDelivered_ >= shot_.length) {
    // The offered message starts the next shot.
    state_ = State::idle;
    return Step::next;
  }
  samplesInBlock_ =
      std::min((shot_.length - samplesDelivered_) * shot_.channelCount, blockCapacity_);
  skipCounter_ = 0;
  complete_ = false;
  return Step::emitBefore;
}

bool ScopeFrameDecoder::fitsBlock(const ScopeFrameHeader& first,
                                  const ScopeMessageView& view) const {
  const std::uint64_t capacity = blockCapacityFor(view.encoding);
  if (first.samplesPerFrame > capacity) {
    ORVANE_LOG(warning) << "Scope frame announces " << first.samplesPerFrame
                        << " samples, more than one event holds (" << capacity << ").";
    return false;
  }
  const std::uint64_t dataBytes = view.frameSize - scopeFrameHeaderSize(view.encoding);
  if (std::uint64_t{first.dataWords} * 4 > dataBytes) {
    ORVANE_LOG(warning) << "Scope frame announces " << first.dataWords
                        << " data words, more than its " << dataBytes << " data bytes hold.";
    return false;
  }
  return true;
}

bool ScopeFrameDecoder::setUpShot(const ScopeFrameHeader& first, const ScopeMessageView& view) {
  // Without samples per frame no block could be counted; with more than a block holds, or more
  // than the frame carries, the block accounting could never come out even.
  if (!first.valid || first.samplesPerFrame == 0 || !fitsBlock(first, view)) return false;
  const bool newSequence = !(shot_.valid && shot_.sequence == first.sequence);
  shot_ = first;
  shot_.samples = nullptr;
  frameSize_ = view.frameSize;
  frameDataBytes_ = view.frameSize - scopeFrameHeaderSize(view.encoding);
  encoding_ = view.encoding;
  samplesDelivered_ = 0;
  if (first.totalFrames > 1 || newSequence) lastFrame_ = kNoFrame;
  if (first.triggerTimestamp > first.lastTimestamp) {
    ORVANE_LOG(warning) << "Trigger position is beyond the scope shot last sample! Considering "
                           "frame as invalid.";
    return false;
  }
  const std::uint64_t channels = first.channelCount;
  const std::uint64_t triggerOffset =
      first.totalFrames > 1
          ? (((std::uint64_t{1} << first.rate) / 2 + first.lastTimestamp - first.triggerTimestamp) >>
             first.rate) + 1
          : 0;
  const std::uint64_t returned = first.samplesPerFrame * first.totalFrames / channels;
  if (first.length > returned) {
    ORVANE_LOG(warning) << "Requested scope shot length exceeds the number of actually returned "
                           "samples!Scope shot will be padded with 0.";
  }
  const WindowStart window = windowStart(first.preTrigger, triggerOffset, returned);
  if (window.missing == 0) {
    zeroPrefix_ = 0;
    skip_ = window.skip * channels;
  } else {
    const std::uint64_t z = saturatingProduct(window.missing, channels);
    ORVANE_LOG(warning) << "(pre-)trigger position precedes the first returned sample by " << z
                        << " samples! LastTS=" << first.lastTimestamp
                        << ", trigTS=" << first.triggerTimestamp << ". Scope shot will be padded with 0.";
    zeroPrefix_ = std::min(window.missing, std::uint64_t{first.length}) * channels;
    skip_ = 0;
  }
  surplus_ = 0;
  sampleClock_ = view.sampleClock;
  blockCapacity_ = blockCapacityFor(encoding_);
  return true;
}

bool ScopeFrameDecoder::checkPending(VQEvent& event) {
  if (!continuation_.isStopped() && continuation_.expired()) {
    ORVANE_LOG(error) << "Scope continuation was not received within timeout (10s), returning "
                         "pending samples.";
    continuation_.stop();
    const bool filled = emitBlock(event);
    state_ = State::idle;
    return filled;
  }
  if (oneFrameShot() && samplesPending_ != 0) {
    continuation_.stop();
    const bool filled = emitBlock(event);
    state_ = State::idle;
    return filled;
  }
  return false;
}

bool ScopeFrameDecoder::emitBlock(VQEvent& event) {
  std::uint8_t* const samples = event.data + sampleOffset();
  const bool writable = blockIsWritten();
  samplesInBlock_ = std::min(samplesInBlock_, blockCapacity_);
  if (writable) std::memset(samples, 0, samplesInBlock_ * sampleWidth());
  if (!queue_.empty()) {
    const std::uint64_t front = queue_.front().sequence;
    for (std::uint64_t sequence = std::max(startSequence_, front); sequence < endSequence_; ++sequence) {
      const std::uint64_t index = sequence - front;
      if (index >= queue_.size()) break;
      SessionRawSequence& record = queue_[index];
      if (!record.isRetained() || record.isConsumed()) continue;
      if (wire::valuePath(record) != path_) continue;
      record.markConsumed();
      decodeMessage(record, samples, writable);
    }
  }
  startSequence_ = endSequence_;
  const std::uint64_t channels = shot_.channelCount;
  samplesDelivered_ += samplesInBlock_ / channels;
  if (!oneFrameShot() && samplesDelivered_ > shot_.length) {
    surplus_ = (samplesDelivered_ - shot_.length) * channels;
    samplesInBlock_ -= std::min(surplus_, samplesInBlock_);
  }
  if (samplesInBlock_ == 0) return false;
  setEventPath(event, eventPath_);
  const bool filled = fillElement(event);
  ++blocksEmitted_;
  complete_ = true;
  samplesInBlock_ = 0;
  samplesPending_ = 0;
  return filled;
}

void ScopeFrameDecoder::decodeMessage(SessionRawSequence& message, std::uint8_t* samples,
                                      bool writable) {
  ScopeMessageView view;
  try {
    view = ScopeMessageView::fromPayload(message.payload, message.size);
  } catch (const std::exception&) {
    return;
  }
  const std::uint32_t frames = view.frameCount;
  if (view.frameSize != frameSize_) {
    ORVANE_LOG(warning) << "Non-matching frame size detected during scope block decoding. " << frames
                        << " frames will be ignored.";
    return;
  }
  if (std::uint64_t{frames} * shot_.samplesPerFrame + samplesInBlock_ > blockCapacity_) {
    ORVANE_LOG(warning) << "Packet is not fitting to the block. " << frames << " frames will be ignored.";
    return;
  }
  for (std::uint32_t i = 0; i < frames; ++i) {
    const ScopeFrameHeader frame =
        ScopeFrameHeader::parse(view.firstFrame + std::size_t{i} * frameSize_, frameSize_, encoding_);
    if (!frame.valid) {
      ORVANE_LOG(warning) << "Invalid frame will be ignored.";
      continue;
    }
    if (frame.sequence != shot_.sequence) {
      ORVANE_LOG(warning) << "Detected scope frame from another scope shot (current " << shot_.sequence
                          << ", got " << frame.sequence << "). Frame will be ignored.";
      continue;
    }
    if (frame.totalFrames != shot_.totalFrames) {
      ORVANE_LOG(warning) << "Detected scope frame with not matching total frames count. Frame will be ignored.";
      continue;
    }
    if (!oneFrameShot() && frame.lastTimestamp != shot_.lastTimestamp) {
      ORVANE_LOG(warning) << "Detected scope frame within the shot with not matching timestamp. Frame will be ignored.";
      continue;
    }
    if (!oneFrameShot() && frame.frameNumber > shot_.totalFrames) {
      ORVANE_LOG(warning) << "Detected scope frame counter overflow. Frame will be ignored.";
      continue;
    }
    const std::uint32_t expected = (lastFrame_ == 0xFFFFFFu ? kNoFrame : lastFrame_) + 1;
    if (frame.frameNumber != expected) {
      if (continuity_) {
        ORVANE_LOG_RATE_LIMITED(warning, 5)
            << "Detected scope frame counter continuity violation. Frames will be ignored.";
      }
      continuity_ = false;
      continue;
    }
    lastFrame_ = frame.frameNumber;
    continuity_ = true;
    if (oneFrameShot()) singleFrameTimestamp_ = frame.lastTimestamp;
    forEachScopeSample(frame.samples, frameDataBytes_, encoding_, [&](auto sample) {
      if (skipCounter_ != 0) {
        --skipCounter_;
        return;
      }
      // A frame holding more samples than its header announces never writes past the block.
      if (samplesInBlock_ >= blockCapacity_) return;
      if (writable) storeLittle(samples + samplesInBlock_ * sizeof sample, sample);
      ++samplesInBlock_;
    });
  }
}

}  // namespace orvane
