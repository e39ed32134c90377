#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/api_level.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "session/api_command_log.hpp"
#include "session/client_connection_factory.hpp"
#include "session/client_session.hpp"

namespace orvane {

// The module side of an API session: what every module made through the handle needs to get
// a data-server session of its own (the connect parameters and the connection factory of the
// state), and the carrier its threads report to. The modules themselves join it later.
//
// What a caller must know: the sessions it makes share the factory's event-loop thread, and
// each must outlive the module it is given to.
class ModuleRegistry {
 public:
  ModuleRegistry(std::string host, std::uint16_t port, VQAPIVersion_enum apiLevel, std::string moduleText,
                 threading::ExceptionCarrier& carrier, std::unique_ptr<ClientConnectionFactory> factory);

  // A connected session of its own for one module: an automatic connection from the factory
  // to the stored host and port at the stored API level (1 when that is 0).
  std::unique_ptr<ClientSession> makeModuleSession();

  // Asks every module to stop without waiting.
  void requestStop();

  // Stops every module, waiting for its thread, then releases the modules and their sessions.
  void clear();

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
