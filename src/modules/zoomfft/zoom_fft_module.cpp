#include "modules/zoomfft/zoom_fft_module.hpp"

#include <limits>

namespace orvane {

ZoomFFTModule::ZoomFFTModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                             const std::string& baseDirectory, const std::string& extraPath)
    : StandbyModule(kModuleName, carrier, session, baseDirectory, extraPath, threading::threadPriorityTimeCritical,
                    kModuleName, "zoomFFT") {
  ModuleParamFactory f = paramFactory();
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  declare<std::string>(f, "device");
  declare<std::int64_t>(f, "absolute", range(0, 1));
  declare<std::int64_t>(f, "bit", byDefault(16), range(1, 63));
  declare<std::int64_t>(f, "endless", byDefault(1), range(0, 1));
  declare<std::int64_t>(f, "loopcount", byDefault(1), range(1, most));
  declare<std::int64_t>(f, "mode", range(0, 4));
  declare<double>(f, "overlap", range(0.0, 1.0));
  declare<std::int64_t>(f, "window", byDefault(1), range(0, 18));
  declare<double>(f, "settling/time", range(0.0, 1e9));
  declare<double>(f, "settling/tc", byDefault(4.0), range(0.0, 1e9));
}

}  // namespace orvane
