#include "binmsg/scope_frame.hpp"

#include <sstream>

#include "binmsg/byte_order.hpp"
#include "binmsg/corrupted_data.hpp"
#include "binmsg/payload_reader.hpp"

namespace orvane {

bool isValidScopeEncoding(std::uint16_t encoding) noexcept {
  return (encoding >= 1 && encoding <= 3) || (encoding >= 5 && encoding <= 7);
}

std::size_t scopeFrameHeaderSize(std::uint16_t encoding) noexcept { return encoding >= 5 ? 76 : 52; }

std::size_t scopeSampleWidth(std::uint16_t encoding) noexcept {
  return encoding == 3 || encoding == 7 ? 4 : 2;
}

ScopeMessageView ScopeMessageView::fromPayload(const std::uint8_t* payload, std::size_t size) {
  const std::uint8_t* cursor = payload;
  const std::uint8_t* const end = payload + size;
  ScopeMessageView view;
  readUint16(cursor, end);  // value type
  view.frameCount = readUint32(cursor, end);
  view.path = readString16(cursor, end);
  const std::uint16_t first = readUint16(cursor, end);
  if (first < 8) {
    view.encoding = first;
    if (end - cursor < 8) reportCorruptedData();
    view.sampleClock = detail::loadLittle<double>(cursor);
    cursor += 8;
    view.frameSize = readUint16(cursor, end);
  } else {
    // Older form: the frame size alone tells the encoding and the clock.
    view.frameSize = first;
    if ((static_cast<int>(first) - 52) % 64 == 0) {
      view.encoding = 1;
      view.sampleClock = 1.8e9;
    } else if (first % 4 == 0) {
      view.encoding = 2;
      view.sampleClock = 60000000.0;
    } else {
      view.encoding = 0;
    }
  }
  // The frames' positions follow from C and the frame size alone; they must lie in the
  // payload before anything reads them.
  const std::uint64_t frameBytes = std::uint64_t{view.frameCount} * view.frameSize;
  if (view.frameCount == 0 || view.frameSize == 0 ||
      frameBytes > static_cast<std::uint64_t>(end - cursor)) {
    reportCorruptedData();
  }
  view.firstFrame = cursor;
  view.lastFrame = cursor + std::uint64_t{view.frameCount - 1} * view.frameSize;
  return view;
}

ScopeFrameHeader ScopeFrameHeader::parse(const std::uint8_t* frame, std::size_t frameSize,
                                         std::uint16_t encoding) noexcept {
  ScopeFrameHeader header;
  const std::size_t headerSize = scopeFrameHeaderSize(encoding);
  if (!isValidScopeEncoding(encoding) || frameSize < headerSize) return header;
  using detail::loadLittle;
  const std::uint32_t word0 = loadLittle<std::uint32_t>(frame);
  const std::uint32_t word1 = loadLittle<std::uint32_t>(frame + 4);
  const std::uint32_t word2 = loadLittle<std::uint32_t>(frame + 8);
  header.sequence = word0 & 0xFFFFFF;
  header.rate = word0 >> 24;
  header.totalFrames = word1 & 0xFFFFFF;
  header.frameNumber = word2 & 0xFFFFFF;
  header.control = static_cast<std::uint16_t>((word1 >> 24) | ((word2 >> 24) << 8));
  header.channelCount = (header.control & 0x3) == 0x3 ? 2 : 1;
  header.segment = loadLittle<std::uint16_t>(frame + 12);
  header.missedTriggers = loadLittle<std::uint16_t>(frame + 14);
  const std::uint64_t triggerLow = loadLittle<std::uint32_t>(frame + 16);
  header.length = loadLittle<std::uint32_t>(frame + 20);
  header.gain0 = loadLittle<float>(frame + 24);
  header.gain1 = loadLittle<float>(frame + 28);
  header.preTrigger = loadLittle<std::int32_t>(frame + 32);
  header.dataWords = loadLittle<std::uint32_t>(frame + 36);
  const std::uint64_t triggerHigh = loadLittle<std::uint32_t>(frame + 40);
  header.triggerTimestamp = triggerHigh << 32 | triggerLow;
  header.lastTimestamp = loadLittle<std::uint64_t>(frame + 44);
  switch (encoding) {
    case 1:
    case 5:
      header.samplesPerFrame = std::uint64_t{header.dataWords} * 8 / 3;
      break;
    case 2:
    case 6:
      header.samplesPerFrame = std::uint64_t{header.dataWords} * 2;
      break;
    default:
      header.samplesPerFrame = std::uint64_t{header.dataWords} * 4 / 3;
      break;
  }
  header.samples = frame + headerSize;
  if (encoding >= 5) {
    header.offset0 = loadLittle<double>(frame + 52);
    header.offset1 = loadLittle<double>(frame + 60);
    header.totalSegments = loadLittle<std::uint16_t>(frame + 68);
    header.extension = loadLittle<std::uint16_t>(frame + 70);
  }
  header.valid = header.rate < 64;
  return header;
}

std::string ScopeFrameHeader::describe() const {
  std::ostringstream text;
  text << "[sequence=" << sequence << ", totalFrames=" << totalFrames << ", frameNumber=" << frameNumber
       << ", control=" << control << ", channelCount=" << channelCount << ", segment=" << segment
       << ", missedTriggers=" << missedTriggers << ", rate=" << rate << ", length=" << length
       << ", preTrigger=" << preTrigger << ", dataSizeInDWords=" << dataWords
       << ", triggerTS=" << triggerTimestamp << ", lastTS=" << lastTimestamp << ", gain0=" << gain0
       << ", gain1=" << gain1 << ", dataSizeInSamples=" << samplesPerFrame << "]";
  return text.str();
}

std::uint8_t scopeInput(std::uint8_t b, std::uint8_t e) noexcept {
  if (e == 0) return b;
  return static_cast<std::uint8_t>(((b & 8) << 1) | (e << 5) | (b & 7));
}

std::size_t scopeSampleCount(std::size_t dataBytes, std::uint16_t encoding) noexcept {
  switch (encoding) {
    case 1:
    case 5:
      return dataBytes / 3 * 2;
    case 2:
    case 6:
      return dataBytes / 2;
    case 3:
    case 7:
      return dataBytes / 3;
    default:
      return 0;
  }
}

}  // namespace orvane
