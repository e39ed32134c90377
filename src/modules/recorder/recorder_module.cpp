#include "modules/recorder/recorder_module.hpp"

#include <algorithm>
#include <limits>

#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
RecorderModule::RecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session, double initialBufferSize,
                               std::uint32_t initialFlags, const std::string& baseDirectory,
                               const std::string& extraPath)
    : StandbyModule(kModuleName, carrier, session, baseDirectory, extraPath, threading::threadPriorityTimeCritical,
                    kModuleName, "recorder"),
      // A NaN is no buffer size either.
      bufferSize_(initialBufferSize >= 1.0 ? initialBufferSize : 1.0),
      flags_(initialFlags) {
  ModuleParamFactory f = paramFactory();
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  TriggerSettings& s = trigger_;

  declare<std::string>(f, "device", bindTo(device_));
  declare<double>(f, "buffersize", bindTo(bufferSize_), range(1.0, 1e9));
  declare<std::int64_t>(f, "flags", bindTo(flags_));
  declare<std::int64_t>(f, "endless", bindTo(endless_), range(0, 1));
  declare<std::int64_t>(f, "forcetrigger", range(0, 1));
  declare<std::int64_t>(f, "historylength", bindTo(historyLength), range(1, most));
  declare<std::int64_t>(f, "clearhistory", bindTo(clearHistory), range(0, 1));
  declare<std::int64_t>(f, "triggered", readOnly);
  declare<std::int64_t>(f, "awgcontrol", range(0, 1));

  declare<std::int64_t>(f, "0/eventcount/mode", bindTo(s.eventCountMode), range(0, 1));
  declare<std::int64_t>(f, "0/holdoff/count", bindTo(s.holdoffCount), range(0, most));
  declare<double>(f, "0/holdoff/time", bindTo(s.holdoffTime), range(0.0, 1e9));
  declare<double>(f, "0/pulse/max", bindTo(s.pulseMax));
  declare<double>(f, "0/pulse/min", bindTo(s.pulseMin));
  declare<std::int64_t>(f, "0/grid/mode", bindTo(s.gridMode), range(0, 4));
  declare<std::int64_t>(f, "0/grid/repetitions", bindTo(s.gridRepetitions), range(1, 0xFFFFFFFF));
  declare<std::int64_t>(f, "0/grid/operation", bindTo(s.gridOperation), range(0, 1));
  declare<std::int64_t>(f, "0/grid/cols", bindTo(s.gridCols), range(2, 0xFFFFFFFF));
  declare<std::int64_t>(f, "0/grid/rows", bindTo(s.gridRows), range(1, 0xFFFFFFFF));
  declare<std::int64_t>(f, "0/grid/direction", bindTo(s.gridDirection), range(0, 2));
  declare<double>(f, "0/bandwidth", bindTo(s.bandwidth), range(0.0, 1e12));
  declare<std::int64_t>(f, "0/bitmask", bindTo(s.bitMask));
  declare<std::int64_t>(f, "0/bits", bindTo(s.bits));
  declare<std::int64_t>(f, "0/count", bindTo(s.count), range(1, most));
  declare<double>(f, "0/delay", bindTo(s.delay));
  declare<double>(f, "0/duration", bindTo(s.duration), range(0.0, 1e9));
  declare<std::int64_t>(f, "0/edge", bindTo(s.edge), range(1, 3));
  declare<std::int64_t>(f, "0/findlevel", bindTo(s.findLevel), range(0, 1));
  declare<double>(f, "0/level", bindTo(s.level));
  declare<double>(f, "0/hysteresis", bindTo(s.hysteresis));
  declare<std::int64_t>(f, "0/retrigger", bindTo(s.retrigger), range(0, 1));
  declare<std::string>(f, "0/triggernode", bindTo(s.triggerNode));
  declare<std::int64_t>(f, "0/type", bindTo(s.type), range(0, 8));
  declare<std::string>(f, "0/path", bindTo(s.path), deprecated);
  declare<std::int64_t>(f, "0/source", bindTo(s.source), deprecated);
  declare<std::int64_t>(f, "0/hwtrigsource", bindTo(s.hwTriggerMask), deprecated);
}

void RecorderModule::checkExecute() {
  trigger_.endless = endless_;
  if (!trigger_.triggerNode.empty()) {
    const std::string nodePath = toLowerAscii(PathSignalPair(trigger_.triggerNode).path);
    if (nodePath.empty() || nodePath.front() != '/') {
      ORVANE_THROW(VQAPIException("The parameter 'trigger/0/triggernode' must be an absolute path."));
    }
    trigger_.nodePath = nodePath;
    return;
  }
  const std::string path = toLowerAscii(trigger_.path);
  if (!path.empty() && path.front() == '/') {
    trigger_.nodePath = path;
    return;
  }
  if (device_.empty()) {
    ORVANE_THROW(VQAPIException("Device has not been set. The parameter 'trigger/device' must be set to a device ID "
                                "in order for the recorder module to work."));
  }
  trigger_.nodePath = "/" + toLowerAscii(device_) + "/" + path;
}

}  // namespace orvane
