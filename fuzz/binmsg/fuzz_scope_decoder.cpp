// Scope messages from a peer through the scope-frame decoders, offered the way the
// connection's poll offers them: one decoder per path, passes over the message queue, the
// pending check after each pass, a clock that moves between passes, idle decoders pruned.
//
// Input: one byte of settings (bits 0-1 the API level, bits 2-7 the clock step between
// passes in units of 250 ms), then messages, each a little-endian uint16 length and that many
// payload bytes of a node-value message (value type, count, path, value bytes).
//
// A decoder that takes messages back again and again without delivering would keep a poll
// from ever reaching its deadline: that traps as a finding. Blocks that deliver nothing are
// legitimate only up to a shot's length (a few thousand blocks at most), so the bound on
// offers within one poll is far above that and far below for ever.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binmsg/binmsg_connection_wire.hpp"
#include "binmsg/scope_frame_decoder.hpp"
#include "foundation/logging.hpp"
#include "samples/vq_event.hpp"

namespace {

using namespace orvane;

constexpr VQAPIVersion_enum kLevels[] = {VQ_API_LEVEL1, VQ_API_LEVEL4, VQ_API_LEVEL5, VQ_API_LEVEL6};
// Far more offers than messages in one pass means a message keeps coming back.
constexpr std::size_t kOffersPerMessage = 1 << 15;
constexpr std::size_t kMaxPaths = 16;
// Polls per message: each delivers at most one event, as the connection's poll does.
constexpr int kPollsPerMessage = 8;

struct Driver {
  explicit Driver(VQAPIVersion_enum apiLevel)
      : level(apiLevel), clock(TimeTracker::make([this] { return now; })) {}

  // Polls until a poll delivers nothing, at most kPollsPerMessage times.
  void pollSome(VQEvent& event) {
    for (int i = 0; i < kPollsPerMessage && poll(event); ++i) {
    }
  }

  // One pass of poll over the queue, then the pending check of every decoder, ending early
  // like poll with the first event filled. Returns whether one was.
  bool poll(VQEvent& event) {
    // What the session's read round does: consumed records leave the front of the queue.
    while (!queue.empty() && queue.front().isConsumed()) queue.pop_front();
    clock->update();
    cursor.update(queue);
    std::size_t offers = 0;
    const std::size_t allowed = (queue.size() + 1) * kOffersPerMessage;
    while (cursor.before(queue.size())) {
      SessionRawSequence& record = queue[cursor.position()];
      cursor.advance();
      if (!record.isAvailable()) continue;
      if (++offers > allowed) __builtin_trap();
      if (offer(record, event)) return true;
    }
    for (auto& [path, decoder] : decoders) {
      if (decoder->checkPending(event)) return true;
    }
    std::erase_if(decoders, [](const auto& entry) { return entry.second->idle(); });
    return false;
  }

  bool offer(SessionRawSequence& record, VQEvent& event) {
    const std::optional<std::string> path = wire::valuePath(record);
    if (record.size < 2 || record.payload[0] != 35 || record.payload[1] != 0 || !path) {
      record.markConsumed();
      return false;
    }
    auto found = decoders.find(*path);
    if (found == decoders.end()) {
      if (decoders.size() >= kMaxPaths) {
        record.markConsumed();
        return false;
      }
      found = decoders
                  .emplace(*path, std::make_unique<ScopeFrameDecoder>(queue, clock, *path, level,
                                                                       std::chrono::seconds(10)))
                  .first;
    }
    return found->second->processMessage(cursor, event);
  }

  VQAPIVersion_enum level;
  std::int64_t now = 0;
  std::shared_ptr<TimeTracker> clock;
  MessageQueue queue;
  MessageQueueCursor cursor;
  std::map<std::string, std::unique_ptr<ScopeFrameDecoder>> decoders;
};

VQEvent& eventRecord() {
  static const auto event = std::make_unique<VQEvent>();
  return *event;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every rejected frame logs; the fuzzer's speed should not go into writing them.
  logging::setLogLevel(logging::Severity::fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Driver driver(kLevels[data[0] & 3]);
  const std::int64_t step = std::int64_t{data[0] >> 2} * 250'000'000;
  VQEvent& event = eventRecord();
  clearEvent(event);

  // The payloads are copied: records point into them, as into a receive buffer.
  std::vector<std::vector<std::uint8_t>> payloads;
  std::size_t at = 1;
  while (at + 2 <= size) {
    const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    payloads.emplace_back(data + at, data + at + length);
    at += length;
  }
  std::uint64_t sequence = 0;
  for (const auto& payload : payloads) {
    SessionRawSequence& record = driver.queue.emplace_back();
    record.type = 15;
    record.payload = payload.data();
    record.size = static_cast<std::uint32_t>(payload.size());
    record.sequence = sequence++;
    driver.pollSome(event);
    driver.now += step;
  }
  // Past every continuation deadline: whatever is kept comes out.
  driver.now += 11'000'000'000;
  driver.pollSome(event);
  return 0;
}
