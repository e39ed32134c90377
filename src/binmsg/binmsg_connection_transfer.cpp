// Vector upload and bulk get of the binary-message connection.

#include <algorithm>
#include <cstring>

#include "binmsg/binmsg_connection.hpp"
#include "binmsg/binmsg_connection_wire.hpp"
#include "binmsg/byte_order.hpp"
#include "binmsg/corrupted_data.hpp"
#include "binmsg/io_session_raw.hpp"
#include "binmsg/payload_reader.hpp"
#include "binmsg/reply_decoding.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {

namespace {

constexpr std::size_t kVectorBlockBytes = 1024;
// Room reserved up front for a bulk get, whatever count the server announces.
constexpr std::uint32_t kMaxReservedEvents = 4096;

// One value of a bulk get, left in its receive buffer until the caller asks for it.
class BinmsgLazyNodeEvent final : public LazyNodeEvent {
 public:
  explicit BinmsgLazyNodeEvent(MessageHandle message) : message_(std::move(message)) {}

  void fill(VQEvent& event) override {
    setEventData(message_.message(), event);
    message_.release();
  }
  bool empty() const override { return message_.empty(); }

 private:
  MessageHandle message_;
};

[[noreturn]] void throwCancelled() {
  ORVANE_THROW(VQInterruptException("The vector upload was cancelled."));
}

}  // namespace

void BinmsgConnection::collectUploadAcks(std::uint16_t reference, std::uint64_t& acknowledged,
                                         bool duringLoop, TimeoutTimer* timeout) {
  replyCursor_.update(queue_);
  if (pendingDataWatchdog_.expired()) dropPendingData(true);
  std::int32_t errorCode = 0;
  while (replyCursor_.before(queue_.size())) {
    SessionRawSequence& record = queue_[replyCursor_.position()];
    replyCursor_.advance();
    if (!record.isAvailable() || record.reference != reference) continue;
    record.markConsumed();
    ++acknowledged;
    if (timeout != nullptr) timeout->restart();
    if (record.type == wire::vectorBlockAcknowledge) continue;
    if (duringLoop) reportCommandError(record);
    if (errorCode != 0) continue;
    errorCode = record.type == wire::errorReply ? readPayloadUint16(record)
                                                : static_cast<std::int32_t>(VQ_ERROR_COMMAND);
  }
  if (errorCode != 0) ORVANE_THROW(ApiServerException(errorCode));
}

void BinmsgConnection::setVector(const NodePath& path, const void* data,
                                 VQVectorElementType_enum type, std::uint64_t count,
                                 SetValueMode mode) {
  checkConnected();
  const std::size_t elementSize = vectorElementSize(type);
  if (elementSize == 0) ORVANE_THROW(ApiLengthException());
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (type == VQ_VECTOR_ELEMENT_TYPE_ASCIIZ) {
    count = static_cast<std::uint64_t>(
        std::find(bytes, bytes + count, std::uint8_t{0}) - bytes);
  }
  const std::uint64_t perBlock = kVectorBlockBytes / elementSize;
  const std::shared_ptr<CancelCallback> cancel = cancelCallback_.lock();
  const std::shared_ptr<ProgressCallback> progress = progressCallback_.lock();
  const auto ratio = [count](std::uint64_t remaining) {
    return count == 0 ? 1.0 : static_cast<double>(count - remaining) / static_cast<double>(count);
  };

  const std::uint16_t reference = nextMessageRef();
  std::uint64_t remaining = count;
  std::uint64_t offset = 0;
  std::uint64_t sent = 0;
  std::uint64_t acknowledged = 0;
  bool cancelled = false;
  while (remaining > 0 || sent == 0) {
    if (cancel && cancel->cancelled()) {
      cancelled = true;
      break;
    }
    if (session().wouldBlock()) {
      sleepMilliseconds(1);
    } else {
      const std::uint64_t n = std::min(perBlock, remaining);
      std::vector<std::uint8_t>& buffer = startMessage();
      wire::appendText(buffer, path.str());
      detail::appendLittle(buffer, count);
      detail::appendLittle(buffer, offset);
      detail::appendLittle(buffer, static_cast<std::uint32_t>(n));
      detail::appendLittle(buffer, static_cast<std::uint8_t>(type));
      if (n != 0) buffer.insert(buffer.end(), bytes + offset * elementSize,
                                bytes + (offset + n) * elementSize);
      session().queueMessage(wire::vectorBlock, reference);
      ++sent;
      if (progress) progress->progress(ratio(remaining));
      offset += n;
      remaining -= n;
    }
    if (readTick_.check()) {
      readTick_.restart();
      session().readMessages(queue_);
      scanErrorReplies(0);
      collectUploadAcks(reference, acknowledged, true, nullptr);
    }
  }
  if (progress) progress->progress(ratio(remaining));
  if (mode == SetValueMode::transaction && !vrnServer_ && !cancelled) return;

  session().flush();
  // A cancelled upload is not a completed one: the caller hears of it instead of a success.
  if (cancelled) throwCancelled();
  clock_->update();
  TimeoutTimer timeout(clock_, timeouts_.reply);
  while (acknowledged < sent) {
    session().readMessages(queue_);
    collectUploadAcks(reference, acknowledged, false, &timeout);
    if (acknowledged >= sent) break;
    clock_->update();
    if (timeout.expired()) ORVANE_THROW(ApiTimeoutException());
    if (cancel && cancel->cancelled()) throwCancelled();
    session().awaitReceive(replyWaitStep);
  }
}

std::vector<std::unique_ptr<LazyNodeEvent>> BinmsgConnection::getNodes(const NodePaths& paths,
                                                                       std::uint32_t flags) {
  std::vector<std::uint8_t>& buffer = startMessage();
  wire::appendText(buffer, paths.toString());
  detail::appendLittle(buffer, flags);
  return receiveNodeData(sendRequest(wire::bulkGetRequest));
}

std::uint32_t BinmsgConnection::receiveNodeCount(std::uint16_t reference) {
  MessageHandle reply;
  try {
    reply = pollAndWaitForMsgRef(reference, timeouts_.reply);
  } catch (const ApiTimeoutException&) {
    // Tell the server to stop preparing values nobody will take.
    std::vector<std::uint8_t>& buffer = startMessage();
    detail::appendLittle(buffer, std::uint32_t{1});
    detail::appendLittle(buffer, reference);
    session().queueMessage(wire::abandonRequest, nextMessageRef());
    session().flush();
    throw;
  }
  if (reply->type != wire::bulkGetCount) reportCommandError(reply.message());
  return wire::readStatus(reply.message());
}

std::vector<std::unique_ptr<LazyNodeEvent>> BinmsgConnection::receiveNodeData(
    std::uint16_t reference) {
  const std::uint32_t count = receiveNodeCount(reference);
  std::vector<std::unique_ptr<LazyNodeEvent>> events;
  events.reserve(std::min(count, kMaxReservedEvents));
  bool failed = false;
  for (;;) {
    MessageHandle reply = pollAndWaitForMsgRef(reference, timeouts_.reply);
    switch (reply->type) {
      case wire::value:
        events.push_back(std::make_unique<BinmsgLazyNodeEvent>(std::move(reply)));
        break;
      case wire::errorReply: {
        const std::uint8_t* cursor = reply->payload;
        const std::uint8_t* const end = reply->payload + reply->size;
        const std::uint16_t code = readUint16(cursor, end);
        const std::string path = toLowerAscii(readString16(cursor, end));
        ORVANE_LOG(error) << "Getting node '" << path << "' failed with error " << code << ".";
        failed = true;
        break;
      }
      case wire::bulkGetEnd:
        if (failed) {
          ORVANE_THROW(VQException(
              "Getting one or more nodes from the data server failed. Refer to the log file for "
              "details."));
        }
        return events;
      default:
        ORVANE_THROW(VQException("Unexpected message from the data server while getting node data."));
    }
  }
}

}  // namespace orvane
