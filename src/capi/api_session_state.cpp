#include "capi/api_session_state.hpp"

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

void ModuleRegistry::requestStop() {}

void ModuleRegistry::clear() {}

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
