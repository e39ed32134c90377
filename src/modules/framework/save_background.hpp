#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/device_type.hpp"
#include "foundation/shared_maker.hpp"
#include "foundation/threading/runnable.hpp"
#include "modules/framework/save_interface.hpp"
#include "modules/framework/save_request.hpp"
#include "nodes/core_node_tree.hpp"

namespace orvane {

// One queued save: what to write and how.
struct SaveJob {
  std::string name;          // the save's file name, or the chunk name of a chunk save
  SaveRequest request;
  CoreNodeTree tree;         // the job's own nodes
  std::string moduleLabel;   // recorded by the HDF5 writer
  DeviceType deviceType;     // recorded by the HDF5 writer
};

namespace detail {

// The save thread of one module: a queue of save jobs, written one at a time through the
// module's `SaveInterface`, so that files are never written on the module's worker thread and
// queueing never waits for a write.
//
// A caller must know:
// - `pendingCount` counts jobs queued and not yet finished (written, failed or dropped); it
//   reaches 0 only once every job has ended, and a failure is available from `takeFailure`
//   before the count falls.
// - While continuous-autosave chunks arrive faster than they are written, the queue keeps at
//   most 201 jobs, dropping the oldest with a warning; other jobs are never dropped.
// - A failed job is logged at error severity with its folder and reason; the first failure not
//   yet taken is kept for `takeFailure`. The thread goes on with the next job.
// - A stop writes the jobs still queued for up to 10 s, then discards the rest with a warning
//   that counts them.
class SaveBackground final : public threading::Runnable, public SharedMaker<SaveBackground> {
 public:
  // How long a stop keeps writing queued jobs.
  static constexpr std::chrono::seconds kDrainTime{10};
  // More queued jobs than this make a continuous-autosave chunk drop the oldest.
  static constexpr std::size_t kQueueLimit = 200;

  ~SaveBackground() override;

  // Queues a save of every chunk of `resultCopy`, which the job takes over (it is left empty),
  // under `fileName`. Returns the pending count.
  std::uint64_t queueWholeSave(CoreNodeTree& resultCopy, const std::string& fileName, const SaveRequest& request,
                               const std::string& moduleLabel, const DeviceType& deviceType);

  // Queues a save of copies of `tree`'s chunks under `chunkName`: in continuous autosave only
  // the chunks newer than those already taken of each path, in mode 1 only the chunks selected
  // for copying, else all. Returns the pending count.
  std::uint64_t queueChunkSave(const CoreNodeTree& tree, const std::string& chunkName, const SaveRequest& request,
                               const std::string& moduleLabel, const DeviceType& deviceType);

  std::uint64_t pendingCount() const { return pending_.load(); }

  // The first failure since the last call, or null.
  std::exception_ptr takeFailure();

  // `handler` runs on the save thread after every finished job (written, failed or dropped by
  // a stop); an empty one removes it. Once this returns, the former handler no longer runs.
  void setJobFinishedHandler(std::function<void()> handler);

  // The base request, then the stop flag set and the thread woken.
  void requestStop() override;
  // As requestStop, then the base stop (which joins the thread).
  void stop() override;

 private:
  friend class SharedMaker<SaveBackground>;

  // A Runnable named `name` reporting to `handler`; `extraPath` goes to the dispatcher.
  SaveBackground(std::string name, threading::ExceptionHandler& handler, std::string extraPath);

  void run() override;
  void onStop() override;

  // Waits for a job and writes it; returns without one once a stop is requested.
  void tryRun();
  // Writes one job, logging and keeping its failure; counts it finished in every case.
  void process(SaveJob& job);
  void jobFinished();

  std::deque<SaveJob> queue_;
  std::atomic<std::uint64_t> pending_{0};
  bool stopFlag_ = false;
  std::chrono::steady_clock::time_point drainDeadline_{};
  std::mutex mutex_;
  std::condition_variable condition_;
  std::map<std::string, std::uint64_t> autosavePositions_;
  SaveInterface dispatcher_;  // the save thread's own

  std::mutex failureMutex_;
  std::exception_ptr failure_;
  std::mutex handlerMutex_;
  std::function<void()> jobFinishedHandler_;
};

}  // namespace detail
}  // namespace orvane
