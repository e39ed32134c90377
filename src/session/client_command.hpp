#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/node_data.hpp"
#include "foundation/api_level.hpp"
#include "foundation/time_utils.hpp"
#include "nodes/core_node_tree.hpp"
#include "session/missing_sample_handler.hpp"
#include "session/path_table.hpp"

namespace orvane {

class ApiCommandInfoSink;
class AsyncRequestTracker;
class ClientSession;
class DeviceTimestamps;
class VqNode;
struct VQEvent;

namespace detail {
class VqEventProcessor;
class ClientCommandVisitor;
}  // namespace detail

// Poll flags; bits may be combined.
inline constexpr std::uint32_t kPollFlagFill = 1;    // fill the timestamps of missing samples
inline constexpr std::uint32_t kPollFlagAlign = 2;   // align the start timestamps of the tree's nodes
inline constexpr std::uint32_t kPollFlagThrow = 4;   // throw ApiSampleLossException on sample loss
inline constexpr std::uint32_t kPollFlagDetect = 8;  // detect sample loss

// A unit of polling work that the session's command processor carries out.
class ClientCommand {
 public:
  virtual ~ClientCommand() = default;
  virtual void accept(detail::ClientCommandVisitor& visitor) = 0;
};

// Polls the data of one event: the next value of one path, or nothing on time-out. What a
// caller must know: a result made from a plain event refers to the session's event buffer
// and is valid only until the session polls again.
class PollNodeData final : public ClientCommand {
 public:
  explicit PollNodeData(std::int64_t timeoutMs) : timeout(timeoutMs) {}
  void accept(detail::ClientCommandVisitor& visitor) override;
  std::unique_ptr<NodeData> takeResult() { return std::move(result); }

  std::int64_t timeout;
  // The steady time (ns, `steadyNanoseconds`) the timeout counts from, for a caller that has
  // just read the clock; empty: the time the poll begins.
  std::optional<std::int64_t> startTime;
  std::unique_ptr<NodeData> result;
};

// Polls one event's data and appends it to a tree.
class PollToNodeTree final : public ClientCommand {
 public:
  struct Result {
    CoreNodeTree::iterator position;
    bool inserted;
  };

  PollToNodeTree(std::int64_t timeoutMs, CoreNodeTree& tree, std::uint32_t flags, AsyncRequestTracker* tracker)
      : timeout(timeoutMs), tree(&tree), flags(flags), requestTracker(tracker) {}
  void accept(detail::ClientCommandVisitor& visitor) override;

  std::int64_t timeout;
  CoreNodeTree* tree;
  std::uint32_t flags;
  AsyncRequestTracker* requestTracker;  // null: replies are not examined
  std::optional<std::int64_t> startTime;  // as PollNodeData's
  std::optional<Result> result;           // empty when the poll brought no data
};

// Polls into a tree for a recording time (at least one poll, each waiting up to `timeout`).
class PollAndAppend final : public ClientCommand {
 public:
  PollAndAppend(double recordingTimeSeconds, std::int64_t timeoutMs, CoreNodeTree& tree, std::uint32_t flags)
      : recordingTime(recordingTimeSeconds), timeout(timeoutMs), tree(&tree), flags(flags) {}
  void accept(detail::ClientCommandVisitor& visitor) override;
  // Runs the polls through the session; returns the steady time (ns) of the last deadline check.
  std::int64_t execute(ClientSession& session, AsyncRequestTracker* tracker);

  double recordingTime;
  std::int64_t timeout;
  CoreNodeTree* tree;
  std::uint32_t flags;
};

// Turns the session's polled events into node data, one event processor per path. Beside each
// path's processor it keeps the path's sample-loss record, so that a poll finds all of a path's
// state with one lookup.
class NodeDataPoller {
 public:
  NodeDataPoller(ClientSession& session, VQEvent& eventBuffer);
  ~NodeDataPoller();

  // The next data within `timeoutMs` (polling again while time is left), or nothing. The
  // timeout counts from `startTime` (steady ns) when given, else from now.
  std::unique_ptr<NodeData> poll(std::int64_t timeoutMs, std::optional<std::int64_t> startTime = std::nullopt);
  // The data of one connection poll of at most `waitMs`, or nothing.
  std::unique_ptr<NodeData> pollOnce(std::int64_t waitMs);

  // The sample-loss record of the path of the data the last poll returned; null when that
  // poll returned nothing or a tagged reply. Valid until the next call of the poller.
  detail::MissingSampleHandler::Entry* lastLossRecord() { return lastLossRecord_; }

  // Drop the path's processor and sample-loss record (all of them for `clear`).
  void forget(const std::string& path);
  void clear();
  // The event-conversion option for processors made from now on (drops the existing
  // processors; the sample-loss records stay).
  void setDemodSampleOption(bool on);

 private:
  struct PathState {
    std::unique_ptr<detail::VqEventProcessor> processor;  // null until the path's next event
    detail::MissingSampleHandler::Entry lossRecord;
  };

  ClientSession* session_;
  VQEvent* eventBuffer_;
  detail::PathTable<PathState> paths_;
  std::string path_;  // the polled event's lower-case path; its storage is kept between polls
  detail::MissingSampleHandler::Entry* lastLossRecord_ = nullptr;
  bool option_ = false;
};

namespace detail {

// Sets the event-conversion option of the session's poller: with `demodSamples`, TRV
// demodulator vectors are turned into demodulator samples. Clears the poller's processors.
class SetEventConversionOption final : public ClientCommand {
 public:
  explicit SetEventConversionOption(bool demodSamples) : demodSamples(demodSamples) {}
  void accept(ClientCommandVisitor& visitor) override;

  bool demodSamples;
};

class ClientCommandVisitor {
 public:
  virtual void visit(SetEventConversionOption& command) = 0;
  virtual void visit(PollNodeData& command) = 0;
  virtual void visit(PollToNodeTree& command) = 0;
  virtual void visit(PollAndAppend& command) = 0;

 protected:
  ~ClientCommandVisitor() = default;
};

// Carries out the poll commands of one session. What a caller must know: it keeps per-path
// state (event processors, sample-loss records, both in the poller) until `forgetPaths`,
// `reset` or its end, and is used on the session's thread only.
class ClientCommandProcessor final : public ClientCommandVisitor {
 public:
  ClientCommandProcessor(ClientSession& session, AsyncRequestTracker& tracker, std::int64_t& lastPollTime,
                         std::shared_ptr<TimeTracker> timeTracker, VQEvent& eventBuffer, VQAPIVersion_enum apiLevel,
                         DeviceTimestamps& deviceTimestamps);
  ~ClientCommandProcessor();

  void setSink(ApiCommandInfoSink* sink) { sink_ = sink; }
  // Drops the per-path state of the (lower-case) paths.
  void forgetPaths(const std::vector<std::string>& paths);
  // Drops all per-path state.
  void reset();

  void visit(SetEventConversionOption& command) override;
  void visit(PollNodeData& command) override;
  void visit(PollToNodeTree& command) override;
  void visit(PollAndAppend& command) override;

 private:
  NodeDataPoller& poller();

  ClientSession* session_;
  ApiCommandInfoSink* sink_ = nullptr;
  AsyncRequestTracker* requestTracker_;
  std::int64_t* lastPollTime_;
  std::shared_ptr<TimeTracker> timeTracker_;
  VQAPIVersion_enum apiLevel_;
  DeviceTimestamps* deviceTimestamps_;
  std::unique_ptr<NodeDataPoller> poller_;
  VQEvent* eventBuffer_;
};

}  // namespace detail

}  // namespace orvane
