#include "modules/framework/save_background.hpp"

#include <boost/exception/diagnostic_information.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_node.hpp"

namespace orvane::detail {

namespace {

// The thread needs longer than the drain of a stop to end: a job may still be under way when
// the drain time runs out.
constexpr std::chrono::milliseconds kJoinTimeout{threading::kDefaultJoinTimeout + SaveBackground::kDrainTime};

// Whether `path` lies below a device ("/dev" and digits, in any case), where every result that
// is written lies.
bool isDevicePath(const std::string& path) {
  constexpr std::string_view kPrefix = "/dev";
  if (path.size() <= kPrefix.size() || toLowerAscii(std::string_view(path).substr(0, kPrefix.size())) != kPrefix) {
    return false;
  }
  std::size_t i = kPrefix.size();
  while (i < path.size() && path[i] >= '0' && path[i] <= '9') ++i;
  return i > kPrefix.size() && i < path.size() && path[i] == '/';
}

// The created timestamp of a node's last chunk, 0 for a node without chunks.
std::uint64_t lastCreatedTimestamp(const VqNode& node) {
  if (node.hasNoChunks()) return 0;
  return node.getLastChunkHeader()->createdTimestamp;
}

std::string describeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const VQException& e) {
    return describeException(e);
  } catch (const boost::exception& e) {
    return "Boost exception: " + boost::diagnostic_information(e);
  } catch (const std::exception& e) {
    return "std::exception: " + std::string(e.what());
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace

SaveBackground::SaveBackground(std::string name, threading::ExceptionHandler& handler, std::string extraPath)
    : Runnable(std::move(name), handler, kJoinTimeout), dispatcher_(std::move(extraPath)) {}

SaveBackground::~SaveBackground() = default;

std::uint64_t SaveBackground::queueWholeSave(CoreNodeTree& resultCopy, const std::string& fileName,
                                             const SaveRequest& request, const std::string& moduleLabel,
                                             const DeviceType& deviceType) {
  SaveJob job{fileName, request, {}, moduleLabel, deviceType, true};
  job.tree.swap(resultCopy);
  std::uint64_t pending = 0;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    pending = ++pending_;
  }
  condition_.notify_one();
  return pending;
}

std::uint64_t SaveBackground::queueChunkSave(const CoreNodeTree& tree, const std::string& chunkName,
                                             const SaveRequest& request, const std::string& moduleLabel,
                                             const DeviceType& deviceType) {
  SaveJob job{chunkName, request, {}, moduleLabel, deviceType};
  std::uint64_t pending = 0;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() > kQueueLimit && request.mode == SAVE_MODE_CONTINUOUS_AUTOSAVE) {
      queue_.pop_front();
      --pending_;
      ORVANE_LOG(warning) << "Saving cannot keep up with the volume of data. Dropping oldest save request";
    }
    for (const auto& [path, node] : tree) {
      if (request.mode == SAVE_MODE_CONTINUOUS_AUTOSAVE) {
        std::uint64_t& position = autosavePositions_[path];
        std::shared_ptr<VqNode> newer = node->cloneChunksNewerThan(position);
        if (newer->hasNoChunks()) continue;
        position = lastCreatedTimestamp(*newer);
        job.tree[path] = std::move(newer);
        continue;
      }
      std::shared_ptr<VqNode> copy = node->cloneEmpty();
      if (request.mode == SAVE_MODE_PLAIN_SELECTED) {
        node->copySelectedTo(copy, node->chunkCount());
      } else {
        node->copyTo(copy, node->chunkCount());
      }
      autosavePositions_[path] = lastCreatedTimestamp(*node);
      job.tree[path] = std::move(copy);
    }
    queue_.push_back(std::move(job));
    pending = ++pending_;
  }
  condition_.notify_one();
  return pending;
}

CoreNodeTree SaveBackground::takeSpareTree() {
  std::lock_guard lock(mutex_);
  return std::exchange(spare_, {});
}

std::exception_ptr SaveBackground::takeFailure() {
  std::lock_guard lock(failureMutex_);
  return std::exchange(failure_, nullptr);
}

void SaveBackground::setJobFinishedHandler(std::function<void()> handler) {
  std::lock_guard lock(handlerMutex_);
  jobFinishedHandler_ = std::move(handler);
}

void SaveBackground::requestStop() {
  // The drain deadline is in place before the loop can see the stop: a loop that saw it first
  // would drain against a deadline long past and discard every queued job.
  {
    std::lock_guard lock(mutex_);
    if (!stopFlag_) drainDeadline_ = std::chrono::steady_clock::now() + kDrainTime;
    stopFlag_ = true;
  }
  condition_.notify_all();
  Runnable::requestStop();
}

void SaveBackground::stop() {
  requestStop();
  Runnable::stop();
  // Startable again, also when the thread never ran (and so never cleared the flag itself).
  std::lock_guard lock(mutex_);
  stopFlag_ = false;
}

void SaveBackground::run() { tryRun(); }

void SaveBackground::tryRun() {
  SaveJob job;
  CoreNodeTree released;
  {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !queue_.empty() || stopFlag_; };
    if (!condition_.wait_for(lock, kSpareKeepTime, ready)) {
      // Idle: the memory of the last whole save goes back, freed outside the lock.
      released.swap(spare_);
      return;
    }
    if (stopFlag_) return;
    job = std::move(queue_.front());
    queue_.pop_front();
  }
  process(job);
}

void SaveBackground::process(SaveJob& job) {
  try {
    // Results outside the device paths are not written.
    std::erase_if(job.tree, [](const auto& entry) { return !isDevicePath(entry.first); });
    dispatcher_.save(job.tree, job.request.directory, job.name, job.request, job.moduleLabel, job.deviceType);
    if (job.wholeSave) {
      std::lock_guard lock(mutex_);
      spare_.swap(job.tree);
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    ORVANE_LOG(error) << "Error: saving '" << job.name << "' into '" << job.request.directory
                      << "' failed: " << describeFailure(failure);
    std::lock_guard lock(failureMutex_);
    if (!failure_) failure_ = failure;
  }
  jobFinished();
}

void SaveBackground::jobFinished() {
  --pending_;
  std::lock_guard lock(handlerMutex_);
  if (jobFinishedHandler_) jobFinishedHandler_();
}

void SaveBackground::onStop() {
  // What was asked to be saved before the stop is written while the drain time lasts.
  std::chrono::steady_clock::time_point deadline;
  {
    std::lock_guard lock(mutex_);
    // A loop stopped other than through `requestStop` has no deadline yet: it starts now.
    deadline = stopFlag_ ? drainDeadline_ : std::chrono::steady_clock::now() + kDrainTime;
  }
  writeQueued(deadline);
  std::lock_guard lock(mutex_);
  stopFlag_ = false;
}

void SaveBackground::writeQueuedAfterStop() {
  writeQueued(std::chrono::steady_clock::now() + kDrainTime);
}

void SaveBackground::writeQueued(std::chrono::steady_clock::time_point deadline) {
  std::size_t discarded = 0;
  for (;;) {
    SaveJob job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        discarded = queue_.size();
        queue_.clear();
        pending_ -= discarded;
        break;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    process(job);
  }
  if (discarded > 0) {
    ORVANE_LOG(warning) << "Stopping " << displayName() << " discarded " << discarded
                        << " queued save request" << (discarded == 1 ? "" : "s") << ".";
  }
}

}  // namespace orvane::detail
