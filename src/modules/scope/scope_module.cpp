#include "modules/scope/scope_module.hpp"

#include <limits>
#include <optional>

namespace orvane {

ScopeModule::ScopeModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                         const std::string& baseDirectory, const std::string& extraPath)
    : StandbyModule(kModuleName, carrier, session, baseDirectory, extraPath, std::nullopt, kModuleName, "scope") {
  ModuleParamFactory f = paramFactory();
  constexpr std::int32_t rw = ModuleParam::kSettable;
  constexpr std::int32_t ro = ModuleParam::kReadOnly;
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  std::shared_ptr<ModuleParamInt> i;
  std::shared_ptr<ModuleParamDouble> d;
  std::shared_ptr<ModuleParamString> t;
  f.makeUnboundInt64Param(i, "averager/restart", {0, 1}, 0, rw);
  f.makeUnboundInt64Param(i, "averager/weight", {1, most}, 10, rw);
  f.makeUnboundInt64Param(i, "averager/resamplingmode", {0, 1}, 0, rw);
  f.makeUnboundInt64Param(i, "fft/power", {0, 1}, 0, rw);
  f.makeUnboundInt64Param(i, "fft/spectraldensity", {0, 1}, 0, rw);
  f.makeUnboundInt64Param(i, "fft/window", {0, 18}, 1, rw);
  f.makeUnboundInt64Param(i, "clearhistory", {0, 1}, 0, rw);
  f.makeUnboundDoubleParam(d, "externalscaling", {}, 1.0, rw);
  f.makeBoundUint64Param(i, "historylength", {1, most}, historyLength, rw);
  f.makeUnboundInt64Param(i, "lastreplace", {0, 1}, 1, rw);
  f.makeUnboundInt64Param(i, "mode", {0, 3}, 1, rw);
  f.makeUnboundStringParam(t, "error", "", ro);
  f.makeUnboundInt64Param(i, "records", {}, 0, ro);
}

}  // namespace orvane
