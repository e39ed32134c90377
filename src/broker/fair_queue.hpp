#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/timer.h>
#include "async/hopefully.hpp"
#include "broker/ready_list.hpp"
#include "capnp/stream_value.hpp"
#include "path_index/path_index.hpp"
#include "samples/vq_event.hpp"

namespace orvane::broker {

using kj_asio::ExceptionOr;
using kj_asio::Hopefully;

// A queued value with the bytes its queue had taken in before it.
class OwnedStreamValueWithCumulativeSize : public OwnedStreamValue {
 public:
  OwnedStreamValueWithCumulativeSize(orvane_capnp::AnnotatedValue::Reader value, std::uint64_t cumulativeSize)
      : OwnedStreamValue(value), cumulativeSize(cumulativeSize) {}

  std::uint64_t cumulativeSize;
};

// The one queue into which every kernel of a connection streams its values, one queue per node
// path, from which events are filled one path at a time in round robin over the paths with
// data, so that a fast path cannot starve the others. Each path holds at most `byteLimit` bytes
// (its oldest values go first), all paths together at most `globalByteLimit` (a value beyond
// it is dropped, with a rate-limited warning).
//
// What a caller must know: everything runs on the event loop that owns `timer`; destroying the
// queue cancels the `populate` calls still waiting, which then fail.
class FairQueue final : public AnnotatedValueSink {
 public:
  // The bytes all paths together may hold by default: room for three paths at the broker's
  // per-path limit.
  static constexpr std::uint64_t kDefaultGlobalByteLimit = std::uint64_t{1} << 30;

  class PathQueue final : public AnnotatedValueSink {
   public:
    PathQueue(FairQueue& owner, std::string path, std::uint64_t byteLimit);

    // Stores the value unless it is older than `minTimestamp`; evicts the oldest values while
    // the queue holds more than its limit (a value larger than the limit empties it).
    void push(orvane_capnp::AnnotatedValue::Reader value) override;

    // Removes the values older than `timestamp` (queued in timestamp order) and drops the later
    // arrivals older than it.
    void dropOlderThan(std::uint64_t timestamp);

    const std::string& path() const noexcept { return path_; }
    const std::deque<OwnedStreamValueWithCumulativeSize>& values() const noexcept { return values_; }
    std::deque<OwnedStreamValueWithCumulativeSize>& values() noexcept { return values_; }
    // Bytes the queue holds now.
    std::uint64_t heldBytes() const noexcept;
    // Removes `count` values from the front.
    void popFront(std::size_t count);

   private:
    friend class FairQueue;

    FairQueue& owner_;
    std::string path_;
    std::uint64_t byteLimit_;
    std::uint64_t minTimestamp_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::deque<OwnedStreamValueWithCumulativeSize> values_;
    ReadyList<PathQueue*>::Id readyId_ = 0;  // in the owner's hand-out
  };

  FairQueue(kj::Timer& timer, std::uint64_t byteLimit, std::uint64_t globalByteLimit = kDefaultGlobalByteLimit);
  ~FairQueue() noexcept override;

  // Queues the value under its metadata's path and makes the path available. A value without
  // a path is refused with `VQException`.
  void push(orvane_capnp::AnnotatedValue::Reader value) override;

  // Waits at most `timeout` for a path with data and fills `event` with values of that one
  // path, which leave the queue. A time-out is success with a cleared event. A value that
  // cannot be written into an event is dropped with an error log and the path goes on. When a
  // path has data already, the event is filled before the call returns.
  Hopefully<void> populate(VQEvent& event, std::chrono::milliseconds timeout);

  // Runs `f` on the next path queue with values; a queue with values left afterwards is
  // available again.
  Hopefully<void> consume(std::function<ExceptionOr<void>(PathQueue&)> f);
  // The same within `timeout`; on any failure of the wait (the time-out included) `fallback`
  // runs, and a time-out is success.
  Hopefully<void> consume(std::function<ExceptionOr<void>(PathQueue&)> f, std::function<void()> fallback,
                          std::chrono::milliseconds timeout);

  // The queues by path, for the owner's visits (dropping old values below a device).
  PathIndex<std::optional<PathQueue>>& paths() noexcept { return paths_; }

  // Bytes held by all queues.
  std::uint64_t heldBytes() const noexcept { return heldBytes_; }

 private:
  using Ticket = ReadyList<PathQueue*>::Ticket;

  // Hashes a path given as any kind of text, so that a lookup needs no string of its own.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>{}(path); }
  };

  kj::Promise<Ticket> waitData();
  // The queue of `path`, made on its first value.
  PathQueue& queueOf(std::string_view path);
  // Runs `f` on the handed-out queue and makes the queue available again when values are left.
  ExceptionOr<void> consumeHandedOut(Ticket&& ticket, const std::function<ExceptionOr<void>(PathQueue&)>& f);

  kj::Timer& timer_;
  std::uint64_t byteLimit_;
  std::uint64_t globalByteLimit_;
  std::uint64_t heldBytes_ = 0;
  PathIndex<std::optional<PathQueue>> paths_;
  // The queues by full path, for a value's way in without a walk of the tree.
  std::unordered_map<std::string, PathQueue*, PathHash, std::equal_to<>> queues_;
  ReadyList<PathQueue*> handOut_;
  kj::Canceler waiting_;
};

}  // namespace orvane::broker
