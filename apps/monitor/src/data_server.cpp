#include "data_server.hpp"

#include <algorithm>
#include <iterator>
#include <locale>

#include "device_paths.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/result_codes.hpp"
#include "nodes/vq_node.hpp"

namespace orvane::brevixmon {

namespace {

// The listing that tells which devices a data server serves: absolute paths below every device.
constexpr const char* kDevicePattern = "/dev*";
constexpr uint32_t kListAbsolute = 2;
// One poll per cycle: values arriving within a second, waiting at most 500 ms for each.
constexpr double kPollRecordingTime = 1.0;
constexpr int64_t kPollTimeoutMs = 500;
// While a pass requests values, the ones that arrived are read after every few paths: left
// unread, they hold the connection's receive buffers (it stops reading, and every request
// crawls) and are dropped when no poll came for ten seconds, so a long first pass would lose
// the very values it asked for.
constexpr size_t kPathsPerCollection = 16;
constexpr double kCollectionTime = 0.05;

// Runs `step`, absorbing every failure: the kinds that mean a broken or refused connection
// silently, anything else with a warning, so that no failure ends the worker.
template <class Step>
void containFailures(const Endpoint& endpoint, Step&& step) {
  try {
    step();
  } catch (const VQIOConnectionResetException&) {
  } catch (const VQIOInternalException&) {
  } catch (const VQAPIException&) {
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Unexpected failure with data server " << endpoint << ": " << e.what();
  } catch (...) {
    ORVANE_LOG(warning) << "Unexpected failure with data server " << endpoint << ".";
  }
}

// Names the calling worker for the log, one worker at a time: the logging library builds shared
// state lazily on a thread's first naming and hands it to the next thread in code that the
// thread checker cannot follow.
void nameWorkerThread() {
  static std::mutex naming;
  std::lock_guard lock(naming);
  setThreadName("client_session");
}

// Fills the character-narrowing cache of the global locale's ctype facet. The standard library
// fills it lazily, from whichever thread narrows a character first, and workers compile regular
// expressions (a connection checks the server's hello with one) side by side with the main
// thread: filled before the first worker starts, the cache is only read from then on.
void fillNarrowingCache() {
  static const bool filled = [] {
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (int c = 0; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
    return true;
  }();
  (void)filled;
}

std::vector<std::string> sortedDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> result;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(result));
  return result;
}

std::string joined(const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) {
    if (!text.empty()) text += ", ";
    text += id;
  }
  return text;
}

}  // namespace

DataServer::DataServer(Endpoint endpoint, DeviceListCallback deviceListCallback, DataCallback dataCallback)
    : endpoint_(std::move(endpoint)),
      deviceListCallback_(std::move(deviceListCallback)),
      dataCallback_(std::move(dataCallback)) {}

DataServer::~DataServer() {
  stop();
  if (worker_.joinable()) worker_.join();
}

void DataServer::start(DataServerSettings settings) {
  if (worker_.joinable()) return;
  settings_ = std::move(settings);
  fillNarrowingCache();
  worker_ = std::thread([this] {
    nameWorkerThread();
    run();
  });
}

void DataServer::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wakeUp_.notify_all();
}

void DataServer::run() {
  while (running_) {
    bool connected = false;
    containFailures(endpoint_, [this, &connected] {
      // The session lives for this attempt only: a failure destroys it before the retry wait.
      const std::unique_ptr<DataServerSession> session = settings_.connect(endpoint_);
      connected = true;
      ORVANE_LOG(status) << "Connection to data server " << endpoint_ << " established.";
      while (running_) {
        cycle(*session);
        wait(settings_.cycleWait);
      }
    });
    if (connected) {
      ORVANE_LOG(status) << "Connection to data server " << endpoint_ << " lost.";
      // The next session starts without subscriptions: its devices must be found anew.
      if (running_) containFailures(endpoint_, [this] { connectionLost(); });
    }
    wait(settings_.retryWait);
  }
}

void DataServer::cycle(DataServerSession& session) {
  updateDeviceList(session.listNodes(kDevicePattern, kListAbsolute));
  if (!running_) return;
  NodeTree tree;
  size_t requested = 0;
  applyPendingSubscriptions([&session, &tree, &requested](const std::string& path) {
    session.getAsEvent(path);
    session.subscribe(path);
    if (++requested % kPathsPerCollection == 0) session.pollAndAppend(kCollectionTime, 0, tree, 0);
  });
  if (!running_) return;
  session.pollAndAppend(kPollRecordingTime, kPollTimeoutMs, tree, 0);
  std::erase_if(tree, [](const auto& entry) { return entry.second->hasNoSamples(); });
  deliver(tree);
}

void DataServer::wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  wakeUp_.wait_for(lock, duration, [this] { return !running_; });
}

void DataServer::subscribe(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  for (const auto& path : paths) pending_.push_back({PendingSubscription::kNew, path});
  std::vector<std::string> ids = deviceIdsOfPaths(paths);
  wanted_.insert(wanted_.end(), ids.begin(), ids.end());
  std::sort(wanted_.begin(), wanted_.end());
  wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
}

void DataServer::updateDeviceList(const std::vector<std::string>& listedPaths) {
  const std::vector<std::string> listed = deviceIdsOfPaths(listedPaths);
  std::lock_guard lock(mutex_);
  std::vector<std::string> current;
  std::set_intersection(listed.begin(), listed.end(), wanted_.begin(), wanted_.end(), std::back_inserter(current));
  applyConnected(std::move(current));
}

void DataServer::connectionLost() {
  std::lock_guard lock(mutex_);
  applyConnected({});
}

void DataServer::applyConnected(std::vector<std::string> current) {
  const std::vector<std::string> added = sortedDifference(current, connected_);
  const std::vector<std::string> removed = sortedDifference(connected_, current);
  connected_ = std::move(current);
  if (!added.empty()) {
    ORVANE_LOG(status) << "Newly connected to data server " << endpoint_ << ": " << joined(added);
    setStateOfDevices(added, PendingSubscription::kNew);
  }
  if (!removed.empty()) {
    ORVANE_LOG(status) << "Newly disconnected from data server " << endpoint_ << ": " << joined(removed);
    setStateOfDevices(removed, PendingSubscription::kInactive);
  }
  if ((!added.empty() || !removed.empty()) && deviceListCallback_) deviceListCallback_(added, removed);
}

void DataServer::setStateOfDevices(const std::vector<std::string>& devids, int32_t state) {
  for (auto& record : pending_) {
    if (record.state != state && pathBelongsToAnyDevice(record.path, devids)) record.state = state;
  }
}

void DataServer::applyPendingSubscriptions(const RequestAndSubscribe& requestAndSubscribe) {
  // The list only grows, so an index stays valid while the lock is released for a request.
  size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = pending_.size();
  }
  for (size_t index = 0; index < count && running_; ++index) {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      if (pending_[index].state != PendingSubscription::kNew) continue;
      path = pending_[index].path;
    }
    int32_t outcome = PendingSubscription::kDone;
    try {
      requestAndSubscribe(path);
    } catch (const ApiNotFoundException&) {
      ORVANE_LOG(debug) << "Path " << path << " not found.";
      outcome = PendingSubscription::kInactive;
    } catch (const ApiServerException& e) {
      if (e.code() != VQ_ERROR_DEVICE_NOT_FOUND) continue;
      if (const auto devid = deviceIdOfPath(path)) {
        std::lock_guard lock(mutex_);
        setStateOfDevices({*devid}, PendingSubscription::kInactive);
      }
      continue;
    }
    std::lock_guard lock(mutex_);
    pending_[index].state = outcome;
  }
}

void DataServer::deliver(const NodeTree& tree) const {
  if (!tree.empty() && dataCallback_) dataCallback_(tree);
}

std::vector<PendingSubscription> DataServer::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::vector<std::string> DataServer::wantedIds() const {
  std::lock_guard lock(mutex_);
  return wanted_;
}

}  // namespace orvane::brevixmon
