#include "async/buffered_message_stream.hpp"

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <capnp/serialize.h>
#include <kj/debug.h>

namespace orvane::kj_asio {

namespace {

// The most segments a message may have, as Cap'n Proto's own stream reader allows.
constexpr std::uint64_t kMaxSegments = 512;

constexpr std::size_t kWordBytes = sizeof(capnp::word);

// The least room worth a read into the input buffer; with less, what is left of the input moves
// to the front of the buffer first.
constexpr std::size_t kMinimumRead = 4096;

std::uint32_t littleEndian32(const kj::byte* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void putLittleEndian32(kj::byte* at, std::uint32_t value) {
  at[0] = static_cast<kj::byte>(value);
  at[1] = static_cast<kj::byte>(value >> 8);
  at[2] = static_cast<kj::byte>(value >> 16);
  at[3] = static_cast<kj::byte>(value >> 24);
}

// Bytes of the segment table of a message of `segments` segments, padding included.
std::size_t tableBytes(std::uint64_t segments) { return static_cast<std::size_t>((4 * (segments + 1) + 7) & ~7ull); }

// The words of one framed message (segment table first) that has memory of its own, and the
// reader over them: a message too large for the input buffer.
struct OwnedWords {
  kj::Array<capnp::word> words;
};

class OwnedMessage final : private OwnedWords, public capnp::FlatArrayMessageReader {
 public:
  OwnedMessage(kj::Array<capnp::word> framed, capnp::ReaderOptions options)
      : OwnedWords{kj::mv(framed)}, capnp::FlatArrayMessageReader(words, options) {}
};

// A message copied out of the input buffer: the reader and the words it reads share one
// allocation, the words right behind the reader.
class InlineMessage final : public capnp::FlatArrayMessageReader {
 public:
  // A reader over a copy of the `bytes` framed bytes at `framed`.
  static kj::Own<capnp::MessageReader> copyOf(const kj::byte* framed, std::size_t bytes, capnp::ReaderOptions options) {
    void* block = ::operator new(head() + bytes);
    auto* words = reinterpret_cast<capnp::word*>(static_cast<kj::byte*>(block) + head());
    std::memcpy(words, framed, bytes);
    InlineMessage* message = nullptr;
    try {
      message = new (block) InlineMessage(kj::arrayPtr(words, bytes / kWordBytes), options);
    } catch (...) {
      ::operator delete(block);
      throw;
    }
    return kj::Own<capnp::MessageReader>(message, disposer);
  }

 private:
  InlineMessage(kj::ArrayPtr<const capnp::word> words, capnp::ReaderOptions options)
      : capnp::FlatArrayMessageReader(words, options) {}

  class Disposer final : public kj::Disposer {
   public:
    void disposeImpl(void* pointer) const override {
      static_cast<InlineMessage*>(pointer)->~InlineMessage();
      ::operator delete(pointer);
    }
  };

  // Bytes from the block's start to the words: the reader, rounded up to the block's alignment.
  static constexpr std::size_t head() {
    constexpr std::size_t alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    return (sizeof(InlineMessage) + alignment - 1) / alignment * alignment;
  }
  static const Disposer disposer;
};

const InlineMessage::Disposer InlineMessage::disposer;

kj::Maybe<capnp::MessageReaderAndFds> messageOf(kj::Own<capnp::MessageReader> reader) {
  return capnp::MessageReaderAndFds{kj::mv(reader), nullptr};
}

}  // namespace

void BufferedMessageStream::Batch::clear() noexcept {
  copied.clear();
  pieces.clear();
  waiters.clear();
}

BufferedMessageStream::BufferedMessageStream(kj::AsyncIoStream& stream, Options options)
    : stream_(stream), options_(options), input_(kj::heapArray<kj::byte>(kj::max(options.readBufferBytes, kMinimumRead))) {}

BufferedMessageStream::~BufferedMessageStream() noexcept(false) = default;

// ---------------------------------------------------------------------------------------------
// Reading

kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> BufferedMessageStream::tryReadMessage(
    kj::ArrayPtr<kj::AutoCloseFd>, capnp::ReaderOptions options, kj::ArrayPtr<capnp::word>) {
  KJ_IF_MAYBE (failure, readFailure_) return kj::cp(*failure);
  return readNext(options);
}

kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> BufferedMessageStream::readNext(capnp::ReaderOptions options) {
  const std::size_t available = inputEnd_ - inputBegin_;
  const kj::byte* at = input_.begin() + inputBegin_;
  // The bytes from `at` that the next step needs: the first word, then the segment table, then
  // the whole message.
  std::size_t want = kWordBytes;
  if (available >= kWordBytes) {
    const std::uint64_t segments = std::uint64_t{littleEndian32(at)} + 1;
    if (segments > kMaxSegments) {
      readFailure_ = KJ_EXCEPTION(FAILED, "Message has too many segments: ", segments);
      return kj::cp(KJ_ASSERT_NONNULL(readFailure_));
    }
    want = tableBytes(segments);
    if (available >= want) {
      std::uint64_t words = 0;
      for (std::uint64_t i = 0; i < segments; ++i) words += littleEndian32(at + 4 + 4 * i);
      if (words > options.traversalLimitInWords) {
        readFailure_ = KJ_EXCEPTION(FAILED, "Message of ", words, " words is larger than the limit of ",
                                    options.traversalLimitInWords, " words.");
        return kj::cp(KJ_ASSERT_NONNULL(readFailure_));
      }
      want += static_cast<std::size_t>(words) * kWordBytes;
      if (available >= want) {
        inputBegin_ += want;
        return messageOf(InlineMessage::copyOf(at, want, options));
      }
      if (want > input_.size()) {
        // Too large for a buffer: what has arrived moves into the message's own memory and the
        // rest is read straight into it.
        auto framed = kj::heapArray<capnp::word>(want / kWordBytes);
        std::memcpy(framed.begin(), at, available);
        inputBegin_ = inputEnd_;
        return readRest(kj::mv(framed), available, options);
      }
    }
  }
  return fill(want).then([this, options](std::size_t read) -> kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> {
    if (read == 0) {
      if (inputEnd_ == inputBegin_) return kj::Maybe<capnp::MessageReaderAndFds>(nullptr);
      return KJ_EXCEPTION(DISCONNECTED, "the stream ended inside a message");
    }
    inputEnd_ += read;
    return readNext(options);
  });
}

kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> BufferedMessageStream::readRest(kj::Array<capnp::word> framed,
                                                                                    std::size_t have,
                                                                                    capnp::ReaderOptions options) {
  startFlush();
  const std::size_t missing = framed.size() * kWordBytes - have;
  kj::byte* into = framed.asBytes().begin() + have;
  return readCanceler_.wrap(kj::evalNow([this, into, missing] { return stream_.tryRead(into, missing, missing); }))
      .then([framed = kj::mv(framed), missing,
             options](std::size_t read) mutable -> kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> {
        if (read < missing) return KJ_EXCEPTION(DISCONNECTED, "the stream ended inside a message");
        return messageOf(kj::heap<OwnedMessage>(kj::mv(framed), options));
      });
}

bool BufferedMessageStream::holdsWholeMessage() const {
  const std::size_t available = inputEnd_ - inputBegin_;
  if (available < kWordBytes) return false;
  const kj::byte* at = input_.begin() + inputBegin_;
  const std::uint64_t segments = std::uint64_t{littleEndian32(at)} + 1;
  // A malformed table fails the next read at once, which is as good as a message.
  if (segments > kMaxSegments) return true;
  std::size_t bytes = tableBytes(segments);
  if (available < bytes) return false;
  for (std::uint64_t i = 0; i < segments; ++i) bytes += std::size_t{littleEndian32(at + 4 + 4 * i)} * kWordBytes;
  return available >= bytes;
}

kj::Promise<std::size_t> BufferedMessageStream::fill(std::size_t want) {
  // Output that waits goes first: the peer may be waiting for it before it sends more.
  startFlush();
  const std::size_t capacity = input_.size();
  if (inputBegin_ == inputEnd_) inputBegin_ = inputEnd_ = 0;
  if (inputBegin_ + want > capacity || capacity - inputEnd_ < kMinimumRead) relocate();
  return readCanceler_.wrap(
      kj::evalNow([this, capacity] { return stream_.tryRead(input_.begin() + inputEnd_, 1, capacity - inputEnd_); }));
}

void BufferedMessageStream::relocate() {
  const std::size_t available = inputEnd_ - inputBegin_;
  std::memmove(input_.begin(), input_.begin() + inputBegin_, available);
  inputBegin_ = 0;
  inputEnd_ = available;
}

// ---------------------------------------------------------------------------------------------
// Writing

kj::Promise<void> BufferedMessageStream::writeMessage(kj::ArrayPtr<const int> fds,
                                                      kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments) {
  if (fds.size() > 0) return KJ_EXCEPTION(UNIMPLEMENTED, "this stream cannot carry file descriptors");
  return writeMessages(kj::arrayPtr(&segments, 1));
}

kj::Promise<void> BufferedMessageStream::writeMessages(
    kj::ArrayPtr<kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>>> messages) {
  KJ_IF_MAYBE (failure, writeFailure_) return kj::cp(*failure);
  if (ended_) return KJ_EXCEPTION(FAILED, "the stream's write end was already shut down");
  for (const auto& segments : messages) {
    if (segments.size() == 0) return KJ_EXCEPTION(FAILED, "Tried to serialize uninitialized message.");
  }
  bool mustWait = false;
  for (const auto& segments : messages) append(segments, mustWait);
  if (!mustWait && pending_.copied.size() < options_.writeBufferBytes) {
    // While a whole message waits in the input buffer, the reader comes back for it and sends
    // this on its way to the socket; otherwise it leaves once the events queued so far have run.
    if (!holdsWholeMessage()) scheduleFlush();
    return kj::READY_NOW;
  }
  auto written = waitForPending();
  startFlush();
  return written;
}

void BufferedMessageStream::append(kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments, bool& mustWait) {
  // The segment table: the count less one, each segment's size in words, padded to a word.
  const std::size_t table = tableBytes(segments.size());
  kj::byte small[64];
  kj::Array<kj::byte> large;
  kj::byte* header = small;
  if (table > sizeof small) {
    large = kj::heapArray<kj::byte>(table);
    header = large.begin();
  }
  std::memset(header, 0, table);
  putLittleEndian32(header, static_cast<std::uint32_t>(segments.size() - 1));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    putLittleEndian32(header + 4 * (i + 1), static_cast<std::uint32_t>(segments[i].size()));
  }
  appendCopied(header, table);
  for (const auto& segment : segments) {
    const auto bytes = segment.asBytes();
    if (bytes.size() < options_.writeBufferBytes) {
      appendCopied(bytes.begin(), bytes.size());
      continue;
    }
    pending_.pieces.push_back(Piece{bytes.begin(), 0, bytes.size()});
    mustWait = true;
  }
}

void BufferedMessageStream::appendCopied(const void* bytes, std::size_t size) {
  if (size == 0) return;
  const std::size_t offset = pending_.copied.size();
  const auto* first = static_cast<const kj::byte*>(bytes);
  pending_.copied.insert(pending_.copied.end(), first, first + size);
  // Copied runs lie back to back in the copy, so a run that follows one merges with it.
  if (!pending_.pieces.empty() && pending_.pieces.back().external == nullptr) {
    pending_.pieces.back().size += size;
    return;
  }
  pending_.pieces.push_back(Piece{nullptr, offset, size});
}

kj::Promise<void> BufferedMessageStream::waitForPending() {
  auto waiting = kj::newPromiseAndFulfiller<void>();
  pending_.waiters.push_back(kj::mv(waiting.fulfiller));
  return kj::mv(waiting.promise);
}

void BufferedMessageStream::scheduleFlush() {
  if (flushScheduled_ || flushing_) return;
  flushScheduled_ = true;
  scheduledFlush_ = kj::evalLater([this] {
                      flushScheduled_ = false;
                      startFlush();
                    }).eagerlyEvaluate(nullptr);
}

void BufferedMessageStream::startFlush() {
  if (flushing_ || pending_.empty() || writeFailure_ != nullptr) return;
  flushing_ = true;
  flush_ = flushLoop().eagerlyEvaluate(nullptr);
}

kj::Promise<void> BufferedMessageStream::flushLoop() {
  std::swap(pending_, writing_);
  writingPieces_.clear();
  for (const Piece& piece : writing_.pieces) {
    const kj::byte* begin = piece.external != nullptr ? piece.external : writing_.copied.data() + piece.offset;
    writingPieces_.push_back(kj::arrayPtr(begin, piece.size));
  }
  // A stream may also fail at once, by throwing: that failure goes the same way.
  return kj::evalNow([this] { return stream_.write(kj::arrayPtr(writingPieces_.data(), writingPieces_.size())); })
      .then(
          [this]() -> kj::Promise<void> {
            for (auto& waiter : writing_.waiters) waiter->fulfill();
            writing_.clear();
            // What was queued while this write was under way leaves at once: it has had its
            // turn to gather.
            if (!pending_.empty()) return flushLoop();
            flushing_ = false;
            return kj::READY_NOW;
          },
          [this](kj::Exception&& e) {
            flushing_ = false;
            failWrites(e);
          });
}

void BufferedMessageStream::failWrites(const kj::Exception& e) {
  writeFailure_ = kj::cp(e);
  for (auto& waiter : writing_.waiters) waiter->reject(kj::cp(e));
  for (auto& waiter : pending_.waiters) waiter->reject(kj::cp(e));
  writing_.clear();
  pending_.clear();
  // Nobody waits on the writes that completed early, so the reads carry the error: a peer that
  // cannot be written to will not answer.
  if (readFailure_ == nullptr) readFailure_ = kj::cp(e);
  readCanceler_.cancel(e);
}

kj::Promise<void> BufferedMessageStream::end() {
  KJ_IF_MAYBE (failure, writeFailure_) return kj::cp(*failure);
  ended_ = true;
  kj::Promise<void> written = kj::READY_NOW;
  if (!pending_.empty()) {
    written = waitForPending();
    startFlush();
  } else if (flushing_) {
    auto waiting = kj::newPromiseAndFulfiller<void>();
    writing_.waiters.push_back(kj::mv(waiting.fulfiller));
    written = kj::mv(waiting.promise);
  }
  return written.then([this] { stream_.shutdownWrite(); });
}

kj::Maybe<int> BufferedMessageStream::getSendBufferSize() {
  int bytes = 0;
  kj::uint length = sizeof bytes;
  KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { stream_.getsockopt(SOL_SOCKET, SO_SNDBUF, &bytes, &length); })) {
    return nullptr;
  }
  return bytes;
}

}  // namespace orvane::kj_asio
