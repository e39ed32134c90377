#include "binmsg/state_engine.hpp"

#include <algorithm>
#include <sstream>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane::session_protocol {

StateEngine::StateEngine(std::uint16_t firstTemporaryId, std::uint32_t maxMessageSize)
    : temporary_(firstTemporaryId), maxMessageSize_(maxMessageSize) {}

void StateEngine::process(ReceiveBuffer& buffer, std::uint16_t bufferIndex, MessageQueue& queue) {
  currentBuffer_ = bufferIndex;
  while (buffer.unread() > 0) {
    switch (state_) {
      case State::header:
        stepHeader(buffer, queue);
        break;
      case State::partialHeader:
        stepPartialHeader(buffer, queue);
        break;
      case State::pathLengthLow:
        stepPathLengthLow(buffer);
        break;
      case State::pathLengthHigh:
        stepPathLengthHigh(buffer, queue);
        break;
      case State::path:
        stepPath(buffer, queue);
        break;
      case State::block:
        stepBlock(buffer, queue);
        break;
      case State::failed:
        // The stream is out of step: whatever follows cannot be framed.
        buffer.readPosition = buffer.size;
        break;
      default:
        ORVANE_THROW(VQIOInternalException("Illegal state of RD engine."));
    }
  }
  if (referenced_) {
    referenced_ = false;
    return;
  }
  buffer.empty();
}

void StateEngine::stepHeader(ReceiveBuffer& buffer, MessageQueue& queue) {
  collected_ = 0;
  const std::size_t unread = buffer.unread();
  if (unread < MessageHeader::size) {
    headerBytes_.assign(buffer.current(), buffer.current() + unread);
    buffer.readPosition = buffer.size;
    state_ = State::partialHeader;
    return;
  }
  header_ = MessageHeader::parse(buffer.current());
  buffer.readPosition += MessageHeader::size;
  headerComplete(queue);
}

void StateEngine::stepPartialHeader(ReceiveBuffer& buffer, MessageQueue& queue) {
  const std::size_t take = std::min(MessageHeader::size - headerBytes_.size(), buffer.unread());
  headerBytes_.insert(headerBytes_.end(), buffer.current(), buffer.current() + take);
  buffer.readPosition += take;
  if (headerBytes_.size() < MessageHeader::size) return;
  header_ = MessageHeader::parse(headerBytes_.data());
  headerBytes_.clear();
  headerComplete(queue);
}

void StateEngine::headerComplete(MessageQueue& queue) {
  path_.clear();
  const std::uint32_t total = header_.totalLength;
  if (total < MessageHeader::size) {
    fail("Illegal message length " + std::to_string(total) +
         " detected. Serious protocol error.");
    return;
  }
  if (total > maxMessageSize_) {
    fail("Message length " + std::to_string(total) + " exceeds the maximum of " +
         std::to_string(maxMessageSize_) + " bytes. Serious protocol error.");
    return;
  }
  if (total == MessageHeader::size) {
    emit(queue, 0, nullptr, currentBuffer_);
    state_ = State::header;
    return;
  }
  hasPath_ = typeCarriesPath(header_.type);
  if (!hasPath_) {
    state_ = State::block;
    return;
  }
  if (total < MessageHeader::size + 2) {
    fail("Illegal path length detected. Serious protocol error.");
    return;
  }
  state_ = State::pathLengthLow;
}

void StateEngine::stepPathLengthLow(ReceiveBuffer& buffer) {
  pathRemaining_ = buffer.data[buffer.readPosition++];
  state_ = State::pathLengthHigh;
}

void StateEngine::stepPathLengthHigh(ReceiveBuffer& buffer, MessageQueue& queue) {
  pathRemaining_ |= static_cast<std::uint16_t>(buffer.data[buffer.readPosition++] << 8);
  const std::uint64_t framed = MessageHeader::size + 2 + std::uint64_t{pathRemaining_};
  if (header_.totalLength < framed) {
    fail("Block length too short. Serious protocol error.");
    return;
  }
  if (pathRemaining_ == 0 && header_.totalLength == framed) {
    emit(queue, 0, nullptr, currentBuffer_);
    state_ = State::header;
    return;
  }
  state_ = pathRemaining_ != 0 ? State::path : State::block;
}

void StateEngine::stepPath(ReceiveBuffer& buffer, MessageQueue& queue) {
  const std::size_t take = std::min<std::size_t>(pathRemaining_, buffer.unread());
  path_.append(reinterpret_cast<const char*>(buffer.current()), take);
  buffer.readPosition += take;
  pathRemaining_ = static_cast<std::uint16_t>(pathRemaining_ - take);
  if (pathRemaining_ != 0) return;
  if (header_.totalLength == MessageHeader::size + 2 + path_.size()) {
    emit(queue, 0, nullptr, currentBuffer_);
    state_ = State::header;
    return;
  }
  state_ = State::block;
}

void StateEngine::stepBlock(ReceiveBuffer& buffer, MessageQueue& queue) {
  std::uint64_t blockSize = header_.totalLength - MessageHeader::size;
  if (hasPath_) blockSize -= path_.size() + 2;
  const std::size_t available = buffer.unread();
  if (collected_ == 0 && blockSize <= available) {
    emit(queue, static_cast<std::uint32_t>(blockSize), buffer.current(), currentBuffer_);
    buffer.readPosition += blockSize;
    state_ = State::header;
    return;
  }
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(available, blockSize - collected_));
  if (collected_ == 0) {
    reassembly_.assign(buffer.current(), buffer.current() + taken);
  } else {
    reassembly_.insert(reassembly_.end(), buffer.current(), buffer.current() + taken);
  }
  buffer.readPosition += taken;
  collected_ += taken;
  if (collected_ < blockSize) return;
  const std::uint16_t id = temporary_.swapIn(reassembly_);
  emit(queue, static_cast<std::uint32_t>(blockSize), temporary_.data(id), id);
  state_ = State::header;
}

void StateEngine::emit(MessageQueue& queue, std::uint32_t size, const std::uint8_t* payload,
                       std::uint16_t bufferId) {
  SessionRawSequence& record = queue.emplace_back();
  record.type = header_.type;
  record.size = size;
  record.reference = header_.reference;
  record.payload = payload;
  record.path = path_;
  record.sequence = sequence_++;
  record.bufferId = bufferId;
  if (bufferId == currentBuffer_) referenced_ = true;
}

void StateEngine::fail(const std::string& text) {
  ORVANE_LOG(error) << text;
  state_ = State::failed;
}

}  // namespace orvane::session_protocol
