#include "modules/zoomfft/zoom_fft_module.hpp"

#include <limits>

namespace orvane {

ZoomFFTModule::ZoomFFTModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                             const std::string& baseDirectory, const std::string& extraPath)
    : StandbyModule(kModuleName, carrier, session, baseDirectory, extraPath, threading::threadPriorityTimeCritical,
                    kModuleName, "zoomFFT") {
  ModuleParamFactory f = paramFactory();
  constexpr std::int32_t rw = ModuleParam::kSettable;
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  std::shared_ptr<ModuleParamInt> i;
  std::shared_ptr<ModuleParamDouble> d;
  std::shared_ptr<ModuleParamString> t;
  f.makeUnboundStringParam(t, "device", "", rw);
  f.makeUnboundInt64Param(i, "absolute", {0, 1}, 0, rw);
  f.makeUnboundInt64Param(i, "bit", {1, 63}, 16, rw);
  f.makeUnboundInt64Param(i, "endless", {0, 1}, 1, rw);
  f.makeUnboundInt64Param(i, "loopcount", {1, most}, 1, rw);
  f.makeUnboundInt64Param(i, "mode", {0, 4}, 0, rw);
  f.makeUnboundDoubleParam(d, "overlap", {0.0, 1.0}, 0.0, rw);
  f.makeUnboundInt64Param(i, "window", {0, 18}, 1, rw);
  f.makeUnboundDoubleParam(d, "settling/time", {0.0, 1e9}, 0.0, rw);
  f.makeUnboundDoubleParam(d, "settling/tc", {0.0, 1e9}, 4.0, rw);
}

}  // namespace orvane
