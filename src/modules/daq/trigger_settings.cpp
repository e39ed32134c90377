#include "modules/daq/trigger_settings.hpp"

#include <array>
#include <regex>
#include <span>
#include <string_view>
#include <utility>

#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

// The sample classes a trigger node can name.
enum class NodeClass { demodOrImpedance, auxIn, counter, triggerStream, other };

NodeClass classify(const std::string& lowerPath) {
  static const std::regex demodOrImpedance("/dev[0-9]+/(demods|imps)/[0-9]+/sample");
  static const std::regex auxIn("/dev[0-9]+/auxins/[0-9]+/sample");
  static const std::regex counter("/dev[0-9]+/cnts/[0-9]+/sample");
  static const std::regex triggerStream("/dev[0-9]+/triggers/streams/[0-9]+/sample");
  if (std::regex_match(lowerPath, demodOrImpedance)) return NodeClass::demodOrImpedance;
  if (std::regex_match(lowerPath, auxIn)) return NodeClass::auxIn;
  if (std::regex_match(lowerPath, counter)) return NodeClass::counter;
  if (std::regex_match(lowerPath, triggerStream)) return NodeClass::triggerStream;
  return NodeClass::other;
}

using MaskEntry = std::pair<std::string_view, std::int64_t>;

std::int64_t lookUp(std::span<const MaskEntry> table, std::string_view name) {
  for (const auto& [key, mask] : table) {
    if (key == name) return mask;
  }
  return 0;
}

constexpr std::int64_t kNotFound = -1;

std::int64_t demodOrImpedanceIndex(std::string_view name) {
  if (name == "x" || name == "realz") return 0;
  if (name == "y" || name == "imagz") return 1;
  if (name == "r" || name == "absz") return 2;
  if (name == "theta" || name == "angle" || name == "phasez") return 3;
  if (name.starts_with("freq")) return 4;
  if (name == "phase") return 5;
  if (name == "auxin0" || name == "param0") return 6;
  if (name == "auxin1" || name == "param1") return 7;
  if (name == "dio") return 8;
  if (name.starts_with("trig")) return kHardwareTriggerSource;
  return kNotFound;
}

}  // namespace

void TriggerSettings::setHysteresis(double h) {
  hysteresis = h;
  lowerArmOffset = (edge & kRisingEdge) != 0 ? -h : 0.0;
  upperArmOffset = (edge & kFallingEdge) != 0 ? h : 0.0;
}

std::int64_t signalIndexFromNode(const PathSignalPair& pair) {
  const std::string path = toLowerAscii(pair.path);
  const std::string name = toLowerAscii(pair.signalName);
  std::int64_t index = kNotFound;
  switch (classify(path)) {
    case NodeClass::demodOrImpedance:
      index = demodOrImpedanceIndex(name);
      break;
    case NodeClass::auxIn:
      if (name == "auxin0") index = 6;
      if (name == "auxin1") index = 7;
      break;
    case NodeClass::counter:
      if (name == "value") index = 9;
      if (name.starts_with("trig")) index = kHardwareTriggerSource;
      break;
    case NodeClass::triggerStream:
      index = kHardwareTriggerSource;
      break;
    case NodeClass::other:
      break;
  }
  if (index == kNotFound) {
    ORVANE_THROW(VQAPIException("Illegal source path/signal for trigger: " + pair.toString() + "."));
  }
  return index;
}

std::int64_t hwTriggerIndexFromNode(const PathSignalPair& pair) {
  static constexpr MaskEntry kDemodOrImpedance[] = {
      {"trigin1", 0x4},          {"trigin2", 0x8},          {"trigin3", 0x1},          {"trigin4", 0x2},
      {"trigdio0", 0x1},         {"trigdio1", 0x2},         {"trigout1", 0x40},        {"trigout2", 0x80},
      {"trigout3", 0x10},        {"trigout4", 0x20},        {"trigdemod1phase", 0x100}, {"trigdemod4phase", 0x100},
      {"trigdemod2phase", 0x200}, {"trigdemod8phase", 0x200}, {"trigawgtrig1", 0x400},  {"trigawgtrig2", 0x800},
      {"trigawgtrig3", 0x1000},  {"trigawgtrig4", 0x2000},  {"trigawgmarker1", 0x4000}, {"trigawgmarker2", 0x8000},
      {"trigawgmarker3", 0x10000}, {"trigawgmarker4", 0x20000},
  };
  static constexpr MaskEntry kCounter[] = {
      {"trigin1", 0x4},       {"trigin2", 0x8},        {"trigin3", 0x1},        {"trigin4", 0x2},
      {"trigawgtrig1", 0x400}, {"trigawgtrig2", 0x800}, {"trigawgtrig3", 0x1000}, {"trigawgtrig4", 0x2000},
      {"triginhd1", 0x1},     {"triginhd2", 0x2},      {"triginhd3", 0x4},      {"triginhd4", 0x8},
      {"triginhd5", 0x10},    {"triginhd6", 0x20},     {"triginhd7", 0x40},     {"triginhd8", 0x80},
  };
  static constexpr MaskEntry kTriggerStream[] = {
      {"trigin1", 0x1},      {"trigin2", 0x2},      {"trigin3", 0x4},      {"trigin4", 0x8},
      {"trigin5", 0x10},     {"trigin6", 0x20},     {"trigin7", 0x40},     {"trigin8", 0x80},
      {"trigawgtrig1", 0x1}, {"trigawgtrig2", 0x2}, {"trigawgtrig3", 0x4}, {"trigawgtrig4", 0x8},
      {"trigmiss1", 0x1},    {"trigmiss2", 0x2},    {"trigmiss3", 0x4},    {"trigmiss4", 0x8},
      {"trigmiss5", 0x10},   {"trigmiss6", 0x20},   {"trigmiss7", 0x40},   {"trigmiss8", 0x80},
  };
  const std::string path = toLowerAscii(pair.path);
  const std::string name = toLowerAscii(pair.signalName);
  std::int64_t mask = 0;
  switch (classify(path)) {
    case NodeClass::demodOrImpedance:
      mask = lookUp(kDemodOrImpedance, name);
      break;
    case NodeClass::counter:
      mask = lookUp(kCounter, name);
      break;
    case NodeClass::triggerStream:
      mask = lookUp(kTriggerStream, name);
      break;
    case NodeClass::auxIn:
    case NodeClass::other:
      break;
  }
  if (mask == 0) {
    ORVANE_THROW(VQAPIException("Illegal source path/signal for HW trigger: " + pair.toString() + "."));
  }
  return mask;
}

}  // namespace orvane
