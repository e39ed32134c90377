#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "foundation/time_utils.hpp"

namespace orvane {

struct CoreAsyncReply;

// One asynchronous request waiting for its tagged reply, for at most 60 s.
struct TrackedRequest {
  std::uint16_t command = 0;
  std::string path;
  std::uint32_t tag = 0;
  std::shared_ptr<TimeoutTimer> timer;  // null for the sentinel
};

// The asynchronous requests of a session that wait for their tagged replies, oldest first.
// What a caller must know: tag 0 is reserved; `find` answers the sentinel (tag 0) when no
// request has the tag. Everything runs on the session's thread.
class AsyncRequestTracker {
 public:
  static constexpr std::int64_t kTimeoutNanoseconds = 60'000'000'000;
  // The reply command of a get as poll data.
  static constexpr std::uint16_t kGetAsEventCommand = 6;

  AsyncRequestTracker();

  // Tracks a request, timed on `clock` (refreshed first). A tag already tracked keeps its
  // earlier request in the lookup; the new one then only waits for its expiry.
  void add(TimeTracker& clock, std::uint16_t command, std::string path, std::uint32_t tag);
  // The request with the tag, or the sentinel.
  const TrackedRequest& find(std::uint32_t tag);
  // Forgets the request with the tag, if any.
  void remove(std::uint32_t tag);
  // Drops the requests whose 60 s have passed (clock refreshed first, unless no request is
  // tracked); logs each at error severity, except gets of streaming nodes.
  void expire(TimeTracker& clock);
  // Matches one reply of a get made by polling: logs mismatches, removes the request and,
  // for an error reply, the request's path from `pending`.
  void handleGetReply(const CoreAsyncReply& reply, std::set<std::string>& pending,
                      const std::string& eventPath);

  bool empty() const { return requests_.empty(); }
  std::size_t size() const { return requests_.size(); }

 private:
  using List = std::list<TrackedRequest>;
  using Index = std::map<std::uint32_t, List::iterator>;

  Index::iterator lookup(std::uint32_t tag);
  void erase(List::iterator request);

  TrackedRequest sentinel_;
  List requests_;
  Index index_;
  std::uint32_t cachedTag_ = 0;
  Index::iterator cachedPosition_;
};

// True when the whole path names a streaming node ("/devN/demods/N/sample", ...), whose
// unanswered gets are expected.
bool isStreamingNodePath(const std::string& path);

}  // namespace orvane
