#pragma once

#include <cstddef>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/serialize-async.h>
#include <kj/async-io.h>

namespace orvane::kj_asio {

// Cap'n Proto messages over a byte stream, with one buffer each way, so that a busy link costs
// a few system calls per batch of messages instead of several per message: one read fills the
// input buffer with as many messages as the peer has sent, and the messages written meanwhile
// leave in one write. It speaks the standard stream framing (segment table, then segments), so
// the peer needs nothing special.
//
// What a caller must know: a write that fits in the output buffer completes before its bytes
// are on the wire. They leave before the stream next goes to the socket for input; a write made
// while no whole message waits in the input buffer also leaves once the events queued before it
// have run. So answers to what one read brought gather until the reader has worked through it,
// and the reader must keep reading for them to leave. A write error reaches the writes and reads
// after it (both fail with that error from then on) rather than the write whose bytes were lost.
// One read and any number of writes may be outstanding at once; the stream must outlive them.
// Own it by its own type: Cap'n Proto's `MessageStream` has no virtual destructor, so deleting
// it through the base would leave its buffers and scheduled writes behind.
class BufferedMessageStream final : public capnp::MessageStream {
 public:
  // Buffer sizes of a stream.
  struct Options {
    // Bytes of an input buffer. A message larger than this is read straight into its own
    // memory instead.
    std::size_t readBufferBytes = std::size_t{64} << 10;

    // Bytes of output that may wait for the next write before a writer has to wait for it.
    // Segments of this size or larger are never copied: their write completes once they are on
    // the wire.
    std::size_t writeBufferBytes = std::size_t{64} << 10;
  };

  explicit BufferedMessageStream(kj::AsyncIoStream& stream) : BufferedMessageStream(stream, Options{}) {}
  BufferedMessageStream(kj::AsyncIoStream& stream, Options options);
  ~BufferedMessageStream() noexcept(false);
  KJ_DISALLOW_COPY(BufferedMessageStream);

  using capnp::MessageStream::tryReadMessage;
  using capnp::MessageStream::writeMessage;
  using capnp::MessageStream::writeMessages;

  // The next message, or null when the stream ends between two messages. A stream that ends
  // inside a message fails with DISCONNECTED; a message whose framing is malformed or larger
  // than `options.traversalLimitInWords` fails with FAILED, and nothing of it is allocated.
  // File descriptors are never received, and `scratchSpace` is not used.
  kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> tryReadMessage(kj::ArrayPtr<kj::AutoCloseFd> fdSpace,
                                                                    capnp::ReaderOptions options,
                                                                    kj::ArrayPtr<capnp::word> scratchSpace) override;

  // Queues the message. The segments need to stay valid until the promise resolves (as for any
  // message stream); file descriptors cannot be sent (non-empty `fds` fail).
  kj::Promise<void> writeMessage(kj::ArrayPtr<const int> fds,
                                 kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments) override;
  kj::Promise<void> writeMessages(
      kj::ArrayPtr<kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>>> messages) override;

  // The socket's send buffer, or null when the stream is not a socket.
  kj::Maybe<int> getSendBufferSize() override;

  // Writes everything queued, then shuts down the write end of the stream. Later writes fail.
  kj::Promise<void> end() override;

 private:
  // One run of output bytes: either in the batch's own copy (`external` null, at `offset`) or in
  // a writer's segment (`external`).
  struct Piece {
    const kj::byte* external;
    std::size_t offset;
    std::size_t size;
  };

  // Output handed to the stream in one write, with the writers that wait for it.
  struct Batch {
    std::vector<kj::byte> copied;
    std::vector<Piece> pieces;
    std::vector<kj::Own<kj::PromiseFulfiller<void>>> waiters;

    bool empty() const noexcept { return pieces.empty(); }
    void clear() noexcept;
  };

  kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> readNext(capnp::ReaderOptions options);
  kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> readRest(kj::Array<capnp::word> words, std::size_t have,
                                                              capnp::ReaderOptions options);
  bool holdsWholeMessage() const;
  kj::Promise<std::size_t> fill(std::size_t want);
  void relocate();

  void append(kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments, bool& mustWait);
  void appendCopied(const void* bytes, std::size_t size);
  kj::Promise<void> waitForPending();
  void scheduleFlush();
  void startFlush();
  kj::Promise<void> flushLoop();
  void failWrites(const kj::Exception& e);

  kj::AsyncIoStream& stream_;
  Options options_;

  // The input buffer: messages are copied out of it, each into memory of its own.
  kj::Array<kj::byte> input_;
  std::size_t inputBegin_ = 0;  // bytes of the first message not yet read out
  std::size_t inputEnd_ = 0;    // bytes read from the stream
  // Set by a failed write: every later read fails with it.
  kj::Maybe<kj::Exception> readFailure_;
  kj::Canceler readCanceler_;

  Batch pending_;
  Batch writing_;
  std::vector<kj::ArrayPtr<const kj::byte>> writingPieces_;
  bool flushing_ = false;
  bool flushScheduled_ = false;
  bool ended_ = false;
  kj::Maybe<kj::Exception> writeFailure_;

  // Last, so that they go before the buffers they use.
  kj::Promise<void> scheduledFlush_ = nullptr;
  kj::Promise<void> flush_ = nullptr;
};

}  // namespace orvane::kj_asio
