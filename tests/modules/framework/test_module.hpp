#pragma once

// A module for the framework's tests: one parameter of every class and binding, hooks that
// count what they were asked, and a worker that can be held on demand.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/framework/basic_core_module.hpp"

namespace orvane::test {

class TestModule final : public BasicCoreModule {
 public:
  static constexpr const char* kName = "testModule";

  TestModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory)
      : BasicCoreModule(kName, carrier, session, baseDirectory, "") {
    ModuleParamFactory f = paramFactory();
    level = declare<double>(f, "level", byDefault(1.0), range(0.0, 10.0));
    gain = declare<double>(f, "gain", bindTo(gainMember), onChange(&TestModule::restartIfRunning));
    offset = declare<double>(f, "offset", acceptNaN);
    count = declare<std::int64_t>(f, "count");
    order = declare<std::int64_t>(f, "order", byDefault(1), range(1, 8));
    enable = declare<std::int64_t>(f, "enable", bindTo(enableMember), onChange(&TestModule::onEnable));
    samples = declare<std::int64_t>(f, "samples", bindTo(samplesMember));
    total = declare<std::int64_t>(f, "total", bindTo(totalMember));
    narrow = declare<std::int64_t>(f, "narrow", bindTo(narrowMember));
    label = declare<std::string>(f, "label", bindTo(labelMember), onChange(&TestModule::onLabel));
    fileName = declare<std::string>(f, "save/filename", byDefault("data"));
    status = declare<std::int64_t>(f, "status", readOnly);
    old = declare<double>(f, "old", deprecated);
    wave = declare<CoreAdvisorWave>(f, "wave");
    coefficients = declare<std::vector<double>>(f, "coefficients", byDefault(std::vector<double>{1.0, 2.0}),
                                                onChange(&TestModule::onCoefficients));
  }

  ~TestModule() override {
    releaseWorker();
    stopOfFailedWorkerHeld = false;
    if (whenDestroyed) whenDestroyed();
  }

  // As the module base; on the worker stopping after a failure, see `stopOfFailedWorkerHeld`.
  void requestStop() override {
    ++stopRequests;
    BasicCoreModule::requestStop();
    if (!hasThrown() || workerId_ != std::this_thread::get_id()) return;
    stopOfFailedWorkerWaiting = true;
    while (stopOfFailedWorkerHeld) std::this_thread::yield();
  }

  // Holds the worker inside its next step until `releaseWorker`, and returns once it is held;
  // with `holdUnderModuleMutex`, the held step holds `moduleMutex`.
  void holdWorker() {
    {
      std::lock_guard lock(holdMutex_);
      held_ = true;
    }
    wakeWorker();
    std::unique_lock lock(holdMutex_);
    holdCondition_.wait(lock, [this] { return holding_; });
  }
  void releaseWorker() {
    {
      std::lock_guard lock(holdMutex_);
      held_ = false;
    }
    holdCondition_.notify_all();
  }
  bool isHolding() {
    std::lock_guard lock(holdMutex_);
    return holding_;
  }

  // Runs `action` in the worker's next step, where the action is also destroyed (with whatever
  // it holds), and wakes the worker.
  void runOnWorker(std::function<void()> action) {
    {
      std::lock_guard lock(holdMutex_);
      workerAction_ = std::move(action);
    }
    wakeWorker();
  }

  // Subscriptions of the module's own use, handed to the worker as the module's own requests.
  void subscribeOwn(const std::string& path) { execLocked(*this, ownSubscribe_, path); }
  void unsubscribeOwn(const std::string& path) { execLocked(*this, ownUnsubscribe_, path); }

  bool newData(std::uint64_t& lastSeen, std::uint64_t current) { return hasNewData(lastSeen, current); }
  // A caller's execute waits for the worker to serve it.
  bool executeWaiting() const { return executeOperation.isPending(); }
  using BasicCoreModule::baseDirectory;
  using BasicCoreModule::wakeWorker;
  using BasicCoreModule::subscriptions;

  // Put straight into results read by `read`.
  CoreNodeTree results;
  // Called by the destructor, on the thread that destroys the module.
  std::function<void()> whenDestroyed;

  std::shared_ptr<ModuleParamDouble> level, gain, offset, old;
  std::shared_ptr<ModuleParamInt> count, order, enable, samples, total, narrow, status;
  std::shared_ptr<ModuleParamString> label, fileName;
  std::shared_ptr<ModuleParamCoreAdvisorWave> wave;
  std::shared_ptr<ModuleParamVector<double>> coefficients;

  double gainMember = 0.5;
  bool enableMember = false;
  std::uint32_t samplesMember = 10;
  std::uint64_t totalMember = 0;
  int narrowMember = 0;
  std::string labelMember = "first";

  // Stops requested so far, counted as each request begins.
  std::atomic<int> stopRequests{0};
  std::atomic<int> resetCount{0};
  std::atomic<int> finishCount{0};
  std::atomic<int> enableCallbacks{0};
  std::atomic<int> labelCallbacks{0};
  std::atomic<int> coefficientCallbacks{0};
  std::atomic<bool> resetOnWorker{true};
  // "enable" is refused and kept in force, as a module keeps a value it calls wrong.
  std::atomic<bool> keepRefusedEnable{false};
  std::atomic<bool> rejectSubscriptions{false};
  std::atomic<bool> failNextStep{false};
  // A served finish waits in `finishSpecifics` until the module is stopped.
  std::atomic<bool> finishWaitsForStop{false};
  std::atomic<bool> holdUnderModuleMutex{false};
  std::atomic<bool> finishWaiting{false};
  // The worker, stopping after a failure, waits inside its stop request while this is true: the
  // module reads as stopped, its exception handlers have not yet heard of the failure.
  std::atomic<bool> stopOfFailedWorkerHeld{false};
  std::atomic<bool> stopOfFailedWorkerWaiting{false};
  // A held worker stays held when the module stops, as a step waiting on a slow server does.
  std::atomic<bool> holdThroughStop{false};
  // Whether a long action begun after the requests of a step served once the module was stopped
  // would see a request pending: -1 until such a step ran, else 0 or 1.
  std::atomic<int> pendingSeenAfterStop{-1};

 private:
  void run() override {
    handleRequests();
    if (isStopped()) pendingSeenAfterStop = requestPending ? 1 : 0;
    ownSubscribe_.serve([this] { performSubscribe(ownSubscribe_.argument(), true); });
    ownUnsubscribe_.serve([this] { performUnsubscribe(ownUnsubscribe_.argument(), true); });
    if (failNextStep) throw VQAPIException("worker failed");
    if (std::function<void()> action = takeWorkerAction()) action();
    // As a module holds `moduleMutex` for a step of its measurement.
    std::unique_lock measuring(moduleMutex, std::defer_lock);
    if (holdUnderModuleMutex) measuring.lock();
    std::unique_lock lock(holdMutex_);
    if (held_) {
      holding_ = true;
      holdCondition_.notify_all();
      // Held until released, or until the module stops.
      while (held_ && (holdThroughStop || !isStopped())) holdCondition_.wait_for(lock, std::chrono::milliseconds(10));
      holding_ = false;
      return;
    }
    lock.unlock();
    if (measuring.owns_lock()) measuring.unlock();
    waitForRequests(std::chrono::milliseconds(50));
  }

  double doProgress() override { return finishedFlag ? 1.0 : 0.0; }

  void resetState() override {
    ++resetCount;
    if (!onWorker()) resetOnWorker = false;
  }
  void finishSpecifics() override {
    ++finishCount;
    if (!finishWaitsForStop) return;
    finishWaiting = true;
    while (!isStopped()) std::this_thread::yield();
  }
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> subscribeSpecifics(const PathSignalPair&, bool) override {
    return {!rejectSubscriptions, nullptr};
  }
  void readSpecifics(CoreNodeTree& tree) override {
    for (const auto& [path, node] : results) tree[path] = node;
  }

  void onEnable() {
    ++enableCallbacks;
    if (keepRefusedEnable) {
      throw KeptValueRefusal(std::make_exception_ptr(VQAPIException("The enable is wrong, but kept.")));
    }
  }
  // The label "refused" is refused, as a module refuses a value it cannot use.
  void onLabel() {
    ++labelCallbacks;
    if (labelMember == "refused") throw VQAPIException("The label 'refused' cannot be used.");
  }
  void onCoefficients() { ++coefficientCallbacks; }
  std::function<void()> takeWorkerAction() {
    std::lock_guard lock(holdMutex_);
    return std::exchange(workerAction_, nullptr);
  }
  bool onWorker() const { return workerId_ == std::thread::id{} || workerId_ == std::this_thread::get_id(); }
  void onStart() override { workerId_ = std::this_thread::get_id(); }

  LockedOperation<std::string> ownSubscribe_{"own subscribe"};
  LockedOperation<std::string> ownUnsubscribe_{"own unsubscribe"};
  std::thread::id workerId_;
  std::mutex holdMutex_;
  std::condition_variable holdCondition_;
  bool held_ = false;
  bool holding_ = false;
  std::function<void()> workerAction_;  // under holdMutex_
};

}  // namespace orvane::test
