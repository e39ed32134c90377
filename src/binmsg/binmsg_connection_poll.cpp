// Poll, transactions and device synchronisation of the binary-message connection.

#include <map>
#include <mutex>
#include <optional>
#include <random>

#include "binmsg/binmsg_connection.hpp"
#include "binmsg/binmsg_connection_wire.hpp"
#include "binmsg/byte_order.hpp"
#include "binmsg/io_session_raw.hpp"
#include "binmsg/reply_decoding.hpp"
#include "binmsg/scope_frame_decoder.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/running_statistics.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {

namespace {

// Echo values of VRN synchronisations: one engine for the process, seeded once.
std::int64_t drawEchoValue() {
  static std::mutex mutex;
  static std::mt19937_64 engine = makeRandomEngine();
  const std::lock_guard lock(mutex);
  return static_cast<std::int64_t>(engine() & 0xFFFFFFFFu);
}

// The path length of a node-value payload; 0 when the payload is too short to say.
std::size_t valuePathLength(const SessionRawSequence& record) {
  if (record.size < 8) return 0;
  return detail::loadLittle<std::uint16_t>(record.payload + 6);
}

}  // namespace

void BinmsgConnection::poll(VQEvent& event, std::chrono::milliseconds timeout) {
  checkConnected();
  event.valueType = 0;
  event.count = 0;
  TimeoutTimer deadline(clock_, timeout);
  bool firstPass = true;
  for (;;) {
    clock_->update();
    pendingDataWatchdog_.restart();
    pollCursor_.update(queue_);
    while (pollCursor_.before(queue_.size())) {
      SessionRawSequence& record = queue_[pollCursor_.position()];
      pollCursor_.advance();
      if (!record.isAvailable()) continue;
      if (record.type != wire::value || record.reference != 0) {
        record.markConsumed();
        continue;
      }
      if (record.size >= 2 &&
          detail::loadLittle<std::uint16_t>(record.payload) == wire::valueScope) {
        if (pollScope(record, event)) return;
        // Reassembling shots can take long: once armed, the deadline holds within a pass too.
        // The first pass always scans the whole queue, so a short poll still sees every value.
        if (firstPass) continue;
        clock_->update();
        if (deadline.expired()) return;
        continue;
      }
      record.markConsumed();
      if (valuePathLength(record) >= kEventPathSize) ORVANE_THROW(ApiLengthException());
      setEventData(record, event);
      setEventPath(event, getEventPath(event));
      return;
    }
    if (!queue_.empty()) sleepMilliseconds(1);
    session().readMessages(queue_);
    for (auto& [path, decoder] : scopeDecoders_) {
      if (decoder->checkPending(event)) return;
    }
    pruneScopeDecoders();
    if (firstPass) {
      deadline.restart();
      firstPass = false;
      continue;
    }
    if (deadline.expired()) return;
    sleepMilliseconds(1);
  }
}

bool BinmsgConnection::pollScope(SessionRawSequence& record, VQEvent& event) {
  std::optional<std::string> path = wire::valuePath(record);
  if (!path) {
    record.markConsumed();
    return false;
  }
  auto found = scopeDecoders_.find(*path);
  if (found == scopeDecoders_.end()) {
    if (scopeDecoders_.size() >= maxScopePaths) pruneScopeDecoders();
    if (scopeDecoders_.size() >= maxScopePaths) {
      ORVANE_LOG(warning) << "Scope data arrive for more than " << maxScopePaths
                          << " paths at once; the message for " << *path << " is ignored.";
      record.markConsumed();
      return false;
    }
    found = scopeDecoders_
                .emplace(*path, std::make_unique<ScopeFrameDecoder>(queue_, clock_, *path, apiLevel_,
                                                                     timeouts_.scopeContinuation))
                .first;
  }
  return found->second->processMessage(pollCursor_, event);
}

void BinmsgConnection::pruneScopeDecoders() {
  std::erase_if(scopeDecoders_, [](const auto& entry) { return entry.second->idle(); });
}

void BinmsgConnection::beginTransaction() {
  checkConnected();
  if (vrnServer_) return;
  std::vector<std::uint8_t>& buffer = startMessage();
  if (newTransactionMessages_) {
    session().queueMessage(wire::transactionBegin, 0);
  } else {
    detail::appendLittle(buffer, std::uint8_t{0});
    session().queueMessage(wire::transactionOld, 0);
  }
  serviceIncoming();
}

void BinmsgConnection::endTransaction() {
  checkConnected();
  if (vrnServer_) {
    syncVrnAll();
    return;
  }
  std::vector<std::uint8_t>& buffer = startMessage();
  std::uint16_t type = wire::transactionOld;
  if (newTransactionMessages_) {
    detail::appendLittle(buffer, std::uint64_t{60});
    type = wire::transactionEnd;
  } else {
    detail::appendLittle(buffer, std::uint8_t{1});
  }
  waitForReply(sendRequest(type), wire::transactionEnded, timeouts_.sync);
}

void BinmsgConnection::sync() {
  checkConnected();
  if (vrnServer_) {
    syncVrnAll();
  } else {
    syncDataServer();
  }
}

void BinmsgConnection::echoDevice(const DeviceSerial& serial) {
  checkConnected();
  if (vrnServer_) {
    syncVrnDevices({serial.toLowerString()});
  } else {
    syncDataServer();
  }
}

void BinmsgConnection::syncDataServer() {
  startMessage();
  waitForReply(sendRequest(wire::syncRequest), wire::syncReply, timeouts_.sync).release();
  // Everything that arrived before the answer predates the synchronisation.
  dropPendingData(false);
}

void BinmsgConnection::syncVrnAll() {
  std::vector<std::string> devices;
  for (std::string& name : listNodesText("", 0)) {
    if (name.size() >= 3 && name.compare(0, 3, "dev") == 0) devices.push_back(std::move(name));
  }
  syncVrnDevices(devices);
}

void BinmsgConnection::syncVrnDevices(const std::vector<std::string>& names) {
  const std::int64_t echo = drawEchoValue();
  for (const std::string& name : names) {
    const NodePath echoRead("/" + name + "/status/echoread");
    const NodePath echoWrite("/" + name + "/status/echowrite");
    subscribeOne(echoRead, true);
    std::vector<std::uint8_t>& buffer = startMessage();
    wire::appendText(buffer, echoWrite.str());
    detail::appendLittle(buffer, echo);
    sendRequest(wire::setInteger);
  }
  waitResponseVrn(names, echo);
  for (const std::string& name : names) subscribeOne(NodePath("/" + name + "/status/echoread"), false);
  sleepMilliseconds(40);
}

void BinmsgConnection::waitResponseVrn(const std::vector<std::string>& names, std::int64_t echo) {
  const auto event = std::make_unique<VQEvent>();
  clock_->update();
  TimeoutTimer deadline(clock_, timeouts_.reply);
  std::vector<bool> done(names.size(), false);
  for (;;) {
    poll(*event, std::chrono::milliseconds(2));
    if (event->valueType == wire::valueInteger) {
      const auto* values = event->data;
      for (std::uint32_t i = 0; i < event->count; ++i) {
        if (detail::loadLittle<std::int64_t>(values + 8 * i) != echo) continue;
        const std::string path = toLowerAscii(event->path);
        for (std::size_t d = 0; d < names.size(); ++d) {
          if (!done[d] && path == "/" + names[d] + "/status/echoread") {
            done[d] = true;
            break;
          }
        }
        break;
      }
    }
    if (std::all_of(done.begin(), done.end(), [](bool flag) { return flag; })) return;
    clock_->update();
    if (deadline.expired()) ORVANE_THROW(ApiTimeoutException());
  }
}

}  // namespace orvane
