#pragma once

// The interface through which every measurement module is driven.

#include <complex>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/threading/exception_carrier.hpp"
#include "foundation/threading/runnable.hpp"
#include "nodes/core_node_tree.hpp"

namespace orvane {

struct CoreVectorData;
class LazyDeviceType;
class PointerRepository;
struct SaveRequest;

namespace detail {

// Passes every exception that ends a module's worker loop on to the module's carrier and
// keeps the first one, so the module can give it back to its own callers. A base of
// `CoreModule` placed before its `Runnable` part: constructed before and destroyed after the
// worker it serves.
class LoopExceptionRelay : public threading::ExceptionHandler {
 public:
  explicit LoopExceptionRelay(threading::ExceptionHandler& next) : next_(next) {}

  void handle(const std::exception_ptr& exception) override;

  // The first exception that ended the loop; null when none did.
  std::exception_ptr loopException() const;

 private:
  threading::ExceptionHandler& next_;
  mutable std::mutex mutex_;
  std::exception_ptr first_;
};

// The base of `LoopExceptionRelay` as a member-like base.
struct LoopExceptionRelayHolder {
  explicit LoopExceptionRelayHolder(threading::ExceptionHandler& next) : relay(next) {}
  LoopExceptionRelay relay;
};

}  // namespace detail

// A measurement module: a named worker with its own thread that works through one client
// session. Callers on any thread set and read its parameters by path, subscribe it to node
// paths, execute and finish its measurement and read its results.
//
// A caller must know:
// - Every public operation takes the module's recursive mutex for its whole duration and calls
//   exactly one private virtual operation, so operations of one module never interleave; an
//   operation may call other public operations of the same module on the same thread.
// - A module lives only in a std::shared_ptr (it is a `threading::Runnable`); its creator
//   starts the worker thread. Its owners hold it through the pointer of `shareModule`, whose
//   last release stops the module and waits for its threads before the module goes, so what
//   the module borrowed (its session and exception carrier) may be freed right after.
// - Exceptions of the private operations reach the caller unchanged, with the mutex released.
//
// Implementations override only the private operations (`BasicCoreModule` implements them for
// the ordinary modules).
class CoreModule : private detail::LoopExceptionRelayHolder, public threading::Runnable {
 public:
  ~CoreModule() override;

  // Starts (or restarts) the measurement on the module thread.
  void execute();
  // Forces a trigger.
  void trigger();
  // Stops the measurement on the module thread.
  void finish();
  // True while the module does not measure.
  bool finished();
  // The progress of the measurement, 0 to 1.
  double progress();
  // Whether there are results newer than `timestamp`, the caller's last-seen timestamp, which
  // it updates.
  bool hasNewData(std::uint64_t& timestamp);
  // Subscribes node data (paths below a device, or with wildcards across levels) or module
  // parameters (any other path).
  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);
  // The module parameter paths matching the expression, and the same with their properties as
  // JSON text.
  std::vector<std::string> listNodes(const std::string& pathExpression, std::uint32_t flags);
  std::string listNodesJSON(const std::string& pathExpression, std::uint32_t flags);
  // Queue a value for the parameter `path`; the module thread applies it later. A string set
  // on an integer parameter names one of its option keywords.
  void set(const std::string& path, const CoreVectorData& value);
  void set(const std::string& path, std::complex<double> value);
  void set(const std::string& path, double value);
  void set(const std::string& path, std::int64_t value);
  void set(const std::string& path, const std::string& value);
  // The parameters matching `path` ("*" for any level) as nodes under their keys.
  CoreNodeTree get(const std::string& path);
  // The value of one parameter.
  std::int64_t getInt(const std::string& path);
  double getDouble(const std::string& path);
  std::complex<double> getComplex(const std::string& path);
  std::string getString(const std::string& path);
  CoreVectorData getVector(const std::string& path);
  // Saves the module's results under `fileName`.
  void save(const std::string& fileName);
  // Saves the node tree of one result chunk.
  void saveNodes(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                 LazyDeviceType& deviceType);
  // Adds the module's results and its changed subscribed parameters to `tree`.
  void read(CoreNodeTree& tree);
  // Fills the module's own result tree (with the parameters of `path`, or with its results for
  // an empty path) and rewinds its cursor.
  void read(const std::string& path);
  // Advances the cursor over the result tree and describes the entry: its path, value-type
  // number and chunk count.
  void selectNextNode(std::string& path, std::uint32_t& valueType, std::uint64_t& chunkCount);
  // The entry under the cursor.
  const CoreNodeTree::value_type& currentNode();
  // The tracker of the module's event memory handed to C API callers.
  PointerRepository& pointerRepository();

 protected:
  // `name` names the module and its thread; `carrier` receives the exceptions that end the
  // worker loop and must outlive the module. The join time-out is 10000 ms.
  CoreModule(std::string name, threading::ExceptionCarrier& carrier);

  // The first exception that ended the worker loop, null when none did. The worker marks itself
  // stopped before its handlers hear of the exception; in between, the loop's own record of it
  // answers.
  std::exception_ptr loopException() const {
    if (std::exception_ptr relayed = relay.loopException()) return relayed;
    return loopFailure();
  }

  // The recursive mutex every public operation holds. A module may hold it on its own thread
  // to make a change atomic for callers; it must never hold it while it waits for a caller.
  std::recursive_mutex& operationMutex() noexcept { return mutex_; }

 private:
  virtual void doExecute() = 0;
  virtual void doTrigger() = 0;
  virtual void doFinish() = 0;
  virtual bool doFinished() = 0;
  virtual double doProgress() = 0;
  virtual bool doHasNewData(std::uint64_t& timestamp) = 0;
  virtual void doSubscribe(const std::string& path) = 0;
  virtual void doUnsubscribe(const std::string& path) = 0;
  virtual std::vector<std::string> doListNodes(const std::string& pathExpression, std::uint32_t flags) = 0;
  virtual std::string doListNodesJSON(const std::string& pathExpression, std::uint32_t flags) = 0;
  virtual void doSet(const std::string& path, const CoreVectorData& value) = 0;
  virtual void doSet(const std::string& path, std::complex<double> value) = 0;
  virtual void doSet(const std::string& path, double value) = 0;
  virtual void doSet(const std::string& path, std::int64_t value) = 0;
  virtual void doSet(const std::string& path, const std::string& value) = 0;
  virtual CoreNodeTree doGet(const std::string& path) = 0;
  virtual std::int64_t doGetInt(const std::string& path) = 0;
  virtual double doGetDouble(const std::string& path) = 0;
  virtual std::complex<double> doGetComplex(const std::string& path) = 0;
  virtual std::string doGetString(const std::string& path) = 0;
  virtual CoreVectorData doGetVector(const std::string& path) = 0;
  virtual void doSave(const std::string& fileName) = 0;
  virtual void doSaveNodes(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                           LazyDeviceType& deviceType) = 0;
  virtual void doReadTree(CoreNodeTree& tree) = 0;
  virtual void doRead(const std::string& path) = 0;
  virtual void doSelectNextNode(std::string& path, std::uint32_t& valueType, std::uint64_t& chunkCount) = 0;
  virtual const CoreNodeTree::value_type& doCurrentNode() = 0;
  virtual PointerRepository& doGetPointerRepository() = 0;

  std::recursive_mutex mutex_;
};

// The pointer through which the owners of `module` share it, the only kind the module factory
// hands out. `module` is the module's own pointer, as its class made it; the owners' pointer
// counts its owners apart from it.
//
// Releasing the last copy of the owners' pointer stops the module (`stop`: the queued sets are
// applied, then the worker, its children and their descendants end) and waits for its threads
// on the releasing thread; only then is the module's own pointer let go. A worker holds the
// module's own pointer while it runs, never the owners', so it keeps the module alive for its
// step but never keeps the release, and with it the stop, from happening. Whatever the module
// borrowed may therefore be freed as soon as the last owner's release returns.
//
// A release on the module's own worker thread cannot wait for that thread: it requests the stop
// and leaves the module to its worker, which destroys it when its loop has ended. A module that
// was never started is let go without a stop.
std::shared_ptr<CoreModule> shareModule(std::shared_ptr<CoreModule> module);

}  // namespace orvane
