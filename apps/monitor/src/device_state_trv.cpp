#include "device_state_trv.hpp"

#include <fmt/format.h>

#include "device_state_korax.hpp"
#include "error_list.hpp"
#include "select_value.hpp"

namespace orvane::brevixmon {

namespace {

// The head both channel records register first; in a model holding both records the second
// registration finds the first one's properties.
struct ChannelsHead {
  const Property* clockSource;
  const Property* clockStatus;
  const Property* errors;
};

ChannelsHead addHead(DeviceState& owner) {
  ChannelsHead head{};
  head.clockSource = &owner.addProperty("/system/clocks/referenceclock/in/sourceactual", Property::kPlain);
  owner.addProperty("/system/clocks/referenceclock/in/freq", Property::kPlain);
  head.clockStatus = &owner.addProperty("/system/clocks/referenceclock/in/status", Property::kPlain);
  head.errors = &owner.addProperty("/raw/error/json/errors", Property::kHidden);
  return head;
}

// Connected by the input reference clock; executing 2 on a severe error, else 1 when any
// enable is 1, else 0.
ChannelsResult evaluateChannels(const Property& clockSource, const Property& clockStatus, const Property& errors,
                                const std::vector<const Property*>& enables) {
  ChannelsResult result;
  result.connected = referenceClockConnected(clockSource, clockStatus);
  if (hasSevereError(parseErrorSeverities(errors.stringValueOr("")))) {
    result.executing = 2;
    return result;
  }
  bool anyEnabled = false;
  for (const Property* enable : enables) anyEnabled = anyEnabled || isEnabled(*enable);
  result.executing = anyEnabled ? 1 : 0;
  return result;
}

}  // namespace

QaIntegrationSelector::QaIntegrationSelector(const Property& mode, const Property& spectroscopyLength,
                                             const Property& readoutLength, Property& length,
                                             const Property& spectroscopyDelay, const Property& readoutDelay,
                                             Property& delay)
    : mode_(mode),
      spectroscopyLength_(spectroscopyLength),
      readoutLength_(readoutLength),
      length_(length),
      spectroscopyDelay_(spectroscopyDelay),
      readoutDelay_(readoutDelay),
      delay_(delay) {}

void QaIntegrationSelector::update() {
  const auto mode = mode_.intValue();
  if (!mode) return;
  switch (low32(*mode)) {
    case 0:
      length_.setValue(spectroscopyLength_.value());
      delay_.setValue(spectroscopyDelay_.value());
      break;
    case 1:
      length_.setValue(readoutLength_.value());
      delay_.setValue(readoutDelay_.value());
      break;
    default:
      break;
  }
}

TrvQaChannels::TrvQaChannels(DeviceState& owner, int channels) {
  const ChannelsHead head = addHead(owner);
  clockSource_ = head.clockSource;
  clockStatus_ = head.clockStatus;
  errors_ = head.errors;
  const auto add = [&owner](int c, const char* leaf, int32_t flags) -> Property& {
    return owner.addProperty(fmt::format("/qachannels/{}/{}", c, leaf), flags);
  };
  for (int c = 0; c < channels; ++c) {
    for (const char* leaf : {"centerfreq", "input/on", "input/range", "input/overrangecount", "output/on",
                             "output/range"}) {
      add(c, leaf, Property::kPlain);
    }
    generatorEnables_.push_back(&add(c, "generator/enable", Property::kPlain));
    add(c, "generator/sequencer/triggered", Property::kPlain);
    const Property& mode = add(c, "mode", Property::kPlain);
    const Property& spectroscopyLength = add(c, "spectroscopy/length", Property::kHidden);
    const Property& readoutLength = add(c, "readout/integration/length", Property::kHidden);
    Property& length = add(c, "integration/length", Property::kDerived);
    const Property& spectroscopyDelay = add(c, "spectroscopy/delay", Property::kHidden);
    const Property& readoutDelay = add(c, "readout/integration/delay", Property::kHidden);
    Property& delay = add(c, "integration/delay", Property::kDerived);
    selectors_.push_back(std::make_unique<QaIntegrationSelector>(mode, spectroscopyLength, readoutLength, length,
                                                                 spectroscopyDelay, readoutDelay, delay));
    for (const char* leaf : {"oscs/0/freq", "oscs/0/gain", "readout/result/enable", "readout/result/source",
                             "readout/result/length", "readout/result/averages", "readout/result/acquired",
                             "readout/result/overdio"}) {
      add(c, leaf, Property::kPlain);
    }
  }
}

ChannelsResult TrvQaChannels::evaluate() {
  for (auto& selector : selectors_) selector->update();
  return evaluateChannels(*clockSource_, *clockStatus_, *errors_, generatorEnables_);
}

TrvSgChannels::TrvSgChannels(DeviceState& owner, int channels) {
  const ChannelsHead head = addHead(owner);
  clockSource_ = head.clockSource;
  clockStatus_ = head.clockStatus;
  errors_ = head.errors;
  for (int c = 0; c < channels; ++c) {
    for (const char* leaf : {"centerfreq", "output/on", "output/range", "output/rflfpath", "awg/modulation/enable",
                             "sines/0/oscselect", "sines/0/freq", "awg/commandtable/status", "awg/elf/progress",
                             "awg/waveform/memoryusage"}) {
      owner.addProperty(fmt::format("/sgchannels/{}/{}", c, leaf), Property::kPlain);
    }
    awgEnables_.push_back(&owner.addProperty(fmt::format("/sgchannels/{}/awg/enable", c), Property::kPlain));
  }
}

ChannelsResult TrvSgChannels::evaluate() {
  return evaluateChannels(*clockSource_, *clockStatus_, *errors_, awgEnables_);
}

DeviceStateTrvqa::DeviceStateTrvqa(std::string devid, int channels)
    : DeviceState(std::move(devid)), qa_(*this, channels) {}

void DeviceStateTrvqa::evaluate() {
  const ChannelsResult result = qa_.evaluate();
  if (result.connected) setConnected(*result.connected);
  if (result.executing) setExecuting(*result.executing);
}

DeviceStateTrvsg::DeviceStateTrvsg(std::string devid, int channels)
    : DeviceState(std::move(devid)), sg_(*this, channels) {}

void DeviceStateTrvsg::evaluate() {
  const ChannelsResult result = sg_.evaluate();
  if (result.connected) setConnected(*result.connected);
  if (result.executing) setExecuting(*result.executing);
}

DeviceStateVovav::DeviceStateVovav(std::string devid) : DeviceState(std::move(devid)), qa_(*this, 1), sg_(*this, 6) {}

namespace {

// The higher-priority value of the two parts (order 2, 1, 0); one absent gives the other.
std::optional<int32_t> combine(std::optional<int32_t> a, std::optional<int32_t> b) {
  if (!a) return b;
  if (!b) return a;
  return selectValueWithHighestPriority({*a, *b}, {2, 1, 0});
}

}  // namespace

void DeviceStateVovav::evaluate() {
  const ChannelsResult qa = qa_.evaluate();
  const ChannelsResult sg = sg_.evaluate();
  if (const auto connected = combine(qa.connected, sg.connected)) setConnected(*connected);
  if (const auto executing = combine(qa.executing, sg.executing)) setExecuting(*executing);
}

DeviceStateZivid::DeviceStateZivid(std::string devid)
    : DeviceState(std::move(devid)),
      externalClock_(addProperty("/system/extclk", Property::kPlain)),
      errors_(addProperty("/raw/error/json/errors", Property::kHidden)),
      awgEnable_(addProperty("/awgs/0/enable", Property::kPlain)) {
  for (const char* path : {"/awgs/0/sequencer/memoryusage", "/awgs/0/waveform/memoryusage", "/qas/0/monitor/length",
                           "/qas/0/monitor/averages", "/qas/0/integration/mode", "/qas/0/integration/length",
                           "/oscs/0/freq", "/qas/0/result/source", "/qas/0/result/length", "/qas/0/result/averages",
                           "/qas/0/result/acquired", "/qas/0/result/mode"}) {
    addProperty(path, Property::kPlain);
  }
  for (int i = 0; i < 2; ++i) {
    for (const char* leaf : {"range", "ac", "imp50"}) {
      addProperty(fmt::format("/sigins/{}/{}", i, leaf), Property::kPlain);
    }
    inputOverload_[i] = &addProperty(fmt::format("/sigins/{}/overload", i), Property::kDerived);
  }
  statusFlags_ = &addProperty("/status/flags/binary", Property::kHidden);
  for (int i = 0; i < 2; ++i) {
    addProperty(fmt::format("/sigouts/{}/on", i), Property::kPlain);
    addProperty(fmt::format("/sigouts/{}/range", i), Property::kPlain);
    addProperty(fmt::format("/awgs/0/outputs/{}/mode", i), Property::kPlain);
  }
}

void DeviceStateZivid::evaluate() {
  if (const auto flags = statusFlags_->intValue()) {
    for (int i = 0; i < 2; ++i) inputOverload_[i]->setValue(NodeValue(int64_t{(*flags >> i) & 1}));
  }
  if (const auto clock = externalClock_.intValue()) setConnected(low32(*clock) == 1 ? 1 : 0);

  if (hasSevereError(parseErrorSeverities(errors_.stringValueOr("")))) {
    setExecuting(2);
    return;
  }
  if (const auto enable = awgEnable_.intValue()) setExecuting(*enable == 1 ? 1 : 0);
}

}  // namespace orvane::brevixmon
