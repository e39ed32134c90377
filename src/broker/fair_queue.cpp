#include "broker/fair_queue.hpp"

#include <algorithm>

#include "capnp/api_deserialization.hpp"
#include "foundation/logging.hpp"

namespace orvane::broker {
namespace {

std::uint64_t timestampOf(orvane_capnp::AnnotatedValue::Reader value) {
  return value.hasMetadata() ? value.getMetadata().getTimestamp() : 0;
}

std::uint64_t sizeOf(orvane_capnp::AnnotatedValue::Reader value) { return value.totalSize().wordCount * 8; }

std::string_view pathOf(orvane_capnp::AnnotatedValue::Reader value) {
  if (!value.hasMetadata() || !value.getMetadata().hasPath()) return {};
  const capnp::Text::Reader text = value.getMetadata().getPath();
  return std::string_view(text.cStr());  // up to the first NUL
}

}  // namespace

// ---- PathQueue ----

FairQueue::PathQueue::PathQueue(FairQueue& owner, std::string path, std::uint64_t byteLimit)
    : owner_(owner), path_(std::move(path)), byteLimit_(byteLimit) {}

std::uint64_t FairQueue::PathQueue::heldBytes() const noexcept {
  return values_.empty() ? 0 : totalBytes_ - values_.front().cumulativeSize;
}

void FairQueue::PathQueue::popFront(std::size_t count) {
  count = std::min(count, values_.size());
  const std::uint64_t before = heldBytes();
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(count));
  owner_.heldBytes_ -= before - heldBytes();
}

void FairQueue::PathQueue::push(orvane_capnp::AnnotatedValue::Reader value) {
  if (timestampOf(value) < minTimestamp_) return;
  const std::uint64_t size = sizeOf(value);
  if (owner_.heldBytes_ + size > owner_.globalByteLimit_) {
    ORVANE_LOG_RATE_LIMITED(warning, 10) << "The queue of streamed values holds " << owner_.heldBytes_
                                         << " bytes, its limit; values are dropped.";
    return;
  }
  values_.emplace_back(value, totalBytes_);
  totalBytes_ += size;
  owner_.heldBytes_ += size;
  std::size_t evict = 0;
  while (evict < values_.size() && totalBytes_ - values_[evict].cumulativeSize > byteLimit_) ++evict;
  popFront(evict);
}

void FairQueue::PathQueue::dropOlderThan(std::uint64_t timestamp) {
  const auto firstKept =
      std::partition_point(values_.begin(), values_.end(), [timestamp](const OwnedStreamValueWithCumulativeSize& v) {
        return timestampOf(v.reader()) < timestamp;
      });
  popFront(static_cast<std::size_t>(firstKept - values_.begin()));
  minTimestamp_ = timestamp;
}

// ---- FairQueue ----

FairQueue::FairQueue(kj::Timer& timer, std::uint64_t byteLimit, std::uint64_t globalByteLimit)
    : timer_(timer), byteLimit_(byteLimit), globalByteLimit_(globalByteLimit) {}

FairQueue::~FairQueue() noexcept {
  // Waiting consumers hold tickets into the hand-out and references to queues: they go first.
  if (!waiting_.isEmpty()) waiting_.cancel("The queue of streamed values was destroyed.");
}

FairQueue::PathQueue& FairQueue::queueOf(std::string_view path) {
  if (const auto known = queues_.find(path); known != queues_.end()) return *known->second;
  auto inserted = paths_.insert(path);
  std::optional<PathQueue>& queue = inserted.node.value();
  // A level of longer paths that delivers a value of its own gets its queue now.
  if (!queue) {
    queue.emplace(*this, std::string(path), byteLimit_);
    queue->readyId_ = handOut_.add(queue->path(), &*queue);
  }
  queues_.emplace(std::string(path), &*queue);
  return *queue;
}

void FairQueue::push(orvane_capnp::AnnotatedValue::Reader value) {
  const std::string_view path = pathOf(value);
  if (path.empty()) ORVANE_THROW(VQException("A streamed value without a node path cannot be queued."));
  PathQueue& queue = queueOf(path);
  queue.push(value);
  handOut_.push(queue.readyId_);
}

kj::Promise<FairQueue::Ticket> FairQueue::waitData() {
  return handOut_.popUntil([](PathQueue* queue) { return !queue->values().empty(); });
}

ExceptionOr<void> FairQueue::consumeHandedOut(Ticket&& ticket, const std::function<ExceptionOr<void>(PathQueue&)>& f) {
  ticket.take();
  PathQueue& queue = *handOut_.value(ticket.id());
  ExceptionOr<void> result = f(queue);
  if (!queue.values().empty()) handOut_.push(queue.readyId_);
  return result;
}

Hopefully<void> FairQueue::consume(std::function<ExceptionOr<void>(PathQueue&)> f) {
  return waiting_.wrap(
      waitData().then([this, f = std::move(f)](Ticket&& ticket) { return consumeHandedOut(kj::mv(ticket), f); }));
}

Hopefully<void> FairQueue::consume(std::function<ExceptionOr<void>(PathQueue&)> f, std::function<void()> fallback,
                                   std::chrono::milliseconds timeout) {
  // The timer's own time stands still while the loop runs, so a loop that was busy for a while
  // would end the wait early; the deadline is counted from the clock the timer follows.
  const kj::TimePoint deadline =
      kj::max(timer_.now(), kj::systemPreciseMonotonicClock().now()) + timeout.count() * kj::MILLISECONDS;
  kj::Promise<ExceptionOr<void>> consumed = consume(std::move(f));
  return timer_.timeoutAt(deadline, kj::mv(consumed))
      .catch_([fallback = std::move(fallback)](kj::Exception&& e) {
        fallback();
        if (e.getType() == kj::Exception::Type::OVERLOADED) return ExceptionOr<void>();
        return ExceptionOr<void>(VQException(kj_asio::kjDescription(e)));
      });
}

Hopefully<void> FairQueue::populate(VQEvent& event, std::chrono::milliseconds timeout) {
  std::function<ExceptionOr<void>(PathQueue&)> fill = [&event](PathQueue& queue) -> ExceptionOr<void> {
    auto& values = queue.values();
    while (!values.empty()) {
      try {
        const std::size_t written = fillEventFromQueue(queue.path(), values.begin(), values.end(), event);
        queue.popFront(written);
        return ExceptionOr<void>();
      } catch (const std::exception& e) {
        // Only the first value of a run is ever refused: without dropping it the path would
        // fail every later event.
        ORVANE_LOG(error) << "Dropping a value of " << queue.path()
                          << " that cannot be written into an event: " << describeException(e);
        queue.popFront(1);
        clearEvent(event);
      }
    }
    return ExceptionOr<void>();
  };
  // A path with data now is handed out now, as the wait would hand it out at once: no
  // consumer waits while a path is pending. Queues emptied meanwhile are passed over, as the
  // wait passes them.
  while (auto ticket = handOut_.tryPop()) {
    if (handOut_.value(ticket->id())->values().empty()) {
      ticket->take();
      continue;
    }
    return consumeHandedOut(kj::mv(*ticket), fill);
  }
  return consume(std::move(fill), [&event] { clearEvent(event); }, timeout);
}

}  // namespace orvane::broker
