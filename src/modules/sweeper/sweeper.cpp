#include "modules/sweeper/sweeper.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "modules/framework/demodulator_filter.hpp"
#include "modules/sweeper/sweep_grid.hpp"
#include "modules/sweeper/sweeper_state.hpp"
#include "device/read_device_type.hpp"
#include "nodes/vq_data.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

// Node kinds the sweeper reduces to points; group 1 is the device, 2 the kind.
const std::regex& sampleNodeForm() {
  static const std::regex form("^/(dev[0-9]+)/(demods|imps)/[0-9]+/sample$");
  return form;
}

}  // namespace

Sweeper::Sweeper(threading::ExceptionCarrier& carrier, ClientSession& session, std::string baseDirectory,
                 std::string extraPath)
    : BasicCoreModule(kModuleName, carrier, session, baseDirectory, std::move(extraPath)),
      settings_(std::make_unique<Settings>()),
      results_(std::make_unique<Results>()),
      deviceType_(std::make_unique<LazyDeviceType>(DeviceType())),
      saving_(*this, carrier, this->extraPath, this->baseDirectory, kModuleName, "sweeper"),
      event_(std::make_unique_for_overwrite<VQEvent>()) {
  Settings& s = *settings_;
  ModuleParamFactory f = paramFactory();
  constexpr std::int32_t rw = ModuleParam::kSettable;
  const auto restart = &BasicCoreModule::restartIfRunning;
  std::shared_ptr<ModuleParamDouble> d;
  std::shared_ptr<ModuleParamInt> i;
  std::shared_ptr<ModuleParamString> t;
  const auto int64Ref = [](std::int64_t& member) { return std::make_unique<ModuleValueIntRef<std::int64_t>>(member); };
  // Parameters that change the sweep restart a running one.
  const std::function<void()> restartSweep = [this] { restartIfRunning(); };

  f.makeBoundStringParamWithCallback(t, "device", s.device, *this, restart, rw);
  f.makeBoundStringParamWithCallback(t, "gridnode", s.gridNode, *this, restart, rw);
  f.makeBoundBoolParam(i, "awgcontrol", {0, 1}, s.awgControl, rw);
  f.makeBoundDoubleParamWithCallback(d, "start", {}, s.start, *this, restart, rw);
  f.makeBoundDoubleParamWithCallback(d, "stop", {}, s.stop, *this, restart, rw);
  f.makeInt64Param(i, "samplecount", {}, s.sampleCount, int64Ref(s.sampleCount), restartSweep, rw);
  f.makeBoundBoolParamWithCallback(i, "endless", {0, 1}, s.endless, *this, restart, rw);
  f.makeUnboundDoubleParam(remainingTime_, "remainingtime", {}, std::nan(""), ModuleParam::kReadOnly);
  f.makeInt64Param(i, "averaging/sample", {1, std::numeric_limits<std::int64_t>::max()}, s.averagingSamples,
                   int64Ref(s.averagingSamples), restartSweep, rw);
  f.makeBoundDoubleParamWithCallback(d, "averaging/tc", {0.0, 1e9}, s.averagingTc, *this, restart, rw);
  f.makeBoundDoubleParamWithCallback(d, "averaging/time", {0.0, 1e9}, s.averagingTime, *this, restart, rw);
  f.makeBoundDoubleParamWithCallback(d, "settling/time", {0.0, 1e9}, s.settlingTime, *this, restart, rw);
  f.makeBoundDoubleParamWithCallback(d, "settling/inaccuracy", {1e-15, 1.0}, s.settlingInaccuracy, *this, restart,
                                     rw);
  f.makeBoundDoubleParamWithCallback(d, "settling/tc", {0.0, 1e9}, s.settlingTc, *this, restart, rw);
  f.makeInt64Param(i, "bandwidthcontrol", {0, 2}, s.bandwidthControl, int64Ref(s.bandwidthControl), {}, rw);
  f.makeBoundBoolParam(i, "bandwidthoverlap", {0, 1}, s.bandwidthOverlap, rw);
  f.makeBoundDoubleParam(d, "bandwidth", {}, s.bandwidth, s.bandwidth, rw);
  f.makeInt64Param(i, "order", {1, 8}, s.order, int64Ref(s.order), {}, rw);
  f.makeBoundDoubleParam(d, "maxbandwidth", {}, s.maxBandwidth, s.maxBandwidth, rw);
  f.makeBoundDoubleParam(d, "omegasuppression", {}, s.omegaSuppression, s.omegaSuppression, rw);
  f.makeInt64Param(i, "loopcount", {0, std::numeric_limits<std::int64_t>::max()}, s.loopCount,
                   int64Ref(s.loopCount), restartSweep, rw);
  f.makeBoundBoolParam(i, "phaseunwrap", {0, 1}, s.phaseUnwrap, rw);
  f.makeBoundBoolParam(i, "sincfilter", {0, 1}, s.sincFilter, rw);
  f.makeInt64Param(i, "filtermode", {0, 1}, s.filterMode, int64Ref(s.filterMode), {}, rw);
  f.makeInt64Param(i, "scan", {0, 3}, s.scan, int64Ref(s.scan), {}, rw);
  f.makeInt64Param(i, "xmapping", {0, 1}, s.xMapping, int64Ref(s.xMapping), restartSweep, rw);
  f.makeBoundUint64Param(i, "historylength", {1, std::numeric_limits<std::int64_t>::max()}, s.historyLength, rw);
  f.makeBoundBoolParamWithCallback(clearHistory_, "clearhistory", {0, 1}, s.clearHistory, *this,
                                   &Sweeper::onClearHistory, rw);
}

// The worker's loop holds the module while it runs, so it has ended by now.
Sweeper::~Sweeper() = default;

void Sweeper::onStart() {
  setPriorityOfCurrentThread(threading::threadPriorityTimeCritical);
  saving_.start(*this);
}

// ---- Execute

void Sweeper::resetState() {
  const Settings& s = *settings_;
  const std::string device = toLowerAscii(s.device);
  if (device.empty()) {
    ORVANE_THROW(VQAPIException("The parameter 'sweep/device' is empty: set it to the ID of the device to sweep."));
  }
  static const std::regex deviceForm("^dev[0-9]+$");
  if (!std::regex_match(device, deviceForm)) {
    ORVANE_THROW(VQAPIException("The parameter 'sweep/device' is '" + s.device +
                                "', which is not a device ID such as dev8001."));
  }
  std::string gridNode = toLowerAscii(s.gridNode);
  if (!gridNode.empty() && gridNode.front() == '/') gridNode.erase(0, 1);
  static const std::regex nodeForm("^[a-z0-9_]+(/[a-z0-9_]+)*$");
  if (!std::regex_match(gridNode, nodeForm)) {
    ORVANE_THROW(VQAPIException("The parameter 'sweep/gridnode' is '" + s.gridNode +
                                "', which is not a node path below the device such as oscs/0/freq."));
  }
  std::vector<double> grid = makeSweepGrid(s.start, s.stop, s.sampleCount, s.xMapping);

  const std::string gridPath = "/" + device + "/" + gridNode;
  double timeBase = 0;
  try {
    timeBase = session().getTimeBase("/" + device + "/");
  } catch (const std::exception& e) {
    ORVANE_THROW(VQAPIException("Cannot sweep device '" + device + "': " + e.what()));
  }
  if (!(timeBase > 0) || !std::isfinite(timeBase)) {
    ORVANE_THROW(VQAPIException("Cannot sweep device '" + device + "': its time base is not a positive number."));
  }
  try {
    session().getDouble(gridPath);
  } catch (const std::exception& e) {
    ORVANE_THROW(VQAPIException("The grid node '" + gridPath + "' cannot be read: " + e.what()));
  }

  // The slowest demodulator filter decides how long every point settles and averages.
  std::vector<std::string> paths;
  for (const auto& [path, record] : subscriptions) {
    if (record.internalUse || record.userUse) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  double tc = 0;
  std::int64_t order = 1;
  for (const std::string& path : paths) {
    std::smatch match;
    if (!std::regex_match(path, match, sampleNodeForm()) || match[2] != "demods") continue;
    const std::string demodulator = path.substr(0, path.size() - std::string("/sample").size());
    try {
      const double nodeTc = session().getDouble(demodulator + "/timeconstant");
      const std::int64_t nodeOrder = session().getInt(demodulator + "/order");
      if (nodeTc > tc || (nodeTc == tc && nodeOrder > order)) {
        tc = nodeTc;
        order = nodeOrder;
      }
    } catch (const std::exception& e) {
      ORVANE_THROW(VQAPIException("Cannot read the filter of demodulator '" + demodulator + "': " + e.what()));
    }
  }
  const double factor = std::max(DemodulatorFilter(order).settlingTimeFactor(s.settlingInaccuracy), s.settlingTc);
  DeviceType deviceType;
  try {
    deviceType = getDeviceType(device);
  } catch (const std::exception& e) {
    // Only the saved files record the type; a sweep does not need it.
    ORVANE_LOG(debug) << "The type of " << device << " could not be read: " << e.what();
  }

  // Everything checked: the new sweep replaces the old one, whose history stays.
  std::lock_guard lock(results_->mutex);
  // A sweep cut short by this one ends its chunks here.
  finishChunks();
  std::vector<std::unique_ptr<NodeState>> nodes;
  for (const std::string& path : paths) {
    auto node = std::make_unique<NodeState>(path, path.find("/imps/") != std::string::npos, s.phaseUnwrap);
    for (const auto& old : nodes_) {
      if (old->path == path) node->result = old->result;
    }
    nodes.push_back(std::move(node));
  }
  nodes_ = std::move(nodes);
  grid_ = std::move(grid);
  gridPath_ = gridPath;
  *deviceType_ = LazyDeviceType(std::move(deviceType));
  timeBase_ = timeBase;
  tc_ = tc;
  order_ = order;
  settleSeconds_ = std::max(s.settlingTime, factor * tc);
  averageSeconds_ = std::max(s.averagingTime, s.averagingTc * tc);
  loops_ = s.endless ? 0 : static_cast<std::uint64_t>(s.loopCount);
  point_ = 0;
  loop_ = 0;
  pointsDone_ = 0;
  phase_ = Phase::setValue;
  sweepStarted_ = std::chrono::steady_clock::now();
  startChunks();
  warnIneffectiveSettings();
}

void Sweeper::warnIneffectiveSettings() const {
  const Settings& s = *settings_;
  const Settings defaults;
  std::string ineffective;
  const auto note = [&](bool differs, const char* name) {
    if (differs) ineffective += (ineffective.empty() ? "" : ", ") + std::string(name);
  };
  note(s.bandwidthControl != defaults.bandwidthControl, "bandwidthcontrol");
  note(s.omegaSuppression != defaults.omegaSuppression, "omegasuppression");
  note(s.scan != defaults.scan, "scan");
  note(s.awgControl != defaults.awgControl, "awgcontrol");
  note(s.sincFilter != defaults.sincFilter, "sincfilter");
  note(s.filterMode != defaults.filterMode, "filtermode");
  if (ineffective.empty()) return;
  ORVANE_LOG(warning) << "The sweeper keeps the device's bandwidth and sweeps in sequence; these settings have no "
                         "effect: "
                      << ineffective << ".";
}

// ---- Results

void Sweeper::startChunks() {
  const std::uint64_t key = ++chunkKey_;
  const std::string name = chunkNameGenerator->nextName(key);
  for (auto& node : nodes_) {
    if (!node->result) node->result = std::make_shared<vqData<CoreSweeperWave>>(true);
    auto chunk = vqData<CoreSweeperWave>::makeChunk();
    chunk->header = std::make_shared<ChunkHeader>(newestTimestamp_, name);
    chunk->data.push_back(makeSweeperWave(node->statistics, grid_.size(), 0, 0, 0, false));
    auto& chunks = node->result->chunks();
    chunks.push_back(std::move(chunk));
    while (chunks.size() > std::max<std::uint64_t>(1, settings_->historyLength)) chunks.pop_front();
  }
}

void Sweeper::finishChunks() {
  for (auto& node : nodes_) {
    if (node->result && !node->result->chunks().empty()) {
      node->result->chunks().back()->header->setFlag(ChunkHeader::kFinished, true);
    }
  }
}

void Sweeper::onClearHistory() {
  if (!settings_->clearHistory) return;
  {
    std::lock_guard lock(results_->mutex);
    for (auto& node : nodes_) {
      if (!node->result) continue;
      auto& chunks = node->result->chunks();
      // The sweep that runs keeps its chunk.
      while (chunks.size() > (phase_ == Phase::idle ? 0u : 1u)) chunks.pop_front();
    }
  }
  clearHistory_->setSilently(0);
}

CoreNodeTree Sweeper::resultTree() const {
  CoreNodeTree tree;
  for (const auto& node : nodes_) {
    if (node->result && !node->result->chunks().empty()) tree[node->path] = node->result;
  }
  return tree;
}

void Sweeper::saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                                 LazyDeviceType& deviceType) {
  saving_.saveChunk(nodes, chunkName, request, deviceType);
}

void Sweeper::readSpecifics(CoreNodeTree& tree) {
  std::lock_guard lock(results_->mutex);
  saving_.saveOnRead(resultTree(), *deviceType_);
  for (const auto& node : nodes_) {
    if (!node->result || node->result->chunks().empty()) continue;
    auto copy = std::make_shared<vqData<CoreSweeperWave>>(true);
    for (const auto& chunk : node->result->chunks()) copy->appendChunkCopy(*chunk);
    copy->lastValue() = node->result->chunks().back()->data.front();
    tree[node->path] = std::move(copy);
  }
}

double Sweeper::doProgress() {
  std::lock_guard lock(results_->mutex);
  if (grid_.empty()) return 0.0;
  const double points = static_cast<double>(grid_.size());
  if (loops_ == 0) return static_cast<double>(point_) / points;
  return std::min(1.0, static_cast<double>(pointsDone_) / (points * static_cast<double>(loops_)));
}

bool Sweeper::doHasNewData(std::uint64_t& timestamp) { return hasNewData(timestamp, lastPointTimestamp_.load()); }

// ---- Subscriptions

std::pair<bool, std::shared_ptr<ModuleSigInfo>> Sweeper::subscribeSpecifics(const PathSignalPair& pair, bool) {
  if (std::regex_match(pair.path, sampleNodeForm())) return {true, nullptr};
  ORVANE_LOG(warning) << "The sweeper measures demodulator and impedance samples only; " << pair.path
                      << " is not subscribed.";
  refusedSeen_ = true;
  return {false, nullptr};
}

void Sweeper::dropRefusedRecords() {
  if (!std::exchange(refusedSeen_, false)) return;
  for (auto it = subscriptions.begin(); it != subscriptions.end();) {
    if (!it->second.signals.empty()) {
      ++it;
      continue;
    }
    try {
      session().unsubscribe(it->first);
    } catch (const std::exception& e) {
      ORVANE_LOG(debug) << "Unsubscribing refused node " << it->first << " failed: " << e.what();
    }
    it = subscriptions.erase(it);
  }
}

void Sweeper::finishSpecifics() {
  std::lock_guard lock(results_->mutex);
  finishChunks();
  phase_ = Phase::idle;
}

}  // namespace orvane
