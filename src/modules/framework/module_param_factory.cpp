#include "modules/framework/module_param_factory.hpp"

namespace orvane {

void ModuleParamFactory::registerParam(std::shared_ptr<ModuleParam> param) {
  param->subscribe();
  const std::string key = param->name();
  (*params_)[key] = std::move(param);
}

std::shared_ptr<ModuleParamDouble> ModuleParamFactory::install(std::string name,
                                                               ModuleParamDeclaration<double> declaration) {
  auto param = std::make_shared<ModuleParamDouble>(*lock_, std::move(name), declaration.value,
                                                   std::move(declaration.binding), std::move(declaration.onChange),
                                                   declaration.range, declaration.flags);
  if (declaration.acceptsNaN) param->acceptNaN();
  registerParam(param);
  return param;
}

std::shared_ptr<ModuleParamInt> ModuleParamFactory::install(std::string name,
                                                            ModuleParamDeclaration<std::int64_t> declaration) {
  auto param = std::make_shared<ModuleParamInt>(*lock_, std::move(name), declaration.value,
                                                std::move(declaration.binding), std::move(declaration.onChange),
                                                declaration.range, declaration.flags);
  registerParam(param);
  return param;
}

std::shared_ptr<ModuleParamString> ModuleParamFactory::install(std::string name,
                                                               ModuleParamDeclaration<std::string> declaration) {
  auto param = std::make_shared<ModuleParamString>(*lock_, std::move(name), std::move(declaration.value),
                                                   std::move(declaration.binding), std::move(declaration.onChange),
                                                   declaration.flags);
  registerParam(param);
  return param;
}

std::shared_ptr<ModuleParamVector<double>> ModuleParamFactory::install(
    std::string name, ModuleParamDeclaration<std::vector<double>> declaration) {
  auto param = std::make_shared<ModuleParamVector<double>>(*lock_, std::move(name), std::move(declaration.value),
                                                           std::move(declaration.binding),
                                                           std::move(declaration.onChange), declaration.flags);
  registerParam(param);
  return param;
}

std::shared_ptr<ModuleParamCoreAdvisorWave> ModuleParamFactory::install(
    std::string name, ModuleParamDeclaration<CoreAdvisorWave> declaration) {
  auto param = std::make_shared<ModuleParamCoreAdvisorWave>(*lock_, std::move(name), declaration.flags);
  registerParam(param);
  return param;
}

}  // namespace orvane
