// Peer bytes through the message decoder and the payload decoders. The first byte picks the
// segment length the stream is cut into, so the decoder also meets every kind of split.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "binmsg/payload_reader.hpp"
#include "binmsg/reply_decoding.hpp"
#include "binmsg/scope_frame.hpp"
#include "binmsg/state_engine.hpp"
#include "foundation/exceptions.hpp"

#include "../fresh_input.hpp"

namespace {

void decodePayloads(const orvane::SessionRawSequence& message, orvane::VQEvent& event) {
  try {
    orvane::readStatusReply(message);
  } catch (const orvane::VQException&) {
  }
  try {
    orvane::SessionRawSequence asValue = message;
    asValue.type = 15;
    orvane::setEventData(asValue, event);
  } catch (const orvane::VQException&) {
  }
  try {
    const auto view = orvane::ScopeMessageView::fromPayload(message.payload, message.size);
    for (std::uint32_t i = 0; i < view.frameCount; ++i) {
      const std::uint8_t* frame = view.firstFrame + std::size_t{i} * view.frameSize;
      const auto header = orvane::ScopeFrameHeader::parse(frame, view.frameSize, view.encoding);
      if (!header.valid) continue;
      const std::size_t dataBytes = view.frameSize - orvane::scopeFrameHeaderSize(view.encoding);
      std::uint64_t sum = 0;
      orvane::forEachScopeSample(header.samples, dataBytes, view.encoding,
                                 [&](std::uint32_t sample) { sum += sample; });
      (void)header.describe();
    }
  } catch (const orvane::VQException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t segment = std::size_t{data[0]} + 1;
  ++data;
  --size;

  orvane::session_protocol::StateEngine engine(0x8000, 1 << 20);
  orvane::MessageQueue queue;
  std::deque<orvane::ReceiveBuffer> buffers;
  for (std::size_t at = 0; at < size; at += segment) {
    auto& buffer = buffers.emplace_back();
    const std::size_t length = std::min(segment, size - at);
    buffer.data.assign(data + at, data + at + length);
    buffer.size = length;
    engine.process(buffer, static_cast<std::uint16_t>(buffers.size() % 0x8000), queue);
  }
  orvane::VQEvent& event = orvane::fuzz::freshEvent();
  for (const auto& message : queue) {
    if (message.payload == nullptr) continue;
    decodePayloads(message, event);
  }
  return 0;
}
