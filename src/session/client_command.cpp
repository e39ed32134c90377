#include "session/client_command.hpp"

#include <algorithm>
#include <cstring>

#include "foundation/text_utils.hpp"

#include "conversion/event_processors.hpp"
#include "conversion/node_converter.hpp"
#include "nodes/vq_node.hpp"
#include "samples/vq_event.hpp"
#include "session/api_command_info.hpp"
#include "session/async_request_tracker.hpp"
#include "session/client_session.hpp"
#include "session/device_timestamps.hpp"
#include "session/missing_sample_handler.hpp"

namespace orvane {

namespace {

// The event's path in lower case, into `path`, whose storage is reused: the poll loop keeps one
// string, so a path that fits what it held before costs no allocation.
void assignEventPathLowerCase(const VQEvent& event, std::string& path) {
  const std::size_t length = strnlen(event.path, kEventPathSize - 1);
  path.resize(length);
  std::transform(event.path, event.path + length, path.begin(), [](char c) { return toLowerAscii(c); });
}

}  // namespace

void PollNodeData::accept(detail::ClientCommandVisitor& visitor) { visitor.visit(*this); }
void PollToNodeTree::accept(detail::ClientCommandVisitor& visitor) { visitor.visit(*this); }
void PollAndAppend::accept(detail::ClientCommandVisitor& visitor) { visitor.visit(*this); }
void detail::SetEventConversionOption::accept(ClientCommandVisitor& visitor) { visitor.visit(*this); }

std::int64_t PollAndAppend::execute(ClientSession& session, AsyncRequestTracker* tracker) {
  bool align = (flags & kPollFlagAlign) != 0;
  // The clock is read once before and once after each poll: this runs for every poll of a
  // session, so it keeps no timer objects of its own.
  std::int64_t now = steadyNanoseconds();
  const std::int64_t deadline = now + static_cast<std::int64_t>(recordingTime * 1e9);
  do {
    PollToNodeTree poll(timeout, *tree, flags, tracker);
    // Each poll's timeout counts from the clock read just before it.
    poll.startTime = now;
    session.runCommand(poll);
    if (poll.result && (align || poll.result->inserted)) align = !tree->alignStartTimestamps();
    now = steadyNanoseconds();
  } while (now <= deadline);
  return now;
}

NodeDataPoller::NodeDataPoller(ClientSession& session, VQEvent& eventBuffer)
    : session_(&session), eventBuffer_(&eventBuffer) {}

NodeDataPoller::~NodeDataPoller() = default;

std::unique_ptr<NodeData> NodeDataPoller::poll(std::int64_t timeoutMs, std::optional<std::int64_t> startTime) {
  std::int64_t now = startTime ? *startTime : steadyNanoseconds();
  const std::int64_t deadline = now + timeoutMs * 1'000'000;
  for (;;) {
    if (auto data = pollOnce((deadline - now) / 1'000'000)) return data;
    now = steadyNanoseconds();
    if (now > deadline) return nullptr;
  }
}

std::unique_ptr<NodeData> NodeDataPoller::pollOnce(std::int64_t waitMs) {
  lastLossRecord_ = nullptr;
  VQEvent& event = *eventBuffer_;
  session_->pollEvent(event, std::max<std::int64_t>(waitMs, 0));
  if (!eventHasData(event)) return nullptr;
  // A tagged reply carries the path of its request, which is usually a node whose values come
  // through the same polls: it must neither claim that path's processor nor be refused by it.
  if (event.valueType == VQ_VALUE_TYPE_ASYNC_REPLY) return std::make_unique<detail::VqEventHolder>(event);
  assignEventPathLowerCase(event, path_);
  PathState& state = paths_.findOrAdd(path_).value;
  if (!state.processor) state.processor = makeEventProcessor(path_, event.valueType, option_, *session_);
  std::unique_ptr<NodeData> data = state.processor->process(event);
  if (data) lastLossRecord_ = &state.lossRecord;
  return data;
}

void NodeDataPoller::forget(const std::string& path) {
  lastLossRecord_ = nullptr;
  paths_.erase(path);
}

void NodeDataPoller::clear() {
  lastLossRecord_ = nullptr;
  paths_.clear();
}

void NodeDataPoller::setDemodSampleOption(bool on) {
  paths_.forEach([](auto& entry) { entry.value.processor.reset(); });
  option_ = on;
}

namespace detail {

ClientCommandProcessor::ClientCommandProcessor(ClientSession& session, AsyncRequestTracker& tracker,
                                               std::int64_t& lastPollTime, std::shared_ptr<TimeTracker> timeTracker,
                                               VQEvent& eventBuffer, VQAPIVersion_enum apiLevel,
                                               DeviceTimestamps& deviceTimestamps)
    : session_(&session),
      requestTracker_(&tracker),
      lastPollTime_(&lastPollTime),
      timeTracker_(std::move(timeTracker)),
      apiLevel_(apiLevel),
      deviceTimestamps_(&deviceTimestamps),
      eventBuffer_(&eventBuffer) {}

ClientCommandProcessor::~ClientCommandProcessor() = default;

NodeDataPoller& ClientCommandProcessor::poller() {
  if (!poller_) poller_ = std::make_unique<NodeDataPoller>(*session_, *eventBuffer_);
  return *poller_;
}

void ClientCommandProcessor::forgetPaths(const std::vector<std::string>& paths) {
  if (!poller_) return;
  for (const std::string& path : paths) poller_->forget(path);
}

void ClientCommandProcessor::reset() {
  if (poller_) poller_->clear();
}

void ClientCommandProcessor::visit(SetEventConversionOption& command) {
  poller().setDemodSampleOption(command.demodSamples);
}

void ClientCommandProcessor::visit(PollNodeData& command) {
  command.result = poller().poll(command.timeout, command.startTime);
}

void ClientCommandProcessor::visit(PollToNodeTree& command) {
  PollNodeData poll(command.timeout);
  poll.startTime = command.startTime;
  session_->runCommand(poll);
  std::unique_ptr<NodeData> data = poll.takeResult();
  command.result.reset();
  if (!data) return;
  // Data of a path comes with the path's sample-loss record; a tagged reply comes without.
  MissingSampleHandler::Entry* lossRecord = poller().lastLossRecord();
  if (lossRecord == nullptr) {
    const auto* held = dynamic_cast<const VqEventHolder*>(data.get());
    if (held != nullptr && held->event().valueType == VQ_VALUE_TYPE_ASYNC_REPLY && command.requestTracker != nullptr) {
      // Replies answer requests; they are no values of the node they name, so they stay out
      // of the tree (whose entry of that path may hold the node's values).
      handleAsyncReplies(*data, *command.requestTracker);
    }
    return;
  }
  const ContinuousTime& status = MissingSampleHandler::process(*lossRecord, *data, command.flags);
  if (command.requestTracker != nullptr) handleAsyncReplies(*data, *command.requestTracker);

  ConverterToVqNodeHelper converter(*session_, command.flags, apiLevel_, status);
  CoreNodeTree& tree = *command.tree;
  auto position = tree.lower_bound(data->path);
  if (position != tree.end() && position->first == data->path) {
    converter.convertInto(*data, *position->second);
    command.result = PollToNodeTree::Result{position, false};
  } else {
    std::shared_ptr<VqNode> node = converter.convert(*data);
    // The data ends here: its path becomes the tree's key without a copy.
    position = tree.emplace_hint(position, std::move(data->path), std::move(node));
    command.result = PollToNodeTree::Result{position, true};
  }
  updateNodeTimestamps(*position->second, position->first, *deviceTimestamps_);
}

void ClientCommandProcessor::visit(PollAndAppend& command) {
  if (sink_ != nullptr) sink_->consume(BasicApiCommandInfo(kApiPoll, command.recordingTime, command.timeout));
  *lastPollTime_ = command.execute(*session_, requestTracker_);
  requestTracker_->expire(*timeTracker_);
}

}  // namespace detail

}  // namespace orvane
