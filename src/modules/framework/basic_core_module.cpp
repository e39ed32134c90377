#include "modules/framework/basic_core_module.hpp"

#include <cmath>

#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "foundation/logging.hpp"
#include "foundation/threading/join_timeout_exception.hpp"
#include "modules/framework/module_param_setter.hpp"
#include "samples/vector_data.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

constexpr std::chrono::seconds kLockedOperationTimeout{5};
constexpr std::chrono::milliseconds kSetQueueTimeout{5000};

// A NaN has no integer value, and a double parameter takes one only when declared to. Other
// classes refuse every double when the set runs.
bool refusesNaN(const ModuleParam& param) {
  if (dynamic_cast<const ModuleParamInt*>(&param) != nullptr) return true;
  const auto* number = dynamic_cast<const ModuleParamDouble*>(&param);
  return number != nullptr && !number->acceptsNaN();
}

std::string defaultBaseDirectory(const std::string& given) {
  if (!given.empty()) return given;
  return makeProductPath(VqFolder::vqFolder(VqFolder::userData), "WebServer").string();
}

}  // namespace

// ---- Construction and the worker side

BasicCoreModule::BasicCoreModule(std::string name, threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& baseDirectory, std::string extraPath)
    : CoreModule(std::move(name), carrier),
      baseDirectory(defaultBaseDirectory(baseDirectory)),
      extraPath(std::move(extraPath)),
      session_(session) {}

BasicCoreModule::~BasicCoreModule() = default;

void BasicCoreModule::handleRequests() {
  workerThread_ = std::this_thread::get_id();
  finishOperation.serve([this] {
    finishedFlag = true;
    finishSpecifics();
  });
  requestPending = false;
  setQueue->runAll();
  // The two lines above lower the flag: a stop requested before them must raise it again, or a
  // long action begun in this step would not see the stop and run to its end. (A stop marks the
  // module stopped before it raises the flag, so one that comes after this test raises it.)
  if (isStopped()) requestPending = true;
  subscribeOperation.serve([this] { performSubscribe(subscribeOperation.argument(), false); });
  unsubscribeOperation.serve([this] { performUnsubscribe(unsubscribeOperation.argument(), false); });
  executeOperation.serve([this] {
    std::lock_guard lock(moduleMutex);
    resetState();
    finishedFlag = false;
  });
}

bool BasicCoreModule::waitForRequests(std::chrono::milliseconds timeout) {
  const auto pending = [this] {
    return woken_ || requestPending.load() || finishOperation.isPending() || subscribeOperation.isPending() ||
           unsubscribeOperation.isPending() || executeOperation.isPending() || isStopped();
  };
  std::unique_lock lock(wakeMutex_);
  const bool requested = wakeCondition_.wait_for(lock, timeout, pending);
  woken_ = false;
  return requested;
}

void BasicCoreModule::wakeWorker() {
  {
    std::lock_guard lock(wakeMutex_);
    woken_ = true;
  }
  wakeCondition_.notify_all();
}

bool BasicCoreModule::onWorkerThread() const { return workerThread_.load() == std::this_thread::get_id(); }

void BasicCoreModule::requestStop() {
  try {
    flushSetQueue();
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Stopping the " << name() << " module before its queued sets were applied: " << e.what();
  }
  // Stopped first, then the flag: see `handleRequests`.
  CoreModule::requestStop();
  requestPending = true;
  wakeWorker();
  wakeWaitingCallers();
}

void BasicCoreModule::stop() {
  requestStop();
  // The owner releases the module's session once this returns. A worker step can outlast the
  // join's time-out (a command waiting on a slow server waits up to its own, longer time-out), and
  // returning then would leave the worker in a call on a session its owner is about to destroy.
  // Every step ends, so the stop waits it out.
  bool reported = false;
  for (;;) {
    try {
      CoreModule::stop();
      return;
    } catch (const threading::JoinTimeoutException&) {
      if (!std::exchange(reported, true)) {
        ORVANE_LOG(warning) << "The " << name() << " module is still busy after its stop was requested; waiting for "
                            << "it to end.";
      }
    }
  }
}

void BasicCoreModule::onStop() {
  std::lock_guard lock(transferMutex);
  transferDone = true;
  transferCondition.notify_one();
}

void BasicCoreModule::wakeWaitingCallers() {
  finishOperation.wakeCaller();
  subscribeOperation.wakeCaller();
  unsubscribeOperation.wakeCaller();
  executeOperation.wakeCaller();
}

void BasicCoreModule::throwIfStopped() const {
  if (!isStopped()) return;
  if (const std::exception_ptr failure = loopException()) std::rethrow_exception(failure);
  ORVANE_THROW(VQAPIException("The " + name() + " module thread has stopped."));
}

DeviceType BasicCoreModule::getDeviceType(const std::string& devicePath) {
  return readDeviceType(session_, devicePath);
}

void BasicCoreModule::restartIfRunning() {
  if (!finishedFlag) resetState();
}

// ---- Hooks

void BasicCoreModule::readSpecifics(CoreNodeTree&) {}
void BasicCoreModule::finishSpecifics() {}
void BasicCoreModule::prepareSubscribe(const std::string&, bool) {}
std::pair<bool, std::shared_ptr<ModuleSigInfo>> BasicCoreModule::subscribeSpecifics(const PathSignalPair&, bool) {
  return {true, nullptr};
}
void BasicCoreModule::unsubscribeSpecifics(const PathSignalPair&, std::shared_ptr<ModuleSigInfo>&, bool) {}
void BasicCoreModule::resetState() {}
void BasicCoreModule::saveSpecifics(const std::string& fileName) {
  set(name() + "/save/filename", fileName);
  set(name() + "/save/save", std::int64_t{1});
}
void BasicCoreModule::saveNodesSpecifics(const CoreNodeTree&, const std::string&, const SaveRequest&,
                                         LazyDeviceType&) {}

// ---- Locked operations

template <class Arg, class Store>
void detail::execLockedWith(BasicCoreModule& module, LockedOperation<Arg>& operation, Store&& store) {
  module.throwIfStopped();
  const bool stillPending = operation.request(
      std::forward<Store>(store), [&] { module.wakeWorker(); }, [&] { return module.isStopped(); },
      kLockedOperationTimeout);
  if (module.isStopped()) {
    ORVANE_LOG(warning) << "Thread exited during locked " << operation.name() << " of " << module.name()
                        << " module.";
    return;
  }
  if (stillPending) {
    ORVANE_THROW(VQAPIException("Timeout during " + operation.name() + " in " + module.name() + " module."));
  }
}

void execLocked(BasicCoreModule& module, LockedOperation<void>& operation) {
  detail::execLockedWith(module, operation, [](auto&) {});
}

void execLocked(BasicCoreModule& module, LockedOperation<std::string>& operation, std::string argument) {
  detail::execLockedWith(module, operation, [&](std::string& slot) { slot = std::move(argument); });
}

void execLocked(BasicCoreModule& module, LockedOperation<void*>& operation, void* argument) {
  detail::execLockedWith(module, operation, [&](void*& slot) { slot = argument; });
}

void BasicCoreModule::doExecute() {
  throwIfStopped();
  flushSetQueue();
  // A value that could not be applied is reported before the measurement starts with it.
  collectFinishedSets();
  execLocked(*this, executeOperation);
}

void BasicCoreModule::doTrigger() {}

void BasicCoreModule::doFinish() {
  throwIfStopped();
  if (finishedFlag) return;
  flushSetQueue();
  execLocked(*this, finishOperation);
}

bool BasicCoreModule::doFinished() { return finishedFlag; }

bool BasicCoreModule::doHasNewData(std::uint64_t&) { return true; }

void BasicCoreModule::doSave(const std::string& fileName) { saveSpecifics(fileName); }

void BasicCoreModule::doSaveNodes(const CoreNodeTree& nodes, const std::string& chunkName,
                                  const SaveRequest& request, LazyDeviceType& deviceType) {
  saveNodesSpecifics(nodes, chunkName, request, deviceType);
}

PointerRepository& BasicCoreModule::doGetPointerRepository() { return pointerRepository_; }

// ---- The set queue

void BasicCoreModule::collectFinishedSetsUnlocked() { setQueue->popFinishedTasks(); }

void BasicCoreModule::collectFinishedSets() {
  std::lock_guard lock(moduleMutex);
  setQueue->popFinishedTasks();
}

namespace {

// A set queue entry that fails with a failure found elsewhere, so that callers hear of it the
// way they hear of a rejected set.
class DeferredFailure final : public threading::Task {
 public:
  explicit DeferredFailure(std::exception_ptr failure) : failure_(std::move(failure)) {}
  void execute() override { std::rethrow_exception(failure_); }

 private:
  std::exception_ptr failure_;
};

}  // namespace

void BasicCoreModule::deferFailure(std::exception_ptr failure) {
  if (!failure) return;
  // Queuing raises `requestPending` (the queue's pending flag).
  if (setQueue->addTask(std::make_unique<DeferredFailure>(std::move(failure)))) wakeWorker();
}

void BasicCoreModule::flushSetQueue() {
  if (setQueue->isEmpty() || isStopped()) return;
  // The worker applies its queue itself at the top of its next step; it must not wait for it.
  if (onWorkerThread()) return;
  wakeWorker();
  if (setQueue->waitEmpty(kSetQueueTimeout)) return;
  if (isStopped()) {
    ORVANE_LOG(warning) << "Thread exited during locked set of " << name() << " module.";
    return;
  }
  ORVANE_THROW(VQAPIException("Timeout during set in " + name() + " module."));
}

std::shared_ptr<ModuleParam> BasicCoreModule::findParam(const std::string& key) const {
  const auto found = params.find(key);
  return found == params.end() ? nullptr : found->second;
}

ModuleParam& BasicCoreModule::paramForSet(const std::string& path) {
  // The queue keeps its outcomes under its own lock; `moduleMutex`, which the worker may hold
  // for a whole step of measurement, has nothing to do with them, and a set does not wait for
  // the worker.
  collectFinishedSetsUnlocked();
  // The parameter by reference: the map holds it as long as the module lives, and a reference
  // count taken here and dropped by the worker would move its line between the two threads at
  // every set.
  const auto found = params.find(ParamKey(name(), path).view());
  if (found == params.end()) ORVANE_THROW(VQAPIException("Path " + path + " not found."));
  return *found->second;
}

template <class T>
void BasicCoreModule::queueSet(ModuleParam& param, const std::string& path, T value) {
  if (param.isReadOnly()) ORVANE_THROW(VQAPIException("Path " + path + " is read-only."));
  // Queuing raises `requestPending` under the queue's lock, and the worker's taking of its batch
  // lowers it under the same lock: a set that missed the batch interrupts the action the worker
  // then begins, and one taken with the batch does not interrupt the action it started.
  const bool first = setQueue->emplaceTask<ModuleParamSetter<T>>(param, std::move(value));
  // One wake-up per batch: a set queued behind pending ones is taken with them by the worker,
  // which the first of them woke.
  if (first) wakeWorker();
}

void BasicCoreModule::doSet(const std::string& path, const CoreVectorData& value) {
  queueSet(paramForSet(path), path, value);
}

void BasicCoreModule::doSet(const std::string& path, std::complex<double> value) {
  queueSet(paramForSet(path), path, value);
}

void BasicCoreModule::doSet(const std::string& path, double value) {
  ModuleParam& param = paramForSet(path);
  if (std::isnan(value) && refusesNaN(param)) {
    ORVANE_THROW(VQAPIException("The module parameter " + param.name() + " does not accept NaN."));
  }
  queueSet(param, path, value);
}

void BasicCoreModule::doSet(const std::string& path, std::int64_t value) { queueSet(paramForSet(path), path, value); }

void BasicCoreModule::doSet(const std::string& path, const std::string& value) {
  ModuleParam& param = paramForSet(path);
  if (dynamic_cast<const ModuleParamString*>(&param) != nullptr) {
    if (param.namesFile() && value.find('\0') != std::string::npos) {
      ORVANE_THROW(VQAPIException("The module parameter " + param.name() + " does not accept a NUL byte."));
    }
    queueSet(param, path, value);
    return;
  }
  if (dynamic_cast<const ModuleParamInt*>(&param) == nullptr) {
    ORVANE_THROW(VQAPIException("Path " + path + " is not a string parameter."));
  }
  // The vocabulary looks keywords up by parameter key: the common save rules have no rule under
  // each module's name, so "sweep/save/fileformat" must be asked as "save/fileformat".
  const std::optional<std::int64_t> keywordValue =
      vocabularyView().resolveKeywordValue(paramKeyFromPath(name(), path), value);
  if (!keywordValue) {
    ORVANE_LOG(debug) << "no matching keyword found";
    ORVANE_THROW(ApiInvalidKeywordException(value));
  }
  ORVANE_LOG(debug) << "calling set with value = " << *keywordValue;
  queueSet(param, path, *keywordValue);
}

// ---- Listing

ModuleParamVocabularyView& BasicCoreModule::vocabularyView() {
  if (!vocabulary) vocabulary = buildModuleParamVocabulary(name(), params);
  return *vocabulary;
}

std::vector<std::string> BasicCoreModule::doListNodes(const std::string& pathExpression, std::uint32_t flags) {
  return vocabularyView().listNodes(pathExpression, flags);
}

std::string BasicCoreModule::doListNodesJSON(const std::string& pathExpression, std::uint32_t flags) {
  return vocabularyView().listNodesJSON(pathExpression, flags);
}

}  // namespace orvane
