#include "modules/quantum_analyzer/quantum_analyzer_module.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "device/node_path.hpp"
#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/observer_ptr.hpp"
#include "foundation/time_utils.hpp"
#include "nodes/vq_data.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

using VectorNode = vqData<CoreVectorData>;

// The template header is refreshed, and a new entry name drawn, at most every 0.1 s.
constexpr std::uint64_t kTemplateRefreshTicks = 1'000'000;  // 100 ns ticks

// Now in 100 ns ticks since 1970.
std::uint64_t systemTimeTicks() {
  using Ticks = std::chrono::duration<std::uint64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const VectorNode* asVectorNode(const VqNode& node) { return dynamic_cast<const VectorNode*>(&node); }

const CoreVectorData& newestVector(const VectorNode& node) { return node.chunks().back()->data.back(); }

bool hasVector(const VectorNode& node) { return !node.chunks().empty() && !node.chunks().back()->data.empty(); }

}  // namespace

QuantumAnalyzerModule::QuantumAnalyzerModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             const std::string& baseDirectory, const std::string& extraPath)
    : BasicCoreModule(kModuleName, carrier, session, baseDirectory, extraPath),
      timeTracker_(TimeTracker::make()),
      event_(std::make_unique<VQEvent>()),
      save_(*this, carrier, this->extraPath, this->baseDirectory, kModuleName, "quantumAnalyzer") {
  ORVANE_LOG(status) << "New " << kModuleName << ": " << session.getHost() << ":" << session.getPort() << " / "
                     << static_cast<int>(session.getApiLevel());
  historyLength = 10;
  ModuleParamFactory f = paramFactory();
  historyLengthParam_ = declare<std::int64_t>(f, "historylength", bindTo(historyLength));
  clearHistoryParam_ =
      declare<std::int64_t>(f, "clearhistory", bindTo(clearHistory), onChange(&QuantumAnalyzerModule::onClearHistory));
  const auto correction = onChange(&QuantumAnalyzerModule::onCorrectionChanged);
  shiftIParam_ = declare<double>(f, "shifti", bindTo(shiftI_), correction);
  shiftQParam_ = declare<double>(f, "shiftq", bindTo(shiftQ_), correction);
  rotationParam_ = declare<double>(f, "rotation", bindTo(rotation_), correction);
  scalingIParam_ = declare<double>(f, "scalingi", bindTo(scalingI_), correction);
  scalingQParam_ = declare<double>(f, "scalingq", bindTo(scalingQ_), correction);
}

QuantumAnalyzerModule::~QuantumAnalyzerModule() = default;

void QuantumAnalyzerModule::onStart() { save_.start(*this); }

void QuantumAnalyzerModule::run() {
  timeTracker_->update();
  handleRequests();
  session().pollEvent(*event_, 0);
  if (initialGet_ && !finishedFlag) {
    // Once in the module's life: the subscribed results' current values, so a reader sees
    // the last measurement before the next one arrives.
    initialGet_ = false;
    for (const std::string& path : pendingPaths_) session().getAsEvent(NodePath(path).str());
    pendingPaths_.clear();
  }
  const bool vectorEvent = (event_->valueType == VQ_VALUE_TYPE_VECTOR_DATA ||
                            event_->valueType == VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR) &&
                           event_->count > 0;
  if (!vectorEvent) {
    waitForRequests(std::chrono::milliseconds(20));
  } else if (!finishedFlag && acceptEvent()) {
    ++dataGeneration_;
  }
  if (dataGeneration_ > processedGeneration_) {
    processedGeneration_ = dataGeneration_;
    updateHistory();
    newEntries_ = true;
  }
  save_.update(history_, deviceType_);
  readOperation_.serve([this] { performRead(); });
}

bool QuantumAnalyzerModule::acceptEvent() {
  const std::string path = getEventPathLowerCase(*event_);
  const auto node = findOrCreate(input_, path);
  auto& vectors = static_cast<VectorNode&>(*node);
  // A result logger's vector is a plain vector with an extra header of its own, which the
  // history keeps as received.
  if (event_->valueType == VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR) event_->valueType = VQ_VALUE_TYPE_VECTOR_DATA;
  try {
    vectors.appendData(*event_);
  } catch (const VQException& e) {
    // One malformed vector loses that vector only; the module goes on with the next one.
    ORVANE_LOG_RATE_LIMITED(error, 10) << "Dropped a result vector of " << path << ": " << e.what();
    return false;
  }
  if (vectors.chunks().empty()) return false;
  const std::uint64_t newest = vectors.getLastChunkTimestamp();
  // Each path is compared with its own clock: devices whose clocks lie far apart are all
  // recorded.
  std::uint64_t& accepted = acceptedTimestamps_[path];
  if (newest <= accepted) return false;
  accepted = newest;
  if (newest > latestAccepted_.load()) latestAccepted_ = newest;
  auto& data = vectors.chunks().back()->data;
  if (data.size() > 1) data.erase(data.begin(), data.end() - 1);
  return true;
}

void QuantumAnalyzerModule::updateHistory() {
  for (const auto& [path, node] : input_) {
    if (node->hasNoChunks() || asVectorNode(*node) == nullptr) continue;
    updateHistoryOf(path, *node);
  }
}

void QuantumAnalyzerModule::updateHistoryOf(const std::string& path, const VqNode& inputNode) {
  const auto& input = static_cast<const VectorNode&>(inputNode);
  if (!hasVector(input)) return;
  const CoreVectorData& newest = newestVector(input);
  const auto node = findOrCreate(history_, path);
  auto& history = static_cast<VectorNode&>(*node);
  const bool seenBefore = hasVector(history) && newestVector(history).timestamp >= newest.timestamp;
  if (!seenBefore) {
    if (!history.hasNoChunks()) history.getLastChunkHeader()->setFlag(ChunkHeader::kFinished, true);
    history.growBy(1);
    history.setLastChunkHeader(entryHeader());
    // The history keeps `historylength` entries (at least one): the oldest go first.
    const std::uint64_t limit = std::max<std::uint64_t>(historyLength, 1);
    if (history.chunkCount() > limit) history.setChunkCount(static_cast<std::size_t>(limit));
  }
  history.chunks().back()->data.push_back(correctedCopy(newest, correction()));
  history.setLastChunkTimestamp(dataGeneration_);
}

std::shared_ptr<ChunkHeader> QuantumAnalyzerModule::entryHeader() {
  ChunkHeader header(latestAccepted_.load(), "");
  header.systemTime = systemTimeTicks();
  if (header.systemTime > headerTemplate_.systemTime + kTemplateRefreshTicks) {
    headerTemplate_ = header;
    headerTemplate_.name = chunkNameGenerator->nextName(latestAccepted_.load());
  }
  return std::make_shared<ChunkHeader>(headerTemplate_);
}

std::shared_ptr<VqNode> QuantumAnalyzerModule::findOrCreate(CoreNodeTree& tree, const std::string& path) {
  const auto found = tree.find(path);
  if (found != tree.end()) return found->second;
  auto node = std::make_shared<VectorNode>(true);
  node->setTimeBase(session().getTimeBase(path));
  node->setModuleNode(true);
  tree.emplace(path, node);
  return node;
}

IqCorrection QuantumAnalyzerModule::correction() const {
  return IqCorrection{shiftI_, shiftQ_, rotation_, scalingI_, scalingQ_};
}

bool QuantumAnalyzerModule::doHasNewData(std::uint64_t& timestamp) {
  const bool newer = hasNewData(timestamp, latestAccepted_.load());
  return newEntries_.exchange(false) || newer;
}

void QuantumAnalyzerModule::readSpecifics(CoreNodeTree& tree) {
  tree.clear();
  execLocked(*this, readOperation_, &readOutput_);
  tree.swap(readOutput_);
  readOutput_.clear();
  readCollected_ = true;
}

void QuantumAnalyzerModule::performRead() {
  const ObserverPtr<CoreNodeTree> output(static_cast<CoreNodeTree*>(readOperation_.argument()));
  save_.saveOnRead(history_, deviceType_);
  if (readCollected_) {
    output->clear();
  } else {
    // A read that timed out was served and never collected: keep its finished entries for
    // this read, but not its copies of entries that were still open.
    for (auto& [path, node] : *output) node->removeUnfinishedChunks();
  }
  readCollected_ = false;
  const auto target = [&](const std::string& path, const VqNode& node) {
    auto& slot = (*output)[path];
    if (!slot) slot = node.cloneEmpty();
    return slot;
  };
  if (finishedFlag) {
    for (auto& [path, node] : history_) {
      if (!node->hasNoChunks()) node->transfer(target(path, *node), node->chunkCount());
    }
    history_.clear();
    return;
  }
  for (auto& [path, node] : history_) {
    if (node->hasNoChunks()) continue;
    const std::size_t open = node->getLastChunkHeader()->isFinished() ? 0 : 1;
    const auto clone = target(path, *node);
    node->transfer(clone, node->chunkCount() - open);
    // The open entry stays; the reader gets a copy of it as it is now.
    if (open == 1) node->copyTo(clone, 1);
  }
}

std::pair<bool, std::shared_ptr<ModuleSigInfo>> QuantumAnalyzerModule::subscribeSpecifics(const PathSignalPair& pair,
                                                                                         bool) {
  LazyDeviceType type(getDeviceType(extractDeviceId(pair.path)));
  {
    std::lock_guard lock(deviceTypeMutex_);
    deviceType_ = std::move(type);
  }
  pendingPaths_.push_back(pair.path);
  return {true, nullptr};
}

void QuantumAnalyzerModule::resetState() {
  if (!clearHistory) return;
  for (auto& [path, node] : history_) node->setChunkCount(0);
  clearHistory = false;
}

void QuantumAnalyzerModule::saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName,
                                               const SaveRequest& request, LazyDeviceType&) {
  LazyDeviceType type = [this] {
    std::lock_guard lock(deviceTypeMutex_);
    return deviceType_;
  }();
  save_.saveChunk(nodes, chunkName, request, type);
}

void QuantumAnalyzerModule::onClearHistory() {
  if (!clearHistory) return;
  restartIfRunning();
  clearHistoryParam_->set(std::int64_t{0});
}

}  // namespace orvane
