#include "modules/recorder/recorder_module.hpp"

#include <algorithm>
#include <limits>

#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

// Binds an integer parameter to an integer field of any width.
template <class M>
std::unique_ptr<ModuleValueRefBase<std::int64_t>> fieldRef(M& member) {
  return std::make_unique<ModuleValueIntRef<M>>(member);
}

}  // namespace

RecorderModule::RecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session, double initialBufferSize,
                               std::uint32_t initialFlags, const std::string& baseDirectory,
                               const std::string& extraPath)
    : StandbyModule(kModuleName, carrier, session, baseDirectory, extraPath, threading::threadPriorityTimeCritical,
                    kModuleName, "recorder"),
      // A NaN is no buffer size either.
      bufferSize_(initialBufferSize >= 1.0 ? initialBufferSize : 1.0),
      flags_(initialFlags) {
  ModuleParamFactory f = paramFactory();
  constexpr std::int32_t rw = ModuleParam::kSettable;
  constexpr std::int32_t old = ModuleParam::kSettable | ModuleParam::kDeprecated;
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  std::shared_ptr<ModuleParamInt> i;
  std::shared_ptr<ModuleParamDouble> d;
  std::shared_ptr<ModuleParamString> t;
  TriggerSettings& s = trigger_;

  f.makeBoundStringParam(t, "device", "", device_, rw);
  f.makeBoundDoubleParam(d, "buffersize", {1.0, 1e9}, bufferSize_, bufferSize_, rw);
  f.makeBoundUint32Param(i, "flags", {}, flags_, rw);
  f.makeBoundBoolParam(i, "endless", {0, 1}, endless_, rw);
  f.makeUnboundInt64Param(i, "forcetrigger", {0, 1}, 0, rw);
  f.makeBoundUint64Param(i, "historylength", {1, most}, historyLength, rw);
  f.makeBoundBoolParam(i, "clearhistory", {0, 1}, clearHistory, rw);
  f.makeUnboundInt64Param(i, "triggered", {}, 0, ModuleParam::kReadOnly);
  f.makeUnboundInt64Param(i, "awgcontrol", {0, 1}, 0, rw);

  f.makeInt64Param(i, "0/eventcount/mode", {0, 1}, s.eventCountMode, fieldRef(s.eventCountMode), {}, rw);
  f.makeInt64Param(i, "0/holdoff/count", {0, most}, s.holdoffCount, fieldRef(s.holdoffCount), {}, rw);
  f.makeBoundDoubleParam(d, "0/holdoff/time", {0.0, 1e9}, s.holdoffTime, s.holdoffTime, rw);
  f.makeBoundDoubleParam(d, "0/pulse/max", {}, s.pulseMax, s.pulseMax, rw);
  f.makeBoundDoubleParam(d, "0/pulse/min", {}, s.pulseMin, s.pulseMin, rw);
  f.makeInt64Param(i, "0/grid/mode", {0, 4}, s.gridMode, fieldRef(s.gridMode), {}, rw);
  f.makeUint32Param(i, "0/grid/repetitions", {1, 0xFFFFFFFF}, s.gridRepetitions, fieldRef(s.gridRepetitions), {}, rw);
  f.makeInt64Param(i, "0/grid/operation", {0, 1}, s.gridOperation, fieldRef(s.gridOperation), {}, rw);
  f.makeUint32Param(i, "0/grid/cols", {2, 0xFFFFFFFF}, s.gridCols, fieldRef(s.gridCols), {}, rw);
  f.makeUint32Param(i, "0/grid/rows", {1, 0xFFFFFFFF}, s.gridRows, fieldRef(s.gridRows), {}, rw);
  f.makeInt64Param(i, "0/grid/direction", {0, 2}, s.gridDirection, fieldRef(s.gridDirection), {}, rw);
  f.makeBoundDoubleParam(d, "0/bandwidth", {0.0, 1e12}, s.bandwidth, s.bandwidth, rw);
  f.makeUint32Param(i, "0/bitmask", {}, s.bitMask, fieldRef(s.bitMask), {}, rw);
  f.makeInt64Param(i, "0/bits", {}, s.bits, fieldRef(s.bits), {}, rw);
  f.makeInt64Param(i, "0/count", {1, most}, s.count, fieldRef(s.count), {}, rw);
  f.makeBoundDoubleParam(d, "0/delay", {}, s.delay, s.delay, rw);
  f.makeBoundDoubleParam(d, "0/duration", {0.0, 1e9}, s.duration, s.duration, rw);
  f.makeInt64Param(i, "0/edge", {1, 3}, s.edge, fieldRef(s.edge), {}, rw);
  f.makeBoolBoundIntParam(i, "0/findlevel", {0, 1}, s.findLevel, fieldRef(s.findLevel), {}, rw);
  f.makeBoundDoubleParam(d, "0/level", {}, s.level, s.level, rw);
  f.makeBoundDoubleParam(d, "0/hysteresis", {}, s.hysteresis, s.hysteresis, rw);
  f.makeBoolBoundIntParam(i, "0/retrigger", {0, 1}, s.retrigger, fieldRef(s.retrigger), {}, rw);
  f.makeBoundStringParam(t, "0/triggernode", "", s.triggerNode, rw);
  f.makeInt64Param(i, "0/type", {0, 8}, s.type, fieldRef(s.type), {}, rw);
  f.makeBoundStringParam(t, "0/path", "", s.path, old);
  f.makeInt64Param(i, "0/source", {}, s.source, fieldRef(s.source), {}, old);
  f.makeInt64Param(i, "0/hwtrigsource", {}, s.hwTriggerMask, fieldRef(s.hwTriggerMask), {}, old);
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
