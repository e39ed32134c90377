#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/api_level.hpp"
#include "capi/module_event.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "session/api_command_log.hpp"
#include "session/client_connection_factory.hpp"
#include "session/client_session.hpp"

namespace orvane {

class CoreModule;

// The module side of an API session: the live modules under their handles, each with the
// client session and the exception carrier of its own, and what a new module needs (the
// connect parameters and the connection factory of the state).
//
// What a caller must know: a handle comes from a process-wide 64-bit counter, so it is never 0
// and never names another module, not even after its own module is gone or the state was
// rebuilt. The registry takes no lock: the connection handle serialises its calls. The
// sessions it makes share the factory's event-loop thread.
class ModuleRegistry {
 public:
  // One module with what must outlive it; members are destroyed module first.
  struct Entry {
    std::unique_ptr<threading::ExceptionCarrier> carrier;
    std::unique_ptr<ClientSession> session;
    std::shared_ptr<CoreModule> module;
    // Where the caller's last chunk read was; emptied by every other module operation.
    ChunkCursor cursor;
  };

  ModuleRegistry(std::string host, std::uint16_t port, VQAPIVersion_enum apiLevel, std::string moduleText,
                 threading::ExceptionCarrier& carrier, std::unique_ptr<ClientConnectionFactory> factory);
  // Stops every module (waiting for its thread) before its session and carrier go.
  ~ModuleRegistry();
  ModuleRegistry(const ModuleRegistry&) = delete;
  ModuleRegistry& operator=(const ModuleRegistry&) = delete;

  // A connected session of its own for one module: an automatic connection from the factory
  // to the stored host and port at the stored API level (1 when that is 0).
  std::unique_ptr<ClientSession> makeModuleSession();

  // Makes a module of `type` through the module factory on a new session and a new carrier,
  // starts it and returns its handle. Whatever the session or the factory throws passes
  // through; nothing is kept then.
  std::uint64_t addModule(ModuleType type);

  // Takes over a started module with the session and carrier it was made with, which it must
  // not outlive, and returns its new handle.
  std::uint64_t adoptModule(std::shared_ptr<CoreModule> module, std::unique_ptr<ClientSession> session,
                            std::unique_ptr<threading::ExceptionCarrier> carrier);

  // The entry of a handle; null when no live module has it.
  Entry* find(std::uint64_t handle);

  // Stops the module (waiting for its thread), then releases it, its session and its carrier.
  // An unknown handle does nothing.
  void removeModule(std::uint64_t handle);

  // Asks every module to stop without waiting; their carriers take no more exceptions.
  void requestStop();

  // Stops every module, waiting for its thread, then releases the modules and their sessions.
  // The oldest exception each module's carrier still holds is logged first.
  void clear();

  std::size_t size() const noexcept { return modules_.size(); }
  const std::string& host() const noexcept { return host_; }
  std::uint16_t port() const noexcept { return port_; }
  VQAPIVersion_enum apiLevel() const noexcept { return apiLevel_; }
  const std::string& moduleText() const noexcept { return moduleText_; }
  threading::ExceptionCarrier& carrier() noexcept { return *carrier_; }

 private:
  std::string host_;
  std::uint16_t port_;
  VQAPIVersion_enum apiLevel_;
  std::string moduleText_;
  threading::ExceptionCarrier* carrier_;
  std::unique_ptr<ClientConnectionFactory> factory_;
  // Declared after the factory: the modules' sessions go before the event loop they use.
  std::unordered_map<std::uint64_t, Entry> modules_;
};

// What one connect of an API session builds: the command log, the client session over an
// automatic connection, and the module side. Destroyed in reverse order, so the modules go
// before the session.
class ApiSessionState {
 public:
  ApiCommandLogFileStream commandLog;
  std::unique_ptr<ClientSession> session;
  std::unique_ptr<ModuleRegistry> modules;
};

// Fills `state` for the data server at host and port: a command log stream, a client session
// over an automatic connection of a new factory, and the module side that takes the factory
// over; the command log becomes the session's command sink. The session is not connected.
void createApiClientSession(ApiSessionState& state, const std::string& host, std::uint16_t port,
                            VQAPIVersion_enum apiLevel, const std::string& moduleText,
                            threading::ExceptionCarrier& carrier);

}  // namespace orvane
