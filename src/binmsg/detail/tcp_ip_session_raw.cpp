#include <algorithm>

#include "binmsg/buffer_releasing.hpp"
#include "binmsg/detail/tcp_transport.hpp"
#include "foundation/exceptions.hpp"

namespace orvane {

using detail::ReadBufferTcpIp;

bool IoSessionRaw::Transport::mayTakeMore(const MessageQueue& queue) const {
  return decoder.temporaryBuffers().bytesHeld() <= options.maxTemporaryBytes &&
         queue.size() < options.maxQueuedMessages;
}

void IoSessionRaw::Transport::readRound(MessageQueue& queue) {
  if (framingClosed) {
    ORVANE_THROW(VQIOException("The connection was closed after a framing error in the received data."));
  }
  releaseConsumed(queue);
  keepReceivesOutstanding(queue);
  const bool receiveFailed = !collectFinished();
  if (pool.size() > outstandingReceives + 1 && pool.back()->available()) pool.pop_back();

  const std::size_t queuedBefore = queue.size();
  decodeReady(queue);
  if (decoder.framingError() && !framingClosed) {
    // Past a framing error the stream is out of step: later bytes would be read as headers
    // of messages that were never sent.
    framingClosed = true;
    handle.close();
  }
  // Messages decoded in this round reach the caller first; the error comes with the next,
  // once every byte received before it has been decoded.
  if (queue.size() != queuedBefore || !readyQueue.empty()) return;
  if (framingClosed) {
    ORVANE_THROW(VQIOException("The connection was closed after a framing error in the received data."));
  }
  if (receiveFailed) {
    ReadBufferTcpIp& buffer = *pool[pendingQueue.front()];
    detail::waitAsync(handle, buffer.pendingFlag, *buffer.event, options.transferTimeout, "Read");
  }
}

void IoSessionRaw::Transport::releaseConsumed(MessageQueue& queue) {
  ScatterBufferReleasing::releaseBuffers(queue, [this](std::uint16_t id) {
    if (id >= decoder.temporaryBuffers().firstId()) {
      decoder.releaseTemporary(id);
      return;
    }
    if (id >= pool.size()) return;
    pool[id]->bytes.empty();
    pool[id]->state = ReadBufferTcpIp::State::free;
  });
}

void IoSessionRaw::Transport::keepReceivesOutstanding(const MessageQueue& queue) {
  // Messages nobody consumed yet hold memory; stop reading until they are.
  if (!mayTakeMore(queue)) return;
  for (std::size_t i = 0; i < pool.size() && pendingQueue.size() < outstandingReceives; ++i) {
    ReadBufferTcpIp& buffer = *pool[i];
    if (!buffer.available()) continue;
    buffer.readAsync(handle, receiveCapacity);
    buffer.state = ReadBufferTcpIp::State::pending;
    pendingQueue.push_back(i);
  }
  // Pool indices name buffers in message records and must stay below the temporary ids.
  const std::size_t maxBuffers = std::min<std::size_t>(options.maxReceiveBuffers, 0x7FFF);
  while (pendingQueue.size() < outstandingReceives && pool.size() < maxBuffers) {
    auto& buffer = pool.emplace_back(std::make_unique<ReadBufferTcpIp>());
    buffer->bytes.data.reserve(receiveCapacity);
    buffer->readAsync(handle, receiveCapacity);
    buffer->state = ReadBufferTcpIp::State::pending;
    pendingQueue.push_back(pool.size() - 1);
  }
}

bool IoSessionRaw::Transport::collectFinished() {
  for (const std::size_t index : pendingQueue) {
    handle.pollOne();
    if (!pool[index]->event->finished) break;
  }
  // Strictly in the order the receives were started, so the byte stream stays in order.
  while (!pendingQueue.empty() && pool[pendingQueue.front()]->event->finished) {
    ReadBufferTcpIp& buffer = *pool[pendingQueue.front()];
    if (buffer.event->error) return false;
    detail::waitAsync(handle, buffer.pendingFlag, *buffer.event, options.transferTimeout, "Read");
    buffer.bytes.size = buffer.event->bytes;
    buffer.bytes.readPosition = 0;
    buffer.state = ReadBufferTcpIp::State::ready;
    readyQueue.push_back(pendingQueue.front());
    pendingQueue.pop_front();
  }
  return true;
}

void IoSessionRaw::Transport::decodeReady(MessageQueue& queue) {
  // One buffer can add many records (a header-only message is 12 bytes): check before each.
  while (!readyQueue.empty() && queue.size() < options.maxQueuedMessages) {
    const std::size_t index = readyQueue.front();
    readyQueue.pop_front();
    ReadBufferTcpIp& buffer = *pool[index];
    decoder.process(buffer.bytes, static_cast<std::uint16_t>(index), queue);
    if (buffer.bytes.size != 0) {
      buffer.state = ReadBufferTcpIp::State::claimed;
    } else {
      buffer.bytes.empty();
      buffer.state = ReadBufferTcpIp::State::free;
    }
  }
}

void IoSessionRaw::Transport::flush() {
  if (current->blockCount == 0) return;
  detail::waitAsync(handle, other->pendingFlag, *other->event, options.transferTimeout, "Write");
  other->clear();
  std::swap(current, other);
  other->writeAsync(handle);
  // The reactor moves bytes only while the context runs: give the new write its first go now
  // instead of at the caller's next session call.
  handle.poll();
}

}  // namespace orvane
