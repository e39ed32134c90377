#pragma once

// The common implementation of the module interface on which every ordinary measurement
// module stands.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "device/device_type.hpp"
#include "device/node_path_utils.hpp"
#include "foundation/threading/cache_line.hpp"
#include "foundation/threading/task_queue.hpp"
#include "modules/framework/chunk_name_generator.hpp"
#include "modules/framework/core_module.hpp"
#include "modules/framework/locked_operation.hpp"
#include "modules/framework/module_param_factory.hpp"
#include "modules/framework/module_param_vocabulary_source.hpp"
#include "modules/framework/module_subscriptions.hpp"
#include "modules/framework/pointer_repository.hpp"

namespace orvane {

class BasicCoreModule;
class ClientSession;
class ModuleSave;

namespace detail {
template <class Arg, class Store>
void execLockedWith(BasicCoreModule& module, LockedOperation<Arg>& operation, Store&& store);
}  // namespace detail

// The module base: state flags, parameters, subscriptions, the result tree with its cursor,
// the locked operations through which callers hand work to the worker thread, and the queue
// of parameter sets.
//
// How a module uses it: its constructor declares its parameters (`declare` into
// `paramFactory()`); it overrides `Runnable::run`, which calls `handleRequests` first
// and then does one step of work, measuring only while `finishedFlag` is clear and returning
// early when `requestPending` is set; and it overrides the hooks it needs. An idle step waits in
// `waitForRequests`, so a finished module costs no CPU.
//
// Threads and locks, which every module must keep to:
// - Callers hold the module's recursive mutex. They take `moduleMutex` only briefly (to collect
//   finished sets, except in a set, which must not wait for a worker that holds it) and never
//   while they wait for the worker; then the set queue's locks, then a locked operation's mutex
//   while waiting.
// - The worker takes a locked operation's mutex, then `moduleMutex` (serving execute).
// - Parameter values are validated on the caller's thread and applied, with their change
//   callbacks, on the worker thread at the top of its next step. A change callback must set
//   parameters through `ModuleParam` itself, never through the public `set` of its own module:
//   that set would block on the very queue the worker is running.
// - Gets, reads, requests and stops first wait up to 5000 ms for the queued sets to apply;
//   execute, finish and node subscriptions wait up to 5 s for the worker to serve them.
// - Once the worker thread has stopped, execute, finish, subscribe, unsubscribe and reads of
//   results throw the exception that ended the loop, or VQAPIException "The <name> module
//   thread has stopped."; gets still answer with the values applied before the stop.
class BasicCoreModule : public CoreModule {
 public:
  using CoreModule::hasNewData;

  ~BasicCoreModule() override;

  // Applies the queued sets first (best effort: a time-out is logged at warning severity),
  // requests the stop and marks a request pending, which stays raised for the worker's long
  // actions until the worker ends. Never throws.
  void requestStop() override;

  // `requestStop` (so queued sets are applied first), then the stop and join of `Runnable`.
  // Returns only once the worker has ended, however long its current step takes (a join that
  // times out is logged at warning severity and waited for again): the worker works through the
  // session, which its owner may release as soon as this returns.
  void stop() override;

  // The session the module works through.
  ClientSession& session() const { return session_; }

  // The type and options of the device that owns `devicePath`, read through the session.
  DeviceType getDeviceType(const std::string& devicePath);

  // The module's change action of most parameters: resetState when measuring, else nothing.
  // Runs on the worker thread, where parameter values are applied.
  void restartIfRunning();

 protected:
  // `baseDirectory` empty selects the user data folder's "Orvane/Arvenic/WebServer"
  // directory (it is not created); construction fails with the folder's error when the user
  // data folder cannot be found or created. `session` must outlive the module.
  BasicCoreModule(std::string name, threading::ExceptionCarrier& carrier, ClientSession& session,
                  const std::string& baseDirectory, std::string extraPath);

  // Worker thread, the first call of every `run`: serves a pending finish, applies the queued
  // sets, then serves pending subscribe, unsubscribe and execute requests.
  void handleRequests();

  // Worker thread: waits until a request arrives (a queued set, a locked operation, a stop or
  // a `wakeWorker` call) or `timeout` passes; true when one did. For the idle step of a module.
  bool waitForRequests(std::chrono::milliseconds timeout);

  // Wakes a worker waiting in `waitForRequests` (`execLocked` calls it for every request).
  void wakeWorker();

  // Caller thread: waits until the worker has applied every queued set (at most 5000 ms).
  // Returns at once when nothing is queued, when the module has stopped or on the worker
  // thread itself. A stop during the wait is logged at warning severity ("Thread exited
  // during locked set of <name> module."); a time-out throws VQAPIException "Timeout during set
  // in <name> module.".
  void flushSetQueue();

  // Caller thread: rethrows the failure of an earlier queued set, once.
  void collectFinishedSets();

  // Reports `failure` (of work the module does in the background, such as a save) to its
  // callers as a failed queued set: the next public operation that collects finished sets
  // rethrows it, once. Any thread.
  void deferFailure(std::exception_ptr failure);

  // Throws when the worker thread has stopped: the exception that ended its loop, else
  // VQAPIException "The <name> module thread has stopped.".
  void throwIfStopped() const;

  // Subscriptions, on the worker thread; `internal` marks the module's own use.
  void performSubscribe(const std::string& path, bool internal);
  void performUnsubscribe(const std::string& path, bool internal);

  // The new-data test modules answer `hasNewData` with: true when `current` is newer than
  // `lastSeen` (which takes it), else whether a subscribed parameter changed since it was read.
  bool hasNewData(std::uint64_t& lastSeen, std::uint64_t current);

  // The parameter of `key`, or null.
  std::shared_ptr<ModuleParam> findParam(const std::string& key) const;

  // A factory declaring parameters into this module (see `declare`).
  ModuleParamFactory paramFactory() { return ModuleParamFactory(params, paramMutex, this); }

  // ---- Hooks

  // Adds the module's results to `tree` (caller thread, `read`).
  virtual void readSpecifics(CoreNodeTree& tree);
  // After `finishedFlag` was set by a served finish (worker thread).
  virtual void finishSpecifics();
  // Before a subscription is performed (worker thread).
  virtual void prepareSubscribe(const std::string& path, bool internal);
  // Whether the module accepts the node and signal of `pair`, with its handler for it.
  virtual std::pair<bool, std::shared_ptr<ModuleSigInfo>> subscribeSpecifics(const PathSignalPair& pair,
                                                                             bool internal);
  // A signal or node was unsubscribed; `handler` is its entry's handler (may be empty).
  virtual void unsubscribeSpecifics(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>& handler,
                                    bool internal);
  // Restarts the measurement state: served execute (under `moduleMutex`), `restartIfRunning`,
  // and a subscription change while measuring (worker thread).
  virtual void resetState();
  // `save` and `saveNodes` forward here. `saveSpecifics` sets "<name>/save/filename" to
  // `fileName` and then "<name>/save/save" to 1 through the public sets (caller thread), so a
  // module that saves through `ModuleSave` needs nothing more.
  virtual void saveSpecifics(const std::string& fileName);
  virtual void saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName,
                                  const SaveRequest& request, LazyDeviceType& deviceType);

  // ---- Members, which modules read and write directly

  std::atomic<bool> finishedFlag{true};  // not measuring; cleared by a served execute, set by finish
  bool transferRequested = false;    // read hand-over: a reader waits for results
  bool transferDone = false;         // read hand-over: handed over, or the worker stopped
  std::string baseDirectory;         // where the module keeps its files
  std::string extraPath;             // between a save directory and its numbered folders
  std::atomic<bool> requestPending{false};  // a set is queued or a stop requested
  bool clearHistory = false;                 // for modules with a result history
  std::uint64_t historyLength = 100000;      // for modules with a result history
  std::mutex moduleMutex;                    // the measurement state
  std::mutex transferMutex;                  // read hand-over
  std::condition_variable transferCondition;
  std::shared_ptr<ChunkNameGenerator> chunkNameGenerator = std::make_shared<ChunkNameGenerator>();
  std::unordered_map<std::string, SubscriptionRecord> subscriptions;  // worker thread only
  // The parameter lock all parameters of the module share. The worker takes it for every value
  // it applies, and a caller's set looks its parameter up in the map: the two are kept on lines
  // of their own.
  alignas(threading::kCacheLineBytes) std::mutex paramMutex;
  alignas(threading::kCacheLineBytes) ModuleParamMap params;
  ClientSession& session_;
  PointerRepository pointerRepository_;
  std::unique_ptr<ModuleParamVocabularyView> vocabulary;  // built on first use
  CoreNodeTree resultTree;
  std::int32_t cursorState = 0;  // 0 nothing read, 1 read, 2 iterating
  CoreNodeTree::iterator cursor;
  LockedOperation<void> finishOperation{"finish"};
  LockedOperation<std::string> subscribeOperation{"subscribe", [this] { collectFinishedSetsUnlocked(); }};
  LockedOperation<std::string> unsubscribeOperation{"unsubscribe", [this] { collectFinishedSetsUnlocked(); }};
  LockedOperation<void> executeOperation{"execute", [this] { collectFinishedSetsUnlocked(); }};
  // Declared after the parameters, so destroyed before them: its set tasks refer to them.
  std::unique_ptr<threading::TaskQueue> setQueue = std::make_unique<threading::TaskQueue>(&requestPending);

 private:
  // The save support declares its parameters into the module, wakes its worker when a save is
  // written, and resets save/save under `moduleMutex`.
  friend class ModuleSave;
  template <class Arg, class Store>
  friend void detail::execLockedWith(BasicCoreModule& module, LockedOperation<Arg>& operation, Store&& store);

  void doExecute() override;
  void doTrigger() override;
  void doFinish() override;
  bool doFinished() override;
  bool doHasNewData(std::uint64_t& timestamp) override;
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override;
  std::vector<std::string> doListNodes(const std::string& pathExpression, std::uint32_t flags) override;
  std::string doListNodesJSON(const std::string& pathExpression, std::uint32_t flags) override;
  void doSet(const std::string& path, const CoreVectorData& value) override;
  void doSet(const std::string& path, std::complex<double> value) override;
  void doSet(const std::string& path, double value) override;
  void doSet(const std::string& path, std::int64_t value) override;
  void doSet(const std::string& path, const std::string& value) override;
  CoreNodeTree doGet(const std::string& path) override;
  std::int64_t doGetInt(const std::string& path) override;
  double doGetDouble(const std::string& path) override;
  std::complex<double> doGetComplex(const std::string& path) override;
  std::string doGetString(const std::string& path) override;
  CoreVectorData doGetVector(const std::string& path) override;
  void doSave(const std::string& fileName) override;
  void doSaveNodes(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                   LazyDeviceType& deviceType) override;
  void doReadTree(CoreNodeTree& tree) override;
  void doRead(const std::string& path) override;
  void doSelectNextNode(std::string& path, std::uint32_t& valueType, std::uint64_t& chunkCount) override;
  const CoreNodeTree::value_type& doCurrentNode() override;
  PointerRepository& doGetPointerRepository() override;

  void onStop() override;

  // The collection of finished sets without `moduleMutex`: the completion of locked operations
  // and the sets.
  void collectFinishedSetsUnlocked();
  // The parameter a set names, after the failures of earlier sets were collected.
  ModuleParam& paramForSet(const std::string& path);
  // The read-only check and the queueing of a validated set.
  template <class T>
  void queueSet(ModuleParam& param, const std::string& path, T value);
  ModuleParamVocabularyView& vocabularyView();
  // Subscribe or unsubscribe: node paths through the locked operation, parameter paths here.
  void dispatchSubscription(const std::string& path, LockedOperation<std::string>& operation,
                            void (ModuleParam::*action)(), const char* logPrefix);
  void applyToMatchingParams(const std::string& key, void (ModuleParam::*action)(), const char* logPrefix);
  // Wakes callers waiting in locked operations once the worker has stopped.
  void wakeWaitingCallers();
  bool onWorkerThread() const;

  std::mutex wakeMutex_;
  std::condition_variable wakeCondition_;
  bool woken_ = false;  // `wakeWorker` was called since the last wait
  std::atomic<std::thread::id> workerThread_{};
};

// Hands a request to the module's worker thread and waits up to 5 s until it has been served.
// Throws when the module's thread has stopped (see `throwIfStopped`), the exception the served
// action threw, or VQAPIException "Timeout during <operation> in <module> module." when the
// worker did not serve in time (the request stays pending and is served later). A worker that
// stops during the wait is logged at warning severity ("Thread exited during locked
// <operation> of <module> module.") and the call returns normally. The completion action runs
// after the wait in every case.
void execLocked(BasicCoreModule& module, LockedOperation<void>& operation);
void execLocked(BasicCoreModule& module, LockedOperation<std::string>& operation, std::string argument);
void execLocked(BasicCoreModule& module, LockedOperation<void*>& operation, void* argument);

}  // namespace orvane
