#include "modules/framework/module_param_factory.hpp"

namespace orvane {

void ModuleParamFactory::registerParam(std::shared_ptr<ModuleParam> param) {
  param->subscribe();
  const std::string key = param->name();
  (*params_)[key] = std::move(param);
}

std::shared_ptr<ModuleParamDouble>& ModuleParamFactory::makeDoubleParam(
    std::shared_ptr<ModuleParamDouble>& target, const std::string& name, ModuleParamRange<double> range,
    double value, std::unique_ptr<ModuleValueRefBase<double>> binding, std::function<void()> callback,
    std::int32_t flags) {
  return install(target, std::make_shared<ModuleParamDouble>(*lock_, name, value, std::move(binding),
                                                             std::move(callback), range, flags));
}

std::shared_ptr<ModuleParamInt>& ModuleParamFactory::makeUint32Param(
    std::shared_ptr<ModuleParamInt>& target, const std::string& name, ModuleParamRange<std::int64_t> range,
    std::uint32_t value, std::unique_ptr<ModuleValueRefBase<std::int64_t>> binding, std::function<void()> callback,
    std::int32_t flags) {
  return install(target, std::make_shared<ModuleParamInt>(*lock_, name, static_cast<std::int64_t>(value),
                                                          std::move(binding), std::move(callback), range, flags));
}

std::shared_ptr<ModuleParamInt>& ModuleParamFactory::makeInt64Param(
    std::shared_ptr<ModuleParamInt>& target, const std::string& name, ModuleParamRange<std::int64_t> range,
    std::int64_t value, std::unique_ptr<ModuleValueRefBase<std::int64_t>> binding, std::function<void()> callback,
    std::int32_t flags) {
  return install(target, std::make_shared<ModuleParamInt>(*lock_, name, value, std::move(binding),
                                                          std::move(callback), range, flags));
}

std::shared_ptr<ModuleParamInt>& ModuleParamFactory::makeBoolBoundIntParam(
    std::shared_ptr<ModuleParamInt>& target, const std::string& name, ModuleParamRange<std::int64_t> range,
    bool value, std::unique_ptr<ModuleValueRefBase<std::int64_t>> binding, std::function<void()> callback,
    std::int32_t flags) {
  return install(target, std::make_shared<ModuleParamInt>(*lock_, name, value ? 1 : 0, std::move(binding),
                                                          std::move(callback), range, flags));
}

std::shared_ptr<ModuleParamString>& ModuleParamFactory::makeStringParam(
    std::shared_ptr<ModuleParamString>& target, const std::string& name, std::string value,
    std::unique_ptr<ModuleValueRefBase<std::string>> binding, std::function<void()> callback, std::int32_t flags) {
  return install(target, std::make_shared<ModuleParamString>(*lock_, name, std::move(value), std::move(binding),
                                                             std::move(callback), flags));
}

std::shared_ptr<ModuleParamVector<double>>& ModuleParamFactory::makeVectorParam(
    std::shared_ptr<ModuleParamVector<double>>& target, const std::string& name, std::vector<double> value,
    std::unique_ptr<ModuleValueRefBase<std::vector<double>>> binding, std::function<void()> callback,
    std::int32_t flags) {
  return install(target, std::make_shared<ModuleParamVector<double>>(*lock_, name, std::move(value),
                                                                     std::move(binding), std::move(callback), flags));
}

}  // namespace orvane
