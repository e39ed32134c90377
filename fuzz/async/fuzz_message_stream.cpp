// Reads Cap'n Proto messages from arbitrary bytes through the buffered message stream that the
// RPC links read a peer with, the bytes arriving in pieces of a size the input chooses, so that
// segment tables and segments split across reads. Whatever the bytes claim, the stream either
// hands over whole messages, ends, or fails with Cap'n Proto's exception, and nothing is read
// or written out of bounds. Every message read is written back through a stream of the same
// kind and read by Cap'n Proto's own reader: it must arrive segment for segment as it was read.
//
// Input: one byte for the size of the pieces (1 to 4081 bytes), then the bytes of the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/any.h>
#include <capnp/serialize-async.h>
#include <kj/async-io.h>
#include <kj/exception.h>

#include "async/buffered_message_stream.hpp"

namespace {

using orvane::kj_asio::BufferedMessageStream;

// Bounds a malformed message's cost the way a link bounds it, scaled to the inputs.
constexpr capnp::ReaderOptions kOptions{1 << 16, 64};

struct Loop {
  kj::EventLoop loop;
  kj::WaitScope waitScope{loop};
};

// One event loop for the whole run: inputs are read one at a time on this thread.
Loop& loop() {
  static Loop* const shared = new Loop;
  return *shared;
}

kj::Promise<void> writeInPieces(kj::AsyncIoStream& out, const std::uint8_t* bytes, std::size_t size, std::size_t piece) {
  if (size == 0) {
    out.shutdownWrite();
    return kj::READY_NOW;
  }
  const std::size_t now = std::min(size, piece);
  return out.write(bytes, now).then([&out, bytes, size, piece, now] { return writeInPieces(out, bytes + now, size - now, piece); });
}

// Writes the message back through a buffered stream and reads it with Cap'n Proto's reader.
void checkRoundTrip(capnp::MessageReader& message, std::size_t segmentCount) {
  kj::Vector<kj::ArrayPtr<const capnp::word>> segments;
  for (std::size_t i = 0; i < segmentCount; ++i) segments.add(message.getSegment(static_cast<capnp::uint>(i)));
  auto pipe = kj::newTwoWayPipe();
  BufferedMessageStream ours(*pipe.ends[0], BufferedMessageStream::Options{4096, 4096});
  auto written = ours.writeMessage(nullptr, segments.asPtr()).then([&ours] { return ours.end(); }).eagerlyEvaluate(nullptr);
  auto back = capnp::readMessage(*pipe.ends[1], kOptions).wait(loop().waitScope);
  written.wait(loop().waitScope);
  for (std::size_t i = 0; i < segmentCount; ++i) {
    const auto sent = segments[i];
    const auto arrived = back->getSegment(static_cast<capnp::uint>(i));
    if (arrived.size() != sent.size() || std::memcmp(arrived.begin(), sent.begin(), sent.size() * sizeof(capnp::word)) != 0) {
      std::abort();
    }
  }
  if (back->getSegment(static_cast<capnp::uint>(segmentCount)) != nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Loop& events = loop();  // promises need the loop running on this thread before they are made
  const std::size_t piece = 1 + static_cast<std::size_t>(data[0]) * 16;
  auto pipe = kj::newTwoWayPipe();
  BufferedMessageStream stream(*pipe.ends[0], BufferedMessageStream::Options{4096, 4096});
  auto writing = writeInPieces(*pipe.ends[1], data + 1, size - 1, piece).eagerlyEvaluate([](kj::Exception&&) {});
  try {
    for (;;) {
      auto next = stream.tryReadMessage(nullptr, kOptions, nullptr).wait(events.waitScope);
      KJ_IF_MAYBE (message, next) {
        capnp::MessageReader& reader = *message->reader;
        std::size_t segmentCount = 0;
        while (reader.getSegment(static_cast<capnp::uint>(segmentCount)) != nullptr) ++segmentCount;
        // Reading the root walks the message within the reader's limits.
        try {
          (void)reader.getRoot<capnp::AnyPointer>().targetSize();
        } catch (const kj::Exception&) {
        }
        if (segmentCount > 0) checkRoundTrip(reader, segmentCount);
      } else {
        break;
      }
    }
  } catch (const kj::Exception&) {
  }
  return 0;
}
