#include "device_state_korax.hpp"

#include <fmt/format.h>

#include "error_list.hpp"

namespace orvane::brevixmon {

int32_t low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

bool isEnabled(const Property& property) {
  const auto value = property.intValue();
  return value && *value == 1;
}

std::optional<int32_t> referenceClockConnected(const Property& source, const Property& status) {
  const auto sourceValue = source.intValue();
  const auto statusValue = status.intValue();
  if (!sourceValue || !statusValue) return std::nullopt;
  if (low32(*sourceValue) != 2) return 0;
  switch (low32(*statusValue)) {
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return 0;
  }
}

OutputSignalSummary::OutputSignalSummary(const Property& mode, const Property& awgEnable0,
                                         const Property& awgEnable1, const Property& sineEnable0,
                                         const Property& sineEnable1, Property& signal, int n)
    : mode_(mode),
      awgEnable0_(awgEnable0),
      awgEnable1_(awgEnable1),
      sineEnable0_(sineEnable0),
      sineEnable1_(sineEnable1),
      signal_(signal),
      awgLabel0_(makeLabel("AWG", n, 0)),
      awgLabel1_(makeLabel("AWG", n, 1)),
      sineLabel0_(makeLabel("Sine", n, 0)),
      sineLabel1_(makeLabel("Sine", n, 1)) {}

std::string OutputSignalSummary::makeLabel(const std::string& prefix, int n, int k) {
  return fmt::format("{}{}{}", prefix, " ", 2 * (n / 2) + k + 1);
}

void OutputSignalSummary::update() {
  const Property* inputs[] = {&mode_, &awgEnable0_, &awgEnable1_, &sineEnable0_, &sineEnable1_};
  bool anyUpdated = false;
  for (const Property* input : inputs) {
    if (!input->hasValue()) return;
    anyUpdated = anyUpdated || input->isUpdated();
  }
  if (!anyUpdated) return;

  static constexpr const char* kTimes = "\u00d7";
  const int32_t mode = low32(*mode_.intValue());
  std::string text;
  if (isEnabled(sineEnable0_)) text += sineLabel0_ + " + ";
  if (isEnabled(sineEnable1_)) text += sineLabel1_ + " + ";
  if (isEnabled(awgEnable0_)) {
    text += awgLabel0_;
    if (mode == 1 || mode == 3) text += kTimes + sineLabel0_;
    if (mode == 2 || mode == 4) text += kTimes + sineLabel1_;
    if (mode == 5) text += std::string(kTimes) + "PZ";
    text += " + ";
  }
  if (isEnabled(awgEnable1_)) {
    text += awgLabel1_;
    if (mode == 1 || mode == 4) text += kTimes + sineLabel0_;
    if (mode == 2 || mode == 3) text += kTimes + sineLabel1_;
    if (mode == 5) text += std::string(kTimes) + "PZ";
    text += " + ";
  }
  if (!text.empty()) text.resize(text.size() - 3);
  signal_.setValue(NodeValue(std::move(text)));
}

DeviceStateKorax::DeviceStateKorax(std::string devid, int outputs)
    : DeviceState(std::move(devid)),
      clockSource_(addProperty("/system/clocks/referenceclock/source", Property::kPlain)),
      // The frequency, registered between source and status, is only shown.
      clockStatus_((addProperty("/system/clocks/referenceclock/freq", Property::kPlain),
                    addProperty("/system/clocks/referenceclock/status", Property::kPlain))),
      errors_(addProperty("/raw/error/json/errors", Property::kHidden)) {
  const int cores = outputs / 2;
  for (int core = 0; core < cores; ++core) {
    awgEnables_.push_back(&addProperty(fmt::format("/awgs/{}/enable", core), Property::kPlain));
    addProperty(fmt::format("/awgs/{}/sequencer/memoryusage", core), Property::kPlain);
    addProperty(fmt::format("/awgs/{}/waveform/memoryusage", core), Property::kPlain);
    for (int j = 0; j < 2; ++j) {
      const int n = 2 * core + j;
      const std::string output = fmt::format("/awgs/{}/outputs/{}", core, j);
      const Property& mode = addProperty(output + "/modulation/mode", Property::kHidden);
      const Property& awg0 = addProperty(output + "/enables/0", Property::kHidden);
      const Property& awg1 = addProperty(output + "/enables/1", Property::kHidden);
      const Property& sine0 = addProperty(fmt::format("/sines/{}/enables/{}", 2 * core, j), Property::kHidden);
      const Property& sine1 = addProperty(fmt::format("/sines/{}/enables/{}", 2 * core + 1, j), Property::kHidden);
      Property& signal = addProperty(fmt::format("/sigouts/{}/signal", n), Property::kDerived);
      summaries_.push_back(std::make_unique<OutputSignalSummary>(mode, awg0, awg1, sine0, sine1, signal, n));
      for (const char* leaf : {"offset", "delay", "direct", "range", "over", "filter", "on"}) {
        addProperty(fmt::format("/sigouts/{}/{}", n, leaf), Property::kPlain);
      }
    }
  }
  for (int k = 0; k < 2 * outputs; ++k) addProperty(fmt::format("/oscs/{}/freq", k), Property::kPlain);
}

void DeviceStateKorax::evaluate() {
  for (auto& summary : summaries_) summary->update();

  if (const auto connected = referenceClockConnected(clockSource_, clockStatus_)) setConnected(*connected);

  if (hasSevereError(parseErrorSeverities(errors_.stringValueOr("")))) {
    setExecuting(2);
    return;
  }
  bool anyEnabled = false;
  for (const Property* enable : awgEnables_) anyEnabled = anyEnabled || isEnabled(*enable);
  setExecuting(anyEnabled ? 1 : 0);
}

DeviceStateHolva::DeviceStateHolva(std::string devid)
    : DeviceState(std::move(devid)),
      portStatus_([this] {
        std::vector<const Property*> ports;
        for (int port = 0; port < kPorts; ++port) {
          ports.push_back(&addProperty(fmt::format("/tsyncs/{}/connection/status", port), Property::kPlain));
          for (const char* leaf : {"serial", "devtype", "alias"}) {
            addProperty(fmt::format("/tsyncs/{}/connection/{}", port, leaf), Property::kPlain);
          }
        }
        return ports;
      }()),
      errors_(addProperty("/raw/error/json/errors", Property::kHidden)),
      executionEnable_(addProperty("/execution/enable", Property::kPlain)) {}

void DeviceStateHolva::evaluate() {
  int32_t connected = 0;
  for (const Property* port : portStatus_) {
    const auto status = port->intValue();
    if (!status) continue;
    const auto value = static_cast<uint32_t>(*status);
    if (value == 2) connected = 1;
    if (value > 2) {
      connected = 2;
      break;
    }
  }
  setConnected(connected);

  if (hasSevereError(parseErrorSeverities(errors_.stringValueOr("")))) {
    setExecuting(2);
    return;
  }
  if (const auto enable = executionEnable_.intValue()) setExecuting(*enable == 1 ? 1 : 0);
}

}  // namespace orvane::brevixmon
