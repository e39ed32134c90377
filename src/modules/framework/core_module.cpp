#include "modules/framework/core_module.hpp"

#include "foundation/logging.hpp"
#include "samples/vector_data.hpp"

namespace orvane {

void detail::LoopExceptionRelay::handle(const std::exception_ptr& exception) {
  {
    std::lock_guard lock(mutex_);
    if (!first_) first_ = exception;
  }
  next_.handle(exception);
}

std::exception_ptr detail::LoopExceptionRelay::loopException() const {
  std::lock_guard lock(mutex_);
  return first_;
}

CoreModule::CoreModule(std::string name, threading::ExceptionCarrier& carrier)
    : LoopExceptionRelayHolder(carrier), Runnable(std::move(name), relay, threading::kDefaultJoinTimeout) {}

CoreModule::~CoreModule() = default;

#define ORVANE_MODULE_CALL(expression)   \
  std::lock_guard<std::recursive_mutex> lock(mutex_); \
  return expression

void CoreModule::execute() { ORVANE_MODULE_CALL(doExecute()); }
void CoreModule::trigger() { ORVANE_MODULE_CALL(doTrigger()); }
void CoreModule::finish() { ORVANE_MODULE_CALL(doFinish()); }
bool CoreModule::finished() { ORVANE_MODULE_CALL(doFinished()); }
double CoreModule::progress() { ORVANE_MODULE_CALL(doProgress()); }
bool CoreModule::hasNewData(std::uint64_t& timestamp) { ORVANE_MODULE_CALL(doHasNewData(timestamp)); }
void CoreModule::subscribe(const std::string& path) { ORVANE_MODULE_CALL(doSubscribe(path)); }
void CoreModule::unsubscribe(const std::string& path) { ORVANE_MODULE_CALL(doUnsubscribe(path)); }
std::vector<std::string> CoreModule::listNodes(const std::string& pathExpression, std::uint32_t flags) {
  ORVANE_MODULE_CALL(doListNodes(pathExpression, flags));
}
std::string CoreModule::listNodesJSON(const std::string& pathExpression, std::uint32_t flags) {
  ORVANE_MODULE_CALL(doListNodesJSON(pathExpression, flags));
}
void CoreModule::set(const std::string& path, const CoreVectorData& value) { ORVANE_MODULE_CALL(doSet(path, value)); }
void CoreModule::set(const std::string& path, std::complex<double> value) { ORVANE_MODULE_CALL(doSet(path, value)); }
void CoreModule::set(const std::string& path, double value) { ORVANE_MODULE_CALL(doSet(path, value)); }
void CoreModule::set(const std::string& path, std::int64_t value) { ORVANE_MODULE_CALL(doSet(path, value)); }
void CoreModule::set(const std::string& path, const std::string& value) { ORVANE_MODULE_CALL(doSet(path, value)); }
CoreNodeTree CoreModule::get(const std::string& path) { ORVANE_MODULE_CALL(doGet(path)); }
std::int64_t CoreModule::getInt(const std::string& path) { ORVANE_MODULE_CALL(doGetInt(path)); }
double CoreModule::getDouble(const std::string& path) { ORVANE_MODULE_CALL(doGetDouble(path)); }
std::complex<double> CoreModule::getComplex(const std::string& path) { ORVANE_MODULE_CALL(doGetComplex(path)); }
std::string CoreModule::getString(const std::string& path) { ORVANE_MODULE_CALL(doGetString(path)); }
CoreVectorData CoreModule::getVector(const std::string& path) { ORVANE_MODULE_CALL(doGetVector(path)); }
void CoreModule::save(const std::string& fileName) { ORVANE_MODULE_CALL(doSave(fileName)); }
void CoreModule::saveNodes(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                           LazyDeviceType& deviceType) {
  ORVANE_MODULE_CALL(doSaveNodes(nodes, chunkName, request, deviceType));
}
void CoreModule::read(CoreNodeTree& tree) { ORVANE_MODULE_CALL(doReadTree(tree)); }
void CoreModule::read(const std::string& path) { ORVANE_MODULE_CALL(doRead(path)); }
void CoreModule::selectNextNode(std::string& path, std::uint32_t& valueType, std::uint64_t& chunkCount) {
  ORVANE_MODULE_CALL(doSelectNextNode(path, valueType, chunkCount));
}
const CoreNodeTree::value_type& CoreModule::currentNode() { ORVANE_MODULE_CALL(doCurrentNode()); }
PointerRepository& CoreModule::pointerRepository() { ORVANE_MODULE_CALL(doGetPointerRepository()); }

#undef ORVANE_MODULE_CALL

namespace {

// What the owners' release does before the module's own pointer goes. Never throws: it runs in
// a shared pointer's deleter.
void stopForRelease(CoreModule& module) noexcept {
  // Never started: no thread works with what the module borrowed, and no worker would apply the
  // sets a stop waits for.
  if (!module.isRunning() && !module.isStopped()) return;
  try {
    module.stop();
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Releasing the " << module.name() << " module, whose stop failed: " << e.what();
  } catch (...) {
    ORVANE_LOG(warning) << "Releasing the " << module.name() << " module, whose stop failed.";
  }
}

}  // namespace

std::shared_ptr<CoreModule> shareModule(std::shared_ptr<CoreModule> module) {
  CoreModule* const raw = module.get();
  if (raw == nullptr) return nullptr;
  // A count of its own for the owners: the deleter runs when the last owner lets go, whoever else
  // (the worker) still holds the module's own pointer. The module's shared-from-this link stays
  // with its own pointer.
  return std::shared_ptr<CoreModule>(raw, [own = std::move(module)](CoreModule*) mutable {
    stopForRelease(*own);
    own.reset();
  });
}

}  // namespace orvane
