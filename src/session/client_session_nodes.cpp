// The caches, the vector write and the multi-node gets of ClientSession.

#include <boost/algorithm/string/predicate.hpp>

#include <optional>
#include <set>
#include <string_view>

#include "device/node_path_utils.hpp"
#include "device/node_props.hpp"
#include "device/read_device_type.hpp"
#include "device/value_preprocessor.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "nodes/node_factory.hpp"
#include "nodes/vq_data.hpp"
#include "samples/vector_data.hpp"
#include "session/api_command_info.hpp"
#include "session/async_request_tracker.hpp"
#include "session/client_session.hpp"
#include "session/device_timestamps.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {

namespace {

bool isVrnFilteredPath(const std::string& path) {
  static constexpr const char* kFiltered[] = {"scopes/0/wave", "status/echowrite", "cpus/0/output", "/vq/trees",
                                              "/vq/mds/groups/0/keepalive"};
  for (const char* text : kFiltered) {
    if (path.find(text) != std::string::npos) return true;
  }
  return false;
}

// The base path of a node path as written ("/vq/", "/session/" or "/devN/", letters in any
// case), or nothing when the path starts with none of them.
std::optional<std::string_view> timeBasePath(std::string_view path) {
  // Any text may follow the base, but not on another line.
  const auto restOnOneLine = [&](std::size_t baseLength) -> std::optional<std::string_view> {
    for (const char c : path.substr(baseLength)) {
      if (c == '\n' || c == '\r') return std::nullopt;
    }
    return path.substr(0, baseLength);
  };
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string_view rest = path.substr(1);
  for (const std::string_view name : {std::string_view("vq/"), std::string_view("session/")}) {
    if (startsWithIgnoringAsciiCase(rest, name)) return restOnOneLine(1 + name.size());
  }
  if (!startsWithIgnoringAsciiCase(rest, "dev")) return std::nullopt;
  std::size_t end = 3;
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
  if (end == 3 || end == rest.size() || rest[end] != '/') return std::nullopt;
  return restOnOneLine(1 + end + 1);
}

}  // namespace

// Converts the TRV vectors of nodes fetched by getNodes as the event processors convert them
// while polling: demodulator timestamp steps into ticks, scope samples scaled by the device type
// (read at most once per node).
void ClientSession::postProcess(VqNode& node) {
  if (auto* demod = dynamic_cast<vqData<TrvDemodulatorVectorData>*>(&node)) {
    for (auto& chunk : demod->chunks()) {
      for (TrvDemodulatorVectorData& vector : chunk->data) {
        vector.setTimestampDeltaFromMaxDemodRate(getMaxDemodRate(node.name()), getTimeBase(node.name()));
      }
    }
  } else if (auto* scope = dynamic_cast<vqData<TrvScopeVectorData>*>(&node)) {
    LazyDeviceType deviceType(*this, extractDeviceId(node.name()));
    for (auto& chunk : scope->chunks()) {
      for (TrvScopeVectorData& vector : chunk->data) vector.scaleSamples(deviceType);
    }
  }
}

double ClientSession::getTimeBase(const std::string& path) {
  const std::optional<std::string_view> base = timeBasePath(path);
  if (!base) ORVANE_THROW(VQAPIException("Could not extract base path from '" + path + "'."));
  if (const auto cached = timeBases_.find(*base); cached != timeBases_.end()) return cached->second;
  double timeBase = 0;
  if (*base == "/session/" || *base == "/vq/") {
    const std::string node = "/vq/clockbase";
    log(BasicApiCommandInfo(kApiGetDouble, node));
    timeBase = 1.0 / connection_->getDoubleData(node);
  } else {
    const std::string node = std::string(*base) + "system/properties/timebase";
    log(BasicApiCommandInfo(kApiGetDouble, node));
    timeBase = connection_->getDoubleData(node);
  }
  timeBases_.emplace(*base, timeBase);
  return timeBase;
}

double ClientSession::getMaxDemodRate(const std::string& path) {
  const std::string id = extractDeviceId(path);
  if (const auto cached = maxDemodRates_.find(id); cached != maxDemodRates_.end()) return cached->second;
  const NodePath node("/" + id + "/" + "system/properties/maxdemodrate");
  log(BasicApiCommandInfo(kApiGetDouble, node.str()));
  const double rate = connection_->getDoubleData(node);
  maxDemodRates_.emplace(id, rate);
  return rate;
}

std::string ClientSession::getDeviceFamilyFromPath(const std::string& path) {
  const std::string normalized = normalizeNodePath(path);
  if (isWildcardPath(normalized)) ORVANE_THROW(VQException("Device ID must not contain wildcards."));
  const std::string id = firstPathLevel(normalized);
  if (!boost::algorithm::istarts_with(id, "dev")) return {};
  return deviceFamilyName(readDeviceType(*this, id).getFamily());
}

void ClientSession::setVectorImpl(const std::string& path, const void* data, VQVectorElementType_enum type,
                                  std::uint64_t count, SetValueMode mode) {
  if (!nodeProps_->hasAttribute(path, "preprocessor")) {
    connection_->setVector(path, data, type, count, mode);
    return;
  }
  const ValuePreprocessor* preprocessor = nodeProps_->getPreprocessor(path, getDeviceFamilyFromPath(path));
  if (preprocessor == nullptr) {
    // The document names a preprocessor this program does not have: refuse rather than send
    // the data unconverted.
    ORVANE_THROW(VQException("The node '" + path + "' names a value preprocessor that is not available."));
  }
  const PreprocessedValue value = preprocessor->validate(data, type, count);
  connection_->setVector(path, value.data(), static_cast<VQVectorElementType_enum>(value.elementType), value.count,
                         mode);
}

std::vector<std::unique_ptr<VqNode>> ClientSession::getNodes(const NodePaths& paths, std::uint32_t flags) {
  log(GenericApiCommandInfo<unsigned int>(kApiGetNodes, paths.toString(), flags));
  if (connection_->hasGetNodesSupport()) return getNodesDirect(paths, flags);
  const std::uint32_t pollFlags = connection_->isVrnServer() ? (flags & 8u) : flags;
  return getNodesByPolling(paths, pollFlags, 60000, 10000);
}

std::vector<std::unique_ptr<VqNode>> ClientSession::getNodesDirect(const NodePaths& paths, std::uint32_t flags) {
  std::vector<std::unique_ptr<VqNode>> nodes;
  std::string previousPath;
  VQEvent& event = *eventBuffer_;
  for (const auto& item : connection_->getNodes(paths, flags)) {
    do {
      item->fill(event);
      std::string path = getEventPathLowerCase(event);
      if (nodes.empty() || path != previousPath) {
        std::unique_ptr<VqNode> node = makeNodeForEvent(event, apiLevel_);
        node->setName(path);
        node->setTimeBase(getTimeBase(path));
        nodes.push_back(std::move(node));
        previousPath = std::move(path);
      }
      nodes.back()->appendData(event);
    } while (!item->empty());
  }
  for (auto& node : nodes) {
    if (!node->timestamped()) node->setLastTimestamp(deviceTimestamps_->get(node->name()));
    postProcess(*node);
  }
  return nodes;
}

std::vector<std::unique_ptr<VqNode>> ClientSession::getNodesByPolling(const NodePaths& paths, std::uint32_t flags,
                                                                      std::int64_t overallMs, std::int64_t idleMs) {
  std::vector<std::string> listed;
  for (const std::string& text : splitCommaList(paths.toString())) {
    for (const std::string& path : connection_->listNodes(NodePaths(text), flags | 7u)) {
      listed.push_back(toLowerAscii(path));
    }
  }
  if (connection_->isVrnServer()) std::erase_if(listed, isVrnFilteredPath);

  std::set<std::string> pending;
  AsyncRequestTracker tracker;
  std::map<std::string, std::unique_ptr<VqNode>> received;
  VQEvent& event = *eventBuffer_;

  const auto processEvent = [&] {
    if (event.valueType == VQ_VALUE_TYPE_ASYNC_REPLY) {
      const std::string eventPath = getEventPath(event);
      const std::size_t count = checkedElementCount(event);
      for (std::size_t i = 0; i < count; ++i) tracker.handleGetReply(CoreAsyncReply(event, i), pending, eventPath);
      return;
    }
    const std::string path = getEventPathLowerCase(event);
    if (!pending.contains(path)) return;
    const bool vector = event.valueType == VQ_VALUE_TYPE_VECTOR_DATA;
    std::unique_ptr<VqNode> node;
    if (vector) {
      if (auto earlier = received.find(path); earlier != received.end()) node = std::move(earlier->second);
    }
    if (!node) node = makeNodeForEvent(event, apiLevel_);
    node->setChunkCount(1);
    node->setTimeBase(getTimeBase(path));
    node->setName(path);
    node->appendData(event);
    if (!node->timestamped()) node->setLastTimestamp(deviceTimestamps_->get(path));
    if (!vector || !node->hasNoSamples()) pending.erase(path);
    received[path] = std::move(node);
  };

  std::size_t sent = 0;
  for (const std::string& path : listed) {
    const std::uint32_t tag = nextTag();
    if (connection_->asyncGetValueAsPollData(path, tag)) {
      tracker.add(*clock_, AsyncRequestTracker::kGetAsEventCommand, path, tag);
    }
    pending.insert(path);
    if (++sent > 10) {
      connection_->poll(event, std::chrono::milliseconds(0));
      if (event.valueType != 0 && event.count != 0) processEvent();
    }
  }

  const auto clock = TimeTracker::make();
  TimeoutTimer overall(clock, std::chrono::milliseconds(overallMs));
  TimeoutTimer idle(clock, std::chrono::milliseconds(idleMs));
  while (!pending.empty() || !tracker.empty()) {
    if (overall.expired() || idle.expired()) {
      if (!pending.empty()) {
        std::string missing;
        for (const std::string& path : pending) missing += "\n" + path;
        ORVANE_LOG(warning) << "Unable to get node(s):" << missing;
      }
      break;
    }
    connection_->poll(event, std::chrono::milliseconds(100));
    if (event.valueType != 0 && event.count != 0) {
      clock->update();
      idle.restart();
      processEvent();
    }
    clock->update();
  }

  std::vector<std::unique_ptr<VqNode>> nodes;
  for (const std::string& path : listed) {
    const auto found = received.find(path);
    if (found == received.end() || !found->second) continue;
    nodes.push_back(std::move(found->second));
  }
  for (auto& node : nodes) postProcess(*node);
  return nodes;
}

}  // namespace orvane
