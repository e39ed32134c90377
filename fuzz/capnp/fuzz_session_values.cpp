// Reads a session-protocol message made of arbitrary bytes the ways a client reads a kernel's
// replies and streamed batches: the typed reads and decodings of the replies, every fetched
// value into events (block by block), and the streamed values copied and queued into events.
// Whatever the message claims, each step either succeeds or throws the library's exception
// (a malformed message) or one of the VQException family (a refused value), and nothing is
// read or written out of bounds.
//
// Input: one message in the standard framing (segment table, then segments). Its root is read
// as a `getValues` reply, as the other replies (one pointer, like it) and as a streamed batch.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>

#include <capnp/serialize.h>
#include <kj/exception.h>

#include "capnp/api_deserialization.hpp"
#include "foundation/exceptions.hpp"

#include "../fresh_input.hpp"

namespace {

using orvane_capnp::Session;

// Bounds a malformed message's cost the way a kernel link bounds it, scaled to the inputs.
constexpr capnp::ReaderOptions kOptions{1 << 16, 64};

// Runs one step; a refusal ends the step and the next one runs.
template <class F>
void step(F&& f) {
  try {
    f();
  } catch (const kj::Exception&) {
  } catch (const orvane::VQException&) {
  }
}

void readReplies(capnp::MessageReader& reader) {
  const auto values = reader.getRoot<Session::GetValuesResults>();
  step([&] { orvane::getValueAs<double>(values); });
  step([&] { orvane::getValueAs<std::int64_t>(values); });
  step([&] { orvane::getValueAs<std::complex<double>>(values); });
  step([&] { orvane::getValueAs<std::vector<std::uint8_t>>(values); });
  step([&] { orvane::parseResponse(reader.getRoot<Session::SetValueResults>()); });
  step([&] { orvane::parseResponse(reader.getRoot<Session::SubscribeResults>()); });
  step([&] { orvane::parseResponse(reader.getRoot<Session::ListNodesResults>()); });
  step([&] { orvane::parseResponse(reader.getRoot<Session::ListNodesJsonResults>()); });

  // Every fetched value, block by block, as the lazy events of a bulk get read them.
  orvane::VQEvent& event = orvane::fuzz::freshEvent();
  step([&] {
    for (auto entry : values.getResult()) {
      if (entry.which() != orvane_capnp::Result<orvane_capnp::AnnotatedValue, orvane_capnp::Error>::OK) continue;
      orvane::StreamValueView view(entry.getOk());
      step([&] {
        for (int blocks = 0; blocks < 8 && !view.isFullyConsumed(); ++blocks) orvane::fillEventFromValue(view, event);
      });
    }
  });
}

void readBatch(capnp::MessageReader& reader) {
  std::deque<std::unique_ptr<orvane::OwnedStreamValue>> queue;
  step([&] {
    for (auto value : reader.getRoot<orvane_capnp::StreamingHandle::SendValuesParams>().getValues()) {
      step([&] { queue.push_back(std::make_unique<orvane::OwnedStreamValue>(value)); });
    }
  });
  // Drain as a consumer does: drop what was written, and a value that is refused.
  orvane::VQEvent& event = orvane::fuzz::freshEvent();
  for (int polls = 0; polls < 64 && !queue.empty(); ++polls) {
    std::size_t passed = 1;
    step([&] { passed = orvane::fillEventFromQueue("/dev1/x", queue.begin(), queue.end(), event); });
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(std::min(passed, queue.size())));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t words = size / sizeof(capnp::word);
  if (words == 0) return 0;
  auto buffer = kj::heapArray<capnp::word>(words);
  std::memcpy(buffer.begin(), data, words * sizeof(capnp::word));
  step([&] {
    capnp::FlatArrayMessageReader message(buffer, kOptions);
    readReplies(message);
    readBatch(message);
  });
  return 0;
}
