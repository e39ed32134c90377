#include <algorithm>
#include <chrono>
#include <thread>

#include "binmsg/buffer_releasing.hpp"
#include "binmsg/detail/tcp_transport.hpp"
#include "foundation/exceptions.hpp"

namespace orvane {

using detail::ReadBufferTcpIp;

namespace {
// Below the temporary ids and above every pool index (the pool stays below 0x7FFF buffers).
constexpr std::uint16_t kNoReceiveBuffer = 0x7FFF;
}  // namespace

bool IoSessionRaw::Transport::mayTakeMore(const MessageQueue& queue) const {
  return decoder.temporaryBuffers().bytesHeld() <= options.maxTemporaryBytes &&
         queue.size() < options.maxQueuedMessages;
}

void IoSessionRaw::Transport::readRound(MessageQueue& queue) {
  if (framingClosed) {
    ORVANE_THROW(VQIOException("The connection was closed after a framing error in the received data."));
  }
  releaseConsumed(queue);
  unpinClaimedBuffers(queue);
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

// A receive buffer stays claimed while any message decoded from it is unconsumed. Values read
// as poll data wait for the next poll, one receive buffer each when requests and replies
// alternate, so a caller that reads many before polling would claim every buffer and stop all
// reading, with the reply it waits for next on the wire. Such messages are small: they move to
// temporary buffers, which the limit on reassembled bytes bounds, and their receive buffers
// are free again. Buffers with messages that a handle holds or a scope block retains keep
// their place, since something points into them.
void IoSessionRaw::Transport::unpinClaimedBuffers(MessageQueue& queue) {
  const std::size_t maxBuffers = std::min<std::size_t>(options.maxReceiveBuffers, 0x7FFF);
  if (pool.size() < maxBuffers) return;
  if (std::any_of(pool.begin(), pool.end(), [](const auto& buffer) { return buffer->available(); })) return;
  for (std::size_t index = 0; index < pool.size() && mayTakeMore(queue); ++index) {
    ReadBufferTcpIp& buffer = *pool[index];
    if (buffer.state != ReadBufferTcpIp::State::claimed) continue;
    const auto id = static_cast<std::uint16_t>(index);
    const auto fromBuffer = [id](const SessionRawSequence& record) {
      return record.bufferId == id && !record.isReleased();
    };
    const bool pinned = std::any_of(queue.begin(), queue.end(), [&](const SessionRawSequence& record) {
      return fromBuffer(record) && (record.isHeld() || record.isRetained());
    });
    if (pinned) continue;
    for (SessionRawSequence& record : queue) {
      if (!fromBuffer(record)) continue;
      if (record.isConsumed()) {
        record.markReleased();
        continue;
      }
      if (record.payload == nullptr || record.size == 0) {
        // Nothing to copy; an id that no receive buffer ever has keeps it from naming one.
        record.bufferId = kNoReceiveBuffer;
        record.payload = nullptr;
        continue;
      }
      std::vector<std::uint8_t> block(record.payload, record.payload + record.size);
      record.bufferId = decoder.adoptTemporary(block);
      record.payload = decoder.temporaryBuffers().data(record.bufferId);
    }
    buffer.bytes.empty();
    buffer.state = ReadBufferTcpIp::State::free;
  }
  while (!queue.empty() && queue.front().isReleased()) queue.pop_front();
}

void IoSessionRaw::Transport::keepReceivesOutstanding(const MessageQueue& queue) {
  // Messages nobody consumed yet hold memory; stop reading until they are.
  if (!mayTakeMore(queue)) return;
  for (std::size_t i = 0; i < pool.size() && pendingQueue.size() < outstandingReceives; ++i) {
    ReadBufferTcpIp& buffer = *pool[i];
    if (!buffer.available()) continue;
    buffer.readAsync(handle, receiveSize);
    buffer.state = ReadBufferTcpIp::State::pending;
    pendingQueue.push_back(i);
  }
  // Pool indices name buffers in message records and must stay below the temporary ids.
  const std::size_t maxBuffers = std::min<std::size_t>(options.maxReceiveBuffers, 0x7FFF);
  while (pendingQueue.size() < outstandingReceives && pool.size() < maxBuffers) {
    auto& buffer = pool.emplace_back(std::make_unique<ReadBufferTcpIp>());
    buffer->readAsync(handle, receiveSize);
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
    // A receive that came back full most likely left bytes waiting in the socket: the next
    // receives take twice as much at once.
    if (buffer.event->bytes == buffer.requested) {
      receiveSize = std::min(receiveSize * 2, receiveCapacity);
    }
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

bool IoSessionRaw::Transport::awaitReceive(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (pendingQueue.empty()) {
    // Nothing can arrive before messages are consumed: no completion would end the wait.
    std::this_thread::sleep_until(deadline);
    return false;
  }
  const auto received = [this] {
    return std::any_of(pendingQueue.begin(), pendingQueue.end(),
                       [this](std::size_t index) { return pool[index]->event->finished; });
  };
  // Each completion the context runs (a receive's, or a send's) is a chance to look again.
  while (!received()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    handle.runOneFor(deadline - now);
  }
  return true;
}

}  // namespace orvane
