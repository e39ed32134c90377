#include "session/async_request_tracker.hpp"

#include <regex>

#include "foundation/logging.hpp"
#include "samples/sample_records.hpp"

namespace orvane {

AsyncRequestTracker::AsyncRequestTracker() : cachedPosition_(index_.end()) {}

void AsyncRequestTracker::add(TimeTracker& clock, std::uint16_t command, std::string path,
                              std::uint32_t tag) {
  clock.update();
  auto timer = std::make_shared<TimeoutTimer>(clock.shared_from_this(),
                                              std::chrono::nanoseconds(kTimeoutNanoseconds));
  requests_.push_back(TrackedRequest{command, std::move(path), tag, std::move(timer)});
  index_.try_emplace(tag, std::prev(requests_.end()));
}

AsyncRequestTracker::Index::iterator AsyncRequestTracker::lookup(std::uint32_t tag) {
  if (tag != cachedTag_ || cachedPosition_ == index_.end()) {
    cachedTag_ = tag;
    cachedPosition_ = index_.find(tag);
  }
  return cachedPosition_;
}

const TrackedRequest& AsyncRequestTracker::find(std::uint32_t tag) {
  const auto position = lookup(tag);
  return position == index_.end() ? sentinel_ : *position->second;
}

void AsyncRequestTracker::erase(List::iterator request) {
  const auto position = index_.find(request->tag);
  if (position != index_.end() && position->second == request) {
    if (position == cachedPosition_) cachedPosition_ = index_.end();
    index_.erase(position);
  }
  requests_.erase(request);
}

void AsyncRequestTracker::remove(std::uint32_t tag) {
  const auto position = lookup(tag);
  if (position == index_.end()) return;
  erase(position->second);
}

bool isStreamingNodePath(const std::string& path) {
  static const std::regex pattern(
      "/dev[0-9]+/(aucarts/[0-9]+/sample|aupolars/[0-9]+/sample|auxins/[0-9]+/sample|"
      "boxcars/[0-9]+/sample|cnts/[0-9]+/sample|demods/[0-9]+/sample|dios/[0-9]+/input|"
      "features/code|inputpwas/[0-9]+/wave|outputpwas/[0-9]+/wave|"
      "pids/[0-9]+/stream/(shift|value|error)|scopes/[0-9]+/stream/sample|scopes/[0-9]+/wave|"
      "stats/cmdstream/packetslost|stats/datastream/packetslost)");
  return std::regex_match(path, pattern);
}

void AsyncRequestTracker::expire(TimeTracker& clock) {
  // Called after every poll: with nothing tracked, there is no reason to read the clock.
  if (requests_.empty()) return;
  clock.update();
  while (!requests_.empty()) {
    TrackedRequest& oldest = requests_.front();
    if (!oldest.timer->expired()) return;
    if (oldest.command != kGetAsEventCommand || !isStreamingNodePath(oldest.path)) {
      ORVANE_LOG(error) << "ASYNC: no reply for tag=" << oldest.tag << " within timeout=" << 60 << "s"
                        << ", cmd=" << oldest.command << ", path=" << oldest.path << " - stop tracking";
    }
    erase(requests_.begin());
  }
}

void AsyncRequestTracker::handleGetReply(const CoreAsyncReply& reply, std::set<std::string>& pending,
                                         const std::string& eventPath) {
  const TrackedRequest& request = find(reply.tag);
  if (request.tag == 0) {
    ORVANE_LOG(error) << "Get: no request tracking with tag=" << reply.tag << ", cmd=" << reply.command
                      << " on path '" << eventPath << "'.";
    return;
  }
  if (reply.command != request.command) {
    ORVANE_LOG(error) << "Get: cmd=" << reply.command << " in reply with tag=" << reply.tag
                      << " does not match cmd=" << request.command << " in the request with the same tag";
  }
  if (reply.resultcode != 0) {
    ORVANE_LOG(error) << "Get: got error=" << reply.resultcode << " reply for request with tag="
                      << reply.tag << ", cmd=" << reply.command << ", path=" << request.path;
    pending.erase(request.path);
  }
  remove(reply.tag);
}

}  // namespace orvane
