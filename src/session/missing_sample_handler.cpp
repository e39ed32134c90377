#include "session/missing_sample_handler.hpp"

#include "conversion/node_data.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "samples/sample_records.hpp"
#include "session/async_request_tracker.hpp"

namespace orvane::detail {

namespace {

void warnAboutFill(ContinuousTime& status) {
  if (!status.fillHoles) return;
  ORVANE_LOG(warning) << "'fill' poll flag for potentially missing sample data ignored: the feature is "
                         "not supported for this device";
  status.fillHoles = false;
}

template <class T>
void keepLastHeaderTimestamp(const std::vector<T>& values, ContinuousTime& status) {
  if (!values.empty()) status.lastTimestamp = values.back().timestamp;
}

// Checks one poll's data of a path against its entry.
class EntryVisitor final : public NodeDataVisitor {
 public:
  explicit EntryVisitor(MissingSampleHandler::Entry& entry) : entry_(entry) {}

  void visit(std::vector<TrvDemodulatorVectorData>& values) override {
    ContinuousTime& status = entry_.status;
    warnAboutFill(status);
    if (!status.detectSampleLoss) return keepLastHeaderTimestamp(values, status);
    for (const TrvDemodulatorVectorData& vector : values) {
      const std::uint64_t count = vector.complexSamples().count;
      if (count == 0) continue;
      if (entry_.nextFirstValid && vector.firstTimestamp != entry_.nextFirst) {
        status.dataLoss = true;
        status.blockLoss = true;
      }
      if (status.minDelta != 0 && status.minDelta != vector.timestampDelta) {
        status.deltaChangePending = false;
        status.rateChange = true;
      }
      status.minDelta = vector.timestampDelta;
      entry_.nextFirst = vector.firstTimestamp + vector.timestampDelta * count;
      entry_.nextFirstValid = true;
    }
  }
  void visit(std::vector<TrvScopeVectorData>& values) override { keepLastHeaderTimestamp(values, entry_.status); }
  void visit(std::vector<TrvResultLoggerVectorData>& values) override {
    keepLastHeaderTimestamp(values, entry_.status);
  }
  void visit(std::vector<TrvWaveformVectorData>& values) override { keepLastHeaderTimestamp(values, entry_.status); }
  void visit(std::vector<CoreVectorData>& values) override { keepLastHeaderTimestamp(values, entry_.status); }
  void visit(std::vector<CoreDemodSample>& samples) override {
    ContinuousTime& status = entry_.status;
    warnAboutFill(status);
    if (samples.empty()) return;
    if (!status.detectSampleLoss) {
      status.lastTimestamp = samples.back().timestamp;
      return;
    }
    const TimestampView timestamps(samples.data(), sizeof(CoreDemodSample), samples.size());
    try {
      entry_.detector.detectSampleLoss(timestamps, status);
    } catch (const InvalidTimeDeltaException&) {
      // The gap is flagged (invalid delta) in the status; nothing is filled here anyway.
      entry_.detector.setPreviousTimestamp(samples.back().timestamp);
    }
  }
  void visit(const VQEvent&) override {}

 private:
  MissingSampleHandler::Entry& entry_;
};

class AsyncReplyVisitor final : public NodeDataVisitor {
 public:
  explicit AsyncReplyVisitor(AsyncRequestTracker& tracker) : tracker_(tracker) {}

  void visit(std::vector<TrvDemodulatorVectorData>&) override {}
  void visit(std::vector<TrvScopeVectorData>&) override {}
  void visit(std::vector<TrvResultLoggerVectorData>&) override {}
  void visit(std::vector<TrvWaveformVectorData>&) override {}
  void visit(std::vector<CoreVectorData>&) override {}
  void visit(std::vector<CoreDemodSample>&) override {}
  void visit(const VQEvent& event) override {
    if (event.valueType != VQ_VALUE_TYPE_ASYNC_REPLY) return;
    const std::string path = getEventPath(event);
    const std::size_t count = checkedElementCount(event);
    for (std::size_t i = 0; i < count; ++i) {
      const CoreAsyncReply reply(event, i);
      const TrackedRequest& request = tracker_.find(reply.tag);
      if (request.tag == 0) {
        ORVANE_LOG(error) << "ASYNC: no request tracking with tag=" << reply.tag << ", cmd=" << reply.command
                          << " on path '" << path << "'.";
        continue;
      }
      if (reply.command != request.command) {
        ORVANE_LOG(error) << "ASYNC: cmd=" << reply.command << " in reply with tag=" << reply.tag
                          << " does not match cmd=" << request.command << " in the request with the same tag";
      }
      if (reply.resultcode != 0) {
        ORVANE_LOG(error) << "ASYNC: got error=" << reply.resultcode << " reply for request with tag="
                          << reply.tag << ", cmd=" << reply.command << ", path=" << request.path;
      }
      tracker_.remove(reply.tag);
    }
  }

 private:
  AsyncRequestTracker& tracker_;
};

}  // namespace

MissingSampleHandler::MissingSampleHandler() : entries_(8) { entries_.max_load_factor(1.0f); }

const ContinuousTime& MissingSampleHandler::process(NodeData& data, std::uint32_t flags) {
  return process(entries_[data.path], data, flags);
}

const ContinuousTime& MissingSampleHandler::process(Entry& entry, NodeData& data, std::uint32_t flags) {
  entry.status.detectSampleLoss = (flags & 8u) != 0;
  entry.status.throwOnSampleLoss = (flags & 4u) != 0;
  entry.status.fillHoles = (flags & 1u) != 0;
  EntryVisitor visitor(entry);
  data.accept(visitor);
  if (entry.status.throwOnSampleLoss && entry.status.dataLoss) {
    ORVANE_THROW(ApiSampleLossException("Sample loss in '" + data.path + "' detected."));
  }
  return entry.status;
}

}  // namespace orvane::detail

namespace orvane {

void handleAsyncReplies(NodeData& data, AsyncRequestTracker& tracker) {
  detail::AsyncReplyVisitor visitor(tracker);
  data.accept(visitor);
}

}  // namespace orvane
