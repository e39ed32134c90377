// The buffered message stream: messages through a socket pair against the standard framing,
// input that arrives in pieces or ends early, malformed framing, and output that is gathered,
// held back, failed or shut down through a scripted stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/message.h>
#include <capnp/serialize-async.h>
#include <capnp/serialize.h>
#include <kj/async-io.h>
#include <kj/debug.h>

#include "async/buffered_message_stream.hpp"

namespace orvane::kj_asio {
namespace {

// A message whose root is a data blob of `bytes` bytes, each byte its index modulo 251. With
// `firstSegmentWords` set, the builder's segments are that small, so that the blob lands in a
// second segment.
kj::Own<capnp::MallocMessageBuilder> blobMessage(std::size_t bytes, unsigned firstSegmentWords = 0) {
  auto message = firstSegmentWords == 0
                     ? kj::heap<capnp::MallocMessageBuilder>()
                     : kj::heap<capnp::MallocMessageBuilder>(firstSegmentWords, capnp::AllocationStrategy::FIXED_SIZE);
  auto blob = message->getRoot<capnp::AnyPointer>().initAs<capnp::Data>(static_cast<unsigned>(bytes));
  for (std::size_t i = 0; i < bytes; ++i) blob[i] = static_cast<kj::byte>(i % 251);
  return message;
}

// True when the message holds the blob `blobMessage(bytes)` holds.
bool holdsBlob(capnp::MessageReader& message, std::size_t bytes) {
  const capnp::Data::Reader blob = message.getRoot<capnp::AnyPointer>().getAs<capnp::Data>();
  if (blob.size() != bytes) return false;
  for (std::size_t i = 0; i < bytes; ++i) {
    if (blob[i] != static_cast<kj::byte>(i % 251)) return false;
  }
  return true;
}

std::vector<kj::byte> framed(capnp::MessageBuilder& message) {
  const kj::Array<capnp::word> words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  return std::vector<kj::byte>(bytes.begin(), bytes.end());
}

// A stream over one end of a pipe whose writes a test can count, hold back or fail.
class ScriptedStream final : public kj::AsyncIoStream {
 public:
  explicit ScriptedStream(kj::AsyncIoStream& inner) : inner_(inner) {}

  kj::Promise<std::size_t> tryRead(void* buffer, std::size_t minBytes, std::size_t maxBytes) override {
    return inner_.tryRead(buffer, minBytes, maxBytes);
  }
  kj::Promise<void> write(const void* buffer, std::size_t size) override {
    const kj::ArrayPtr<const kj::byte> piece(static_cast<const kj::byte*>(buffer), size);
    return write(kj::arrayPtr(&piece, 1));
  }
  kj::Promise<void> write(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces) override {
    ++writes;
    KJ_IF_MAYBE (e, failure) {
      // Sockets fail both ways: some errors come back at once, by throwing.
      if (throwing) kj::throwFatalException(kj::cp(*e));
      return kj::cp(*e);
    }
    if (!holding) return inner_.write(pieces);
    // Held: the bytes go once the test lets them.
    auto released = kj::newPromiseAndFulfiller<void>();
    release_ = kj::mv(released.fulfiller);
    return released.promise.then([this, pieces] { return inner_.write(pieces); });
  }
  kj::Promise<void> whenWriteDisconnected() override { return inner_.whenWriteDisconnected(); }
  void shutdownWrite() override {
    ++shutdowns;
    inner_.shutdownWrite();
  }

  // Lets a held write go.
  void release() {
    holding = false;
    release_->fulfill();
  }

  int writes = 0;
  int shutdowns = 0;
  bool holding = false;
  kj::Maybe<kj::Exception> failure;
  bool throwing = false;

 private:
  kj::AsyncIoStream& inner_;
  kj::Own<kj::PromiseFulfiller<void>> release_;
};

class BufferedMessageStreamTest : public ::testing::Test {
 protected:
  ~BufferedMessageStreamTest() noexcept override = default;

  // The next message of `stream`, or null at its end.
  kj::Maybe<kj::Own<capnp::MessageReader>> next(BufferedMessageStream& stream,
                                                capnp::ReaderOptions options = capnp::ReaderOptions()) {
    return stream.tryReadMessage(options).wait(io_.waitScope);
  }

  // The failure that breaks `promise`, or none when it does not fail.
  template <class T>
  kj::Maybe<kj::Exception> failureOf(kj::Promise<T>& promise) {
    return kj::runCatchingExceptions([&] { promise.wait(io_.waitScope); });
  }

  // Writes `bytes` into the raw end in pieces of `piece` bytes, each its own write, letting the
  // event loop run between them.
  void writeInPieces(const std::vector<kj::byte>& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      raw_->write(bytes.data() + at, std::min(piece, bytes.size() - at)).wait(io_.waitScope);
      io_.waitScope.poll();
    }
  }

  kj::AsyncIoContext io_ = kj::setupAsyncIo();
  kj::TwoWayPipe pipe_ = io_.provider->newTwoWayPipe();
  kj::Own<kj::AsyncIoStream>& ours_ = pipe_.ends[0];
  kj::Own<kj::AsyncIoStream>& raw_ = pipe_.ends[1];
};

TEST_F(BufferedMessageStreamTest, MessagesOfEveryShapeTravelBothWaysInTheStandardFraming) {
  struct Case {
    const char* name;
    std::size_t bytes;
    unsigned firstSegmentWords;
  };
  const Case cases[] = {
      {"empty blob", 0, 0},
      {"small", 100, 0},
      {"two segments", 3000, 16},
      {"larger than the buffers", 300000, 0},
      {"many segments, some larger than the write buffer", 200000, 1024},
  };
  BufferedMessageStream ours(*ours_, BufferedMessageStream::Options{8192, 8192});
  BufferedMessageStream theirs(*raw_);
  // Ours writes, the standard reader reads; the standard writer writes, ours reads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = blobMessage(c.bytes, c.firstSegmentWords);
    auto written = ours.writeMessage(*message);
    auto read = capnp::readMessage(*raw_).wait(io_.waitScope);
    written.wait(io_.waitScope);
    EXPECT_TRUE(holdsBlob(*read, c.bytes));
    auto writtenBack = capnp::writeMessage(*raw_, *message);
    KJ_IF_MAYBE (back, next(ours)) {
      EXPECT_TRUE(holdsBlob(**back, c.bytes));
    } else {
      ADD_FAILURE() << "the stream ended";
    }
    writtenBack.wait(io_.waitScope);
  }
  // All of them at once, through two buffered ends.
  std::vector<kj::Own<capnp::MallocMessageBuilder>> messages;
  std::vector<kj::Promise<void>> writes;
  for (const Case& c : cases) {
    messages.push_back(blobMessage(c.bytes, c.firstSegmentWords));
    writes.push_back(theirs.writeMessage(*messages.back()));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KJ_IF_MAYBE (read, next(ours)) {
      EXPECT_TRUE(holdsBlob(**read, c.bytes));
    } else {
      ADD_FAILURE() << "the stream ended";
    }
  }
  for (auto& write : writes) write.wait(io_.waitScope);
}

TEST_F(BufferedMessageStreamTest, MessagesSplitAcrossReadsAreJoined) {
  const std::size_t sizes[] = {40, 3000, 20000};
  std::vector<kj::byte> bytes;
  for (std::size_t size : sizes) {
    const auto one = framed(*blobMessage(size, 64));
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{4099}}) {
    SCOPED_TRACE(piece);
    BufferedMessageStream ours(*ours_, BufferedMessageStream::Options{4096, 4096});
    std::vector<std::size_t> arrived;
    kj::Promise<void> reading = kj::READY_NOW;
    std::function<kj::Promise<void>()> readAll = [&]() -> kj::Promise<void> {
      return ours.tryReadMessage().then([&](kj::Maybe<kj::Own<capnp::MessageReader>> message) -> kj::Promise<void> {
        KJ_IF_MAYBE (m, message) {
          const capnp::Data::Reader blob = (*m)->getRoot<capnp::AnyPointer>().getAs<capnp::Data>();
          EXPECT_TRUE(holdsBlob(**m, blob.size()));
          arrived.push_back(blob.size());
          if (arrived.size() < std::size(sizes)) return readAll();
        }
        return kj::READY_NOW;
      });
    };
    reading = readAll().eagerlyEvaluate(nullptr);
    writeInPieces(bytes, piece);
    reading.wait(io_.waitScope);
    EXPECT_EQ(arrived, std::vector<std::size_t>(std::begin(sizes), std::end(sizes)));
  }
}

TEST_F(BufferedMessageStreamTest, AStreamThatEndsBetweenMessagesEndsCleanlyAndInsideOneFails) {
  const auto small = framed(*blobMessage(100));
  const auto large = framed(*blobMessage(20000));
  struct Case {
    const char* name;
    std::vector<kj::byte> bytes;
    bool clean;
  };
  const Case cases[] = {
      {"nothing", {}, true},
      {"after a whole message", small, true},
      {"inside the first word", std::vector<kj::byte>(small.begin(), small.begin() + 5), false},
      {"inside the segment table", framed(*blobMessage(3000, 16)), false},
      {"inside a message's words", std::vector<kj::byte>(small.begin(), small.end() - 8), false},
      {"inside a message larger than the buffer", std::vector<kj::byte>(large.begin(), large.end() - 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = io_.provider->newTwoWayPipe();
    BufferedMessageStream ours(*pipe.ends[0], BufferedMessageStream::Options{4096, 4096});
    std::vector<kj::byte> bytes = c.bytes;
    // The table case keeps the first word and half of the table of a three-segment message.
    if (std::string(c.name) == "inside the segment table") bytes.resize(12);
    if (!bytes.empty()) pipe.ends[1]->write(bytes.data(), bytes.size()).wait(io_.waitScope);
    pipe.ends[1]->shutdownWrite();
    if (c.clean && !bytes.empty()) {
      EXPECT_NE(next(ours), nullptr);
    }
    auto read = ours.tryReadMessage();
    if (c.clean) {
      EXPECT_EQ(read.wait(io_.waitScope), nullptr);
      continue;
    }
    KJ_IF_MAYBE (e, failureOf(read)) {
      EXPECT_EQ(e->getType(), kj::Exception::Type::DISCONNECTED);
    } else {
      ADD_FAILURE() << "no failure";
    }
  }
}

TEST_F(BufferedMessageStreamTest, MalformedFramingFailsBeforeAnythingIsAllocatedAndStaysFailed) {
  struct Case {
    const char* name;
    std::uint32_t segmentsLessOne;
    std::uint32_t firstSegmentWords;
  };
  const Case cases[] = {
      {"too many segments", 600, 1},
      {"a segment count that wraps around", 0xffffffffu, 1},
      {"larger than the traversal limit", 0, 1u << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = io_.provider->newTwoWayPipe();
    BufferedMessageStream ours(*pipe.ends[0]);
    std::vector<kj::byte> header(8, 0);
    for (int i = 0; i < 4; ++i) {
      header[static_cast<std::size_t>(i)] = static_cast<kj::byte>(c.segmentsLessOne >> (8 * i));
      header[static_cast<std::size_t>(4 + i)] = static_cast<kj::byte>(c.firstSegmentWords >> (8 * i));
    }
    pipe.ends[1]->write(header.data(), header.size()).wait(io_.waitScope);
    capnp::ReaderOptions options;
    options.traversalLimitInWords = 1u << 20;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto read = ours.tryReadMessage(options);
      KJ_IF_MAYBE (e, failureOf(read)) {
        EXPECT_EQ(e->getType(), kj::Exception::Type::FAILED);
      } else {
        ADD_FAILURE() << "no failure";
      }
    }
  }
}

TEST_F(BufferedMessageStreamTest, TheMessagesOfOneTurnLeaveInOneWrite) {
  ScriptedStream scripted(*ours_);
  BufferedMessageStream ours(scripted);
  std::vector<kj::Own<capnp::MallocMessageBuilder>> messages;
  std::vector<kj::Promise<void>> writes;
  for (int i = 0; i < 100; ++i) {
    messages.push_back(blobMessage(static_cast<std::size_t>(i)));
    writes.push_back(ours.writeMessage(*messages.back()));
  }
  EXPECT_EQ(scripted.writes, 0);
  // Small messages complete at once: they wait only in the buffer.
  for (auto& written : writes) EXPECT_TRUE(written.poll(io_.waitScope));
  BufferedMessageStream theirs(*raw_);
  for (int i = 0; i < 100; ++i) {
    KJ_IF_MAYBE (read, next(theirs)) {
      EXPECT_TRUE(holdsBlob(**read, static_cast<std::size_t>(i)));
    } else {
      ADD_FAILURE() << "the stream ended";
    }
  }
  EXPECT_EQ(scripted.writes, 1);
}

TEST_F(BufferedMessageStreamTest, AnswersToBufferedInputWaitUntilTheReaderNeedsTheSocket) {
  ScriptedStream scripted(*ours_);
  BufferedMessageStream ours(scripted);
  // Three messages arrive in one read; an answer follows each as it is read.
  std::vector<kj::Own<capnp::MallocMessageBuilder>> messages;
  for (int i = 0; i < 3; ++i) {
    messages.push_back(blobMessage(static_cast<std::size_t>(i)));
    capnp::writeMessage(*raw_, *messages.back()).wait(io_.waitScope);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(next(ours), nullptr);
    ours.writeMessage(*messages[static_cast<std::size_t>(i)]).wait(io_.waitScope);
    io_.waitScope.poll();
  }
  // The last answer found no whole message left, so the answers left together.
  EXPECT_EQ(scripted.writes, 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(holdsBlob(*capnp::readMessage(*raw_).wait(io_.waitScope), static_cast<std::size_t>(i)));
}

TEST_F(BufferedMessageStreamTest, OutputThatWaitsGoesBeforeTheStreamWaitsForInput) {
  ScriptedStream scripted(*ours_);
  BufferedMessageStream ours(scripted);
  auto message = blobMessage(10);
  ours.writeMessage(*message).wait(io_.waitScope);
  // Asking for input sends what waits, without an idle event loop.
  auto read = ours.tryReadMessage();
  EXPECT_EQ(scripted.writes, 1);
  capnp::writeMessage(*raw_, *message).wait(io_.waitScope);
  EXPECT_NE(read.wait(io_.waitScope), nullptr);
  EXPECT_TRUE(holdsBlob(*capnp::readMessage(*raw_).wait(io_.waitScope), 10));
}

TEST_F(BufferedMessageStreamTest, AWriterWaitsOnceTheBufferIsFullUntilItsBytesAreWritten) {
  ScriptedStream scripted(*ours_);
  scripted.holding = true;
  BufferedMessageStream ours(scripted, BufferedMessageStream::Options{4096, 4096});
  std::vector<kj::Own<capnp::MallocMessageBuilder>> messages;
  // The first message leaves at the end of the turn and is held on its way.
  messages.push_back(blobMessage(1000));
  ours.writeMessage(*messages.back()).wait(io_.waitScope);
  io_.waitScope.poll();
  EXPECT_EQ(scripted.writes, 1);
  // The next ones fill the buffer behind it; the one that passes its size waits.
  std::vector<kj::Promise<void>> waiting;
  for (int i = 0; i < 6; ++i) {
    messages.push_back(blobMessage(1000));
    auto written = ours.writeMessage(*messages.back());
    if (written.poll(io_.waitScope)) {
      written.wait(io_.waitScope);
    } else {
      waiting.push_back(kj::mv(written));
    }
  }
  // Of 1016 bytes each, framing included: the fifth passes 4096 bytes, the sixth is behind it.
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(scripted.writes, 1);
  scripted.release();
  for (auto& written : waiting) written.wait(io_.waitScope);
  EXPECT_EQ(scripted.writes, 2);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(holdsBlob(*capnp::readMessage(*raw_).wait(io_.waitScope), 1000));
}

TEST_F(BufferedMessageStreamTest, AFailedWriteFailsTheWritesAndReadsAfterItWithItsError) {
  for (bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "thrown" : "returned");
    auto pipe = io_.provider->newTwoWayPipe();
    ScriptedStream scripted(*pipe.ends[0]);
    BufferedMessageStream ours(scripted);
    auto message = blobMessage(10);
    auto read = ours.tryReadMessage();
    scripted.failure = KJ_EXCEPTION(DISCONNECTED, "peer went away");
    scripted.throwing = throwing;
    // Accepted into the buffer; its write fails at the end of the turn.
    ours.writeMessage(*message).wait(io_.waitScope);
    auto readFailure = failureOf(read);
    auto later = ours.writeMessage(*message);
    auto writeFailure = failureOf(later);
    auto ending = ours.end();
    auto endFailure = failureOf(ending);
    auto nextRead = ours.tryReadMessage();
    auto nextReadFailure = failureOf(nextRead);
    for (kj::Maybe<kj::Exception>* failure : {&readFailure, &writeFailure, &endFailure, &nextReadFailure}) {
      KJ_IF_MAYBE (e, *failure) {
        EXPECT_EQ(e->getType(), kj::Exception::Type::DISCONNECTED);
        EXPECT_EQ(std::string(e->getDescription().cStr()), "peer went away");
      } else {
        ADD_FAILURE() << "no failure";
      }
    }
    EXPECT_EQ(scripted.shutdowns, 0);
  }
}

TEST_F(BufferedMessageStreamTest, AWriterThatWaitsSeesTheFailureOfItsWrite) {
  ScriptedStream scripted(*ours_);
  BufferedMessageStream ours(scripted, BufferedMessageStream::Options{4096, 4096});
  scripted.failure = KJ_EXCEPTION(FAILED, "broken pipe");
  auto message = blobMessage(8000);  // larger than the write buffer: never copied
  auto written = ours.writeMessage(*message);
  KJ_IF_MAYBE (e, failureOf(written)) {
    EXPECT_EQ(std::string(e->getDescription().cStr()), "broken pipe");
  } else {
    ADD_FAILURE() << "no failure";
  }
}

TEST_F(BufferedMessageStreamTest, EndSendsEverythingQueuedThenShutsTheWriteEndDown) {
  ScriptedStream scripted(*ours_);
  BufferedMessageStream ours(scripted);
  std::vector<kj::Own<capnp::MallocMessageBuilder>> messages;
  std::vector<kj::Promise<void>> writes;
  for (std::size_t size : {std::size_t{10}, std::size_t{100000}, std::size_t{20}}) {
    messages.push_back(blobMessage(size));
    // Not waited for: the large one waits until it is on the wire.
    writes.push_back(ours.writeMessage(*messages.back()));
  }
  auto ending = ours.end();
  BufferedMessageStream theirs(*raw_);
  for (std::size_t size : {std::size_t{10}, std::size_t{100000}, std::size_t{20}}) {
    KJ_IF_MAYBE (read, next(theirs)) {
      EXPECT_TRUE(holdsBlob(**read, size));
    } else {
      ADD_FAILURE() << "the stream ended early";
    }
  }
  ending.wait(io_.waitScope);
  for (auto& write : writes) write.wait(io_.waitScope);
  EXPECT_EQ(scripted.shutdowns, 1);
  EXPECT_EQ(next(theirs), nullptr);
  auto late = ours.writeMessage(*messages.front());
  EXPECT_NE(failureOf(late), nullptr);
}

TEST_F(BufferedMessageStreamTest, TheSendBufferIsTheSocketsAndAbsentWithoutOne) {
  BufferedMessageStream onSocket(*ours_);
  KJ_IF_MAYBE (bytes, onSocket.getSendBufferSize()) {
    EXPECT_GT(*bytes, 0);
  } else {
    ADD_FAILURE() << "no send buffer on a socket";
  }
  auto inMemory = kj::newTwoWayPipe();
  BufferedMessageStream onPipe(*inMemory.ends[0]);
  EXPECT_EQ(onPipe.getSendBufferSize(), nullptr);
}

}  // namespace
}  // namespace orvane::kj_asio
