#include "capi/api_session_state.hpp"

#include <atomic>

#include <boost/exception/diagnostic_information.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "modules/framework/core_module.hpp"

namespace orvane {

ModuleRegistry::ModuleRegistry(std::string host, std::uint16_t port, VQAPIVersion_enum apiLevel,
                               std::string moduleText, threading::ExceptionCarrier& carrier,
                               std::unique_ptr<ClientConnectionFactory> factory)
    : host_(std::move(host)),
      port_(port),
      apiLevel_(apiLevel),
      moduleText_(std::move(moduleText)),
      carrier_(&carrier),
      factory_(std::move(factory)) {}

std::unique_ptr<ClientSession> ModuleRegistry::makeModuleSession() {
  const VQAPIVersion_enum level = apiLevel_ == VQ_API_LEVEL0 ? VQ_API_LEVEL1 : apiLevel_;
  auto session = std::make_unique<ClientSession>(host_, port_, factory_->makeClientConnection(ServerKind::automatic),
                                                 level);
  session->connect();
  return session;
}

namespace {

// Exceptions one module's threads may leave for its caller.
constexpr std::size_t kModuleCarrierCapacity = 1024;

// Process-wide, so a handle is never handed out twice, not even by the registry of a later
// connect.
std::atomic<std::uint64_t> lastHandle{0};

void logStoredException(threading::ExceptionCarrier& carrier) {
  const std::exception_ptr stored = carrier.pop();
  if (!stored) return;
  try {
    std::rethrow_exception(stored);
  } catch (const VQException& e) {
    ORVANE_LOG(error) << "Child Thread " << describeException(e);
  } catch (...) {
    ORVANE_LOG(error) << "Non-VQ exception in child thread:\n" << boost::current_exception_diagnostic_information();
  }
}

// Stops a module's thread, which returns once the thread has ended (its session goes next); a
// failing stop is logged and the module released all the same.
void stopModule(CoreModule& module) {
  try {
    module.stop();
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Stopping a module failed: " << e.what();
  }
}

}  // namespace

ModuleRegistry::~ModuleRegistry() { clear(); }

std::uint64_t ModuleRegistry::addModule(ModuleType type) {
  std::unique_ptr<ClientSession> session = makeModuleSession();
  auto carrier = std::make_unique<threading::ExceptionCarrier>(kModuleCarrierCapacity);
  std::shared_ptr<CoreModule> module = createModule(type, *carrier, *session, std::string(), moduleText_);
  return adoptModule(std::move(module), std::move(session), std::move(carrier));
}

std::uint64_t ModuleRegistry::adoptModule(std::shared_ptr<CoreModule> module, std::unique_ptr<ClientSession> session,
                                          std::unique_ptr<threading::ExceptionCarrier> carrier) {
  const std::uint64_t handle = ++lastHandle;
  modules_.emplace(handle, Entry{std::move(carrier), std::move(session), std::move(module), {}});
  return handle;
}

ModuleRegistry::Entry* ModuleRegistry::find(std::uint64_t handle) {
  const auto it = modules_.find(handle);
  return it == modules_.end() ? nullptr : &it->second;
}

void ModuleRegistry::removeModule(std::uint64_t handle) {
  const auto it = modules_.find(handle);
  if (it == modules_.end()) return;
  stopModule(*it->second.module);
  modules_.erase(it);
}

void ModuleRegistry::requestStop() {
  for (auto& [handle, entry] : modules_) {
    entry.carrier->close();
    entry.module->requestStop();
  }
}

void ModuleRegistry::clear() {
  for (auto& [handle, entry] : modules_) {
    logStoredException(*entry.carrier);
    stopModule(*entry.module);
  }
  modules_.clear();
}

void createApiClientSession(ApiSessionState& state, const std::string& host, std::uint16_t port,
                            VQAPIVersion_enum apiLevel, const std::string& moduleText,
                            threading::ExceptionCarrier& carrier) {
  auto factory = std::make_unique<MainClientConnectionFactory>();
  state.session = std::make_unique<ClientSession>(host, port, factory->makeClientConnection(ServerKind::automatic),
                                                  apiLevel);
  state.modules = std::make_unique<ModuleRegistry>(host, port, apiLevel, moduleText, carrier, std::move(factory));
  state.session->setApiCommandInfoSink(&state.commandLog);
}

}  // namespace orvane
