#include "modules/scope/scope_module.hpp"

#include <limits>
#include <optional>

namespace orvane {

ScopeModule::ScopeModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                         const std::string& baseDirectory, const std::string& extraPath)
    : StandbyModule(kModuleName, carrier, session, baseDirectory, extraPath, std::nullopt, kModuleName, "scope") {
  ModuleParamFactory f = paramFactory();
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  declare<std::int64_t>(f, "averager/restart", range(0, 1));
  declare<std::int64_t>(f, "averager/weight", byDefault(10), range(1, most));
  declare<std::int64_t>(f, "averager/resamplingmode", range(0, 1));
  declare<std::int64_t>(f, "fft/power", range(0, 1));
  declare<std::int64_t>(f, "fft/spectraldensity", range(0, 1));
  declare<std::int64_t>(f, "fft/window", byDefault(1), range(0, 18));
  declare<std::int64_t>(f, "clearhistory", range(0, 1));
  declare<double>(f, "externalscaling", byDefault(1.0));
  declare<std::int64_t>(f, "historylength", bindTo(historyLength), range(1, most));
  declare<std::int64_t>(f, "lastreplace", byDefault(1), range(0, 1));
  declare<std::int64_t>(f, "mode", byDefault(1), range(0, 3));
  declare<std::string>(f, "error", readOnly);
  declare<std::int64_t>(f, "records", readOnly);
}

}  // namespace orvane
