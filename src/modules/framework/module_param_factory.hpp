#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "modules/framework/module_param.hpp"

namespace orvane {

// The parameter map of a module: key ("/" + path below the module root) to parameter.
using ModuleParamMap = std::map<std::string, std::shared_ptr<ModuleParam>>;

// Declares module parameters: one call creates a parameter with its default, range, binding,
// change callback and flags, stores it in a shared-pointer member of the module, registers it
// in the module's parameter map and subscribes it.
//
// A caller must know: declarations belong in module constructors, before the worker thread
// starts, so registration takes no lock. A default is stored as given: it is not clamped,
// not written into a bound member and runs no callback, so forms that take a default together
// with a member rely on the caller passing the member's value. A second declaration of the
// same name replaces the first in the map. The factory owns neither the map nor the lock.
//
// The callback forms take the module and one of its member functions without arguments
// (usually `BasicCoreModule::restartIfRunning`); the change then runs that function on that
// module.
class ModuleParamFactory {
 public:
  ModuleParamFactory(ModuleParamMap& params, std::mutex& lock) : params_(&params), lock_(&lock) {}

  // Subscribes the parameter, then map[its key] = it.
  void registerParam(std::shared_ptr<ModuleParam> param);

  std::mutex& lock() const { return *lock_; }

  // ---- Base declaration functions: (target, name, range, default, binding, callback, flags)

  std::shared_ptr<ModuleParamDouble>& makeDoubleParam(std::shared_ptr<ModuleParamDouble>& target,
                                                      const std::string& name, ModuleParamRange<double> range,
                                                      double value,
                                                      std::unique_ptr<ModuleValueRefBase<double>> binding,
                                                      std::function<void()> callback, std::int32_t flags);
  // The default widened to 64 bits without sign.
  std::shared_ptr<ModuleParamInt>& makeUint32Param(std::shared_ptr<ModuleParamInt>& target,
                                                   const std::string& name, ModuleParamRange<std::int64_t> range,
                                                   std::uint32_t value,
                                                   std::unique_ptr<ModuleValueRefBase<std::int64_t>> binding,
                                                   std::function<void()> callback, std::int32_t flags);
  std::shared_ptr<ModuleParamInt>& makeInt64Param(std::shared_ptr<ModuleParamInt>& target,
                                                  const std::string& name, ModuleParamRange<std::int64_t> range,
                                                  std::int64_t value,
                                                  std::unique_ptr<ModuleValueRefBase<std::int64_t>> binding,
                                                  std::function<void()> callback, std::int32_t flags);
  // The default stored as 0 or 1.
  std::shared_ptr<ModuleParamInt>& makeBoolBoundIntParam(std::shared_ptr<ModuleParamInt>& target,
                                                         const std::string& name,
                                                         ModuleParamRange<std::int64_t> range, bool value,
                                                         std::unique_ptr<ModuleValueRefBase<std::int64_t>> binding,
                                                         std::function<void()> callback, std::int32_t flags);
  // Texts have no range.
  std::shared_ptr<ModuleParamString>& makeStringParam(std::shared_ptr<ModuleParamString>& target,
                                                      const std::string& name, std::string value,
                                                      std::unique_ptr<ModuleValueRefBase<std::string>> binding,
                                                      std::function<void()> callback, std::int32_t flags);
  // A vector of doubles.
  std::shared_ptr<ModuleParamVector<double>>& makeVectorParam(
      std::shared_ptr<ModuleParamVector<double>>& target, const std::string& name, std::vector<double> value,
      std::unique_ptr<ModuleValueRefBase<std::vector<double>>> binding, std::function<void()> callback,
      std::int32_t flags);

  // ---- Forms that make the binding themselves

  std::shared_ptr<ModuleParamDouble>& makeUnboundDoubleParam(std::shared_ptr<ModuleParamDouble>& target,
                                                             const std::string& name,
                                                             ModuleParamRange<double> range, double value,
                                                             std::int32_t flags) {
    return makeDoubleParam(target, name, range, value, makeUnboundDoubleValueRef(), {}, flags);
  }
  // `value` is the default; callers pass the member's current value.
  std::shared_ptr<ModuleParamDouble>& makeBoundDoubleParam(std::shared_ptr<ModuleParamDouble>& target,
                                                           const std::string& name, ModuleParamRange<double> range,
                                                           double value, double& member, std::int32_t flags) {
    return makeDoubleParam(target, name, range, value, makeDoubleValueRef(member), {}, flags);
  }
  template <class Module, class Owner>
  std::shared_ptr<ModuleParamDouble>& makeBoundDoubleParamWithCallback(std::shared_ptr<ModuleParamDouble>& target,
                                                                       const std::string& name,
                                                                       ModuleParamRange<double> range,
                                                                       double& member, Module& module,
                                                                       void (Owner::*function)(),
                                                                       std::int32_t flags) {
    return makeDoubleParam(target, name, range, member, makeDoubleValueRef(member), bind(module, function), flags);
  }
  template <class Module, class Owner>
  std::shared_ptr<ModuleParamDouble>& makeUnboundDoubleParamWithCallback(
      std::shared_ptr<ModuleParamDouble>& target, const std::string& name, ModuleParamRange<double> range,
      double value, Module& module, void (Owner::*function)(), std::int32_t flags) {
    return makeDoubleParam(target, name, range, value, makeUnboundDoubleValueRef(), bind(module, function), flags);
  }
  std::shared_ptr<ModuleParamInt>& makeUnboundInt64Param(std::shared_ptr<ModuleParamInt>& target,
                                                         const std::string& name,
                                                         ModuleParamRange<std::int64_t> range, std::int64_t value,
                                                         std::int32_t flags) {
    return makeInt64Param(target, name, range, value, makeUnboundIntValueRef(), {}, flags);
  }
  template <class Module, class Owner>
  std::shared_ptr<ModuleParamInt>& makeUnboundInt64ParamWithCallback(std::shared_ptr<ModuleParamInt>& target,
                                                                     const std::string& name,
                                                                     ModuleParamRange<std::int64_t> range,
                                                                     std::int64_t value, Module& module,
                                                                     void (Owner::*function)(), std::int32_t flags) {
    return makeInt64Param(target, name, range, value, makeUnboundIntValueRef(), bind(module, function), flags);
  }
  std::shared_ptr<ModuleParamInt>& makeBoundUint32Param(std::shared_ptr<ModuleParamInt>& target,
                                                        const std::string& name,
                                                        ModuleParamRange<std::int64_t> range, std::uint32_t& member,
                                                        std::int32_t flags) {
    return makeUint32Param(target, name, range, member, std::make_unique<ModuleValueIntRef<unsigned int>>(member), {},
                           flags);
  }
  template <class Module, class Owner>
  std::shared_ptr<ModuleParamInt>& makeBoundUint32ParamWithCallback(std::shared_ptr<ModuleParamInt>& target,
                                                                    const std::string& name,
                                                                    ModuleParamRange<std::int64_t> range,
                                                                    std::uint32_t& member, Module& module,
                                                                    void (Owner::*function)(), std::int32_t flags) {
    return makeUint32Param(target, name, range, member, std::make_unique<ModuleValueIntRef<unsigned int>>(member),
                           bind(module, function), flags);
  }
  std::shared_ptr<ModuleParamInt>& makeBoundUint64Param(std::shared_ptr<ModuleParamInt>& target,
                                                        const std::string& name,
                                                        ModuleParamRange<std::int64_t> range, std::uint64_t& member,
                                                        std::int32_t flags) {
    return makeInt64Param(target, name, range, static_cast<std::int64_t>(member), makeUint64ValueRef(member), {},
                          flags);
  }
  template <class Module, class Owner>
  std::shared_ptr<ModuleParamInt>& makeBoundUint64Param(std::shared_ptr<ModuleParamInt>& target,
                                                        const std::string& name,
                                                        ModuleParamRange<std::int64_t> range, std::uint64_t& member,
                                                        Module& module, void (Owner::*function)(),
                                                        std::int32_t flags) {
    return makeInt64Param(target, name, range, static_cast<std::int64_t>(member), makeUint64ValueRef(member),
                          bind(module, function), flags);
  }
  // The default given as a 64-bit integer.
  std::shared_ptr<ModuleParamInt>& makeBoundBoolParam(std::shared_ptr<ModuleParamInt>& target,
                                                      const std::string& name, ModuleParamRange<std::int64_t> range,
                                                      std::int64_t value, bool& member, std::int32_t flags) {
    return makeInt64Param(target, name, range, value, makeBoolValueRef(member), {}, flags);
  }
  // The default read from the member.
  std::shared_ptr<ModuleParamInt>& makeBoundBoolParam(std::shared_ptr<ModuleParamInt>& target,
                                                      const std::string& name, ModuleParamRange<std::int64_t> range,
                                                      bool& member, std::int32_t flags) {
    return makeBoolBoundIntParam(target, name, range, member, makeBoolValueRef(member), {}, flags);
  }
  template <class Module, class Owner>
  std::shared_ptr<ModuleParamInt>& makeBoundBoolParamWithCallback(std::shared_ptr<ModuleParamInt>& target,
                                                                  const std::string& name,
                                                                  ModuleParamRange<std::int64_t> range, bool& member,
                                                                  Module& module, void (Owner::*function)(),
                                                                  std::int32_t flags) {
    return makeBoolBoundIntParam(target, name, range, member, makeBoolValueRef(member), bind(module, function),
                                 flags);
  }
  std::shared_ptr<ModuleParamString>& makeUnboundStringParam(std::shared_ptr<ModuleParamString>& target,
                                                             const std::string& name, std::string value,
                                                             std::int32_t flags) {
    return makeStringParam(target, name, std::move(value), makeUnboundValueRef(), {}, flags);
  }
  std::shared_ptr<ModuleParamString>& makeBoundStringParam(std::shared_ptr<ModuleParamString>& target,
                                                           const std::string& name, std::string value,
                                                           std::string& member, std::int32_t flags) {
    return makeStringParam(target, name, std::move(value), makeStringValueRef(member), {}, flags);
  }
  template <class Module, class Owner>
  std::shared_ptr<ModuleParamString>& makeCallbackStringParam(std::shared_ptr<ModuleParamString>& target,
                                                              const std::string& name, std::string value,
                                                              std::unique_ptr<ModuleValueRefBase<std::string>> binding,
                                                              Module& module, void (Owner::*function)(),
                                                              std::int32_t flags) {
    return makeStringParam(target, name, std::move(value), std::move(binding), bind(module, function), flags);
  }
  template <class Module, class Owner>
  std::shared_ptr<ModuleParamString>& makeBoundStringParamWithCallback(std::shared_ptr<ModuleParamString>& target,
                                                                       const std::string& name, std::string& member,
                                                                       Module& module, void (Owner::*function)(),
                                                                       std::int32_t flags) {
    return makeStringParam(target, name, member, makeStringValueRef(member), bind(module, function), flags);
  }
  // A vector of doubles that holds its own value; `function` runs on every change.
  template <class Module, class Owner>
  std::shared_ptr<ModuleParamVector<double>>& makeVectorParam(std::shared_ptr<ModuleParamVector<double>>& target,
                                                              const std::string& name, std::vector<double> value,
                                                              Module& module, void (Owner::*function)(),
                                                              std::int32_t flags) {
    return makeVectorParam(target, name, std::move(value),
                           std::make_unique<ModuleValueRefVoid<std::vector<double>>>(), bind(module, function),
                           flags);
  }

 private:
  template <class Module, class Owner>
    requires std::is_base_of_v<Owner, Module>
  static std::function<void()> bind(Module& module, void (Owner::*function)()) {
    return [&module, function] { (module.*function)(); };
  }

  // Steps 2 and 3 of every declaration: the target takes the parameter, the map registers it.
  template <class P>
  std::shared_ptr<P>& install(std::shared_ptr<P>& target, std::shared_ptr<P> param) {
    target = std::move(param);
    registerParam(target);
    return target;
  }

  ModuleParamMap* params_;
  std::mutex* lock_;
};

}  // namespace orvane
