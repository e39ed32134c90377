#include "modules/sweeper/sweeper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  // Parameters that change the sweep restart a running one.
  const auto restart = onChange(&Sweeper::restartIfRunning);

  declare<std::string>(f, "device", bindTo(s.device), restart);
  declare<std::string>(f, "gridnode", bindTo(s.gridNode), restart);
  declare<std::int64_t>(f, "awgcontrol", bindTo(s.awgControl), range(0, 1));
  declare<double>(f, "start", bindTo(s.start), restart);
  declare<double>(f, "stop", bindTo(s.stop), restart);
  declare<std::int64_t>(f, "samplecount", bindTo(s.sampleCount), restart);
  declare<std::int64_t>(f, "endless", bindTo(s.endless), restart, range(0, 1));
  remainingTime_ = declare<double>(f, "remainingtime", byDefault(std::nan("")), readOnly);
  declare<std::int64_t>(f, "averaging/sample", bindTo(s.averagingSamples), restart, range(1, most));
  declare<double>(f, "averaging/tc", bindTo(s.averagingTc), restart, range(0.0, 1e9));
  declare<double>(f, "averaging/time", bindTo(s.averagingTime), restart, range(0.0, 1e9));
  declare<double>(f, "settling/time", bindTo(s.settlingTime), restart, range(0.0, 1e9));
  declare<double>(f, "settling/inaccuracy", bindTo(s.settlingInaccuracy), restart, range(1e-15, 1.0));
  declare<double>(f, "settling/tc", bindTo(s.settlingTc), restart, range(0.0, 1e9));
  declare<std::int64_t>(f, "bandwidthcontrol", bindTo(s.bandwidthControl), range(0, 2));
  declare<std::int64_t>(f, "bandwidthoverlap", bindTo(s.bandwidthOverlap), range(0, 1));
  declare<double>(f, "bandwidth", bindTo(s.bandwidth));
  declare<std::int64_t>(f, "order", bindTo(s.order), range(1, 8));
  declare<double>(f, "maxbandwidth", bindTo(s.maxBandwidth));
  declare<double>(f, "omegasuppression", bindTo(s.omegaSuppression));
  declare<std::int64_t>(f, "loopcount", bindTo(s.loopCount), restart, range(0, most));
  declare<std::int64_t>(f, "phaseunwrap", bindTo(s.phaseUnwrap), range(0, 1));
  declare<std::int64_t>(f, "sincfilter", bindTo(s.sincFilter), range(0, 1));
  declare<std::int64_t>(f, "filtermode", bindTo(s.filterMode), range(0, 1));
  declare<std::int64_t>(f, "scan", bindTo(s.scan), range(0, 3));
  declare<std::int64_t>(f, "xmapping", bindTo(s.xMapping), restart, range(0, 1));
  declare<std::int64_t>(f, "historylength", bindTo(s.historyLength), range(1, most));
  clearHistory_ = declare<std::int64_t>(f, "clearhistory", bindTo(s.clearHistory), onChange(&Sweeper::onClearHistory),
                                        range(0, 1));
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
