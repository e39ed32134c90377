#include "session/client_command.hpp"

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

void PollNodeData::accept(detail::ClientCommandVisitor& visitor) { visitor.visit(*this); }
void PollToNodeTree::accept(detail::ClientCommandVisitor& visitor) { visitor.visit(*this); }
void PollAndAppend::accept(detail::ClientCommandVisitor& visitor) { visitor.visit(*this); }
void detail::SetEventConversionOption::accept(ClientCommandVisitor& visitor) { visitor.visit(*this); }

std::int64_t PollAndAppend::execute(ClientSession& session, AsyncRequestTracker* tracker) {
  bool align = (flags & kPollFlagAlign) != 0;
  const std::shared_ptr<TimeTracker> clock = TimeTracker::make()->shared_from_this();
  TimeoutTimer deadline(clock, std::chrono::nanoseconds(static_cast<std::int64_t>(recordingTime * 1e9)));
  do {
    PollToNodeTree poll(timeout, *tree, flags, tracker);
    session.runCommand(poll);
    if (poll.result && (align || poll.result->inserted)) align = !tree->alignStartTimestamps();
  } while (!deadline.check());
  return clock->time();
}

NodeDataPoller::NodeDataPoller(ClientSession& session, VQEvent& eventBuffer)
    : session_(&session), eventBuffer_(&eventBuffer) {}

NodeDataPoller::~NodeDataPoller() = default;

std::unique_ptr<NodeData> NodeDataPoller::poll(std::int64_t timeoutMs) {
  std::int64_t now = steadyNanoseconds();
  const std::int64_t deadline = now + timeoutMs * 1'000'000;
  for (;;) {
    if (auto data = pollOnce((deadline - now) / 1'000'000)) return data;
    now = steadyNanoseconds();
    if (now > deadline) return nullptr;
  }
}

std::unique_ptr<NodeData> NodeDataPoller::pollOnce(std::int64_t waitMs) {
  VQEvent& event = *eventBuffer_;
  session_->pollEvent(event, std::max<std::int64_t>(waitMs, 0));
  if (!eventHasData(event)) return nullptr;
  // A tagged reply carries the path of its request, which is usually a node whose values come
  // through the same polls: it must neither claim that path's processor nor be refused by it.
  if (event.valueType == VQ_VALUE_TYPE_ASYNC_REPLY) return std::make_unique<detail::VqEventHolder>(event);
  std::string path = getEventPathLowerCase(event);
  auto position = processors_.find(path);
  if (position == processors_.end()) {
    auto processor = makeEventProcessor(path, event.valueType, option_, *session_);
    position = processors_.emplace(std::move(path), std::move(processor)).first;
  }
  return position->second->process(event);
}

void NodeDataPoller::forget(const std::string& path) { processors_.erase(path); }
void NodeDataPoller::clear() { processors_.clear(); }

void NodeDataPoller::setDemodSampleOption(bool on) {
  processors_.clear();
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
  for (const std::string& path : paths) {
    if (poller_) poller_->forget(path);
    if (missingSampleHandler_) missingSampleHandler_->forget(path);
  }
}

void ClientCommandProcessor::reset() {
  if (poller_) poller_->clear();
  if (missingSampleHandler_) missingSampleHandler_->clear();
}

void ClientCommandProcessor::visit(SetEventConversionOption& command) {
  poller().setDemodSampleOption(command.demodSamples);
}

void ClientCommandProcessor::visit(PollNodeData& command) { command.result = poller().poll(command.timeout); }

void ClientCommandProcessor::visit(PollToNodeTree& command) {
  if (!missingSampleHandler_) missingSampleHandler_ = std::make_unique<MissingSampleHandler>();
  PollNodeData poll(command.timeout);
  session_->runCommand(poll);
  std::unique_ptr<NodeData> data = poll.takeResult();
  command.result.reset();
  if (!data) return;
  if (const auto* held = dynamic_cast<const VqEventHolder*>(data.get());
      held != nullptr && held->event().valueType == VQ_VALUE_TYPE_ASYNC_REPLY) {
    // Replies answer requests; they are no values of the node they name, so they stay out of
    // the tree (whose entry of that path may hold the node's values).
    if (command.requestTracker != nullptr) handleAsyncReplies(*data, *command.requestTracker);
    return;
  }

  const ContinuousTime& status = missingSampleHandler_->process(*data, command.flags);
  if (command.requestTracker != nullptr) handleAsyncReplies(*data, *command.requestTracker);

  ConverterToVqNodeHelper converter(*session_, command.flags, apiLevel_, status);
  CoreNodeTree& tree = *command.tree;
  auto position = tree.find(data->path);
  if (position != tree.end()) {
    converter.convertInto(*data, *position->second);
    command.result = PollToNodeTree::Result{position, false};
  } else {
    std::shared_ptr<VqNode> node = converter.convert(*data);
    position = tree.emplace(data->path, std::move(node)).first;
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
