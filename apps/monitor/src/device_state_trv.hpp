#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_state.hpp"

namespace orvane::brevixmon {

// What a channel record concluded; an absent part leaves the device's value as it is.
struct ChannelsResult {
  std::optional<int32_t> connected;
  std::optional<int32_t> executing;
};

// Of one quantum-analyzer channel: copies the spectroscopy (mode 0) or the readout (mode 1)
// integration length and delay into the derived integration length and delay.
class QaIntegrationSelector {
 public:
  QaIntegrationSelector(const Property& mode, const Property& spectroscopyLength,
                        const Property& readoutLength, Property& length, const Property& spectroscopyDelay,
                        const Property& readoutDelay, Property& delay);

  void update();

 private:
  const Property& mode_;
  const Property& spectroscopyLength_;
  const Property& readoutLength_;
  Property& length_;
  const Property& spectroscopyDelay_;
  const Property& readoutDelay_;
  Property& delay_;
};

// The properties and rules shared by the quantum-analyzer channels of a TRV instrument; registers
// its properties on the owning model. Connected follows the input reference clock; executing is
// 2 on a severe error, else 1 when a channel's generator is enabled, else 0.
class TrvQaChannels {
 public:
  TrvQaChannels(DeviceState& owner, int channels);

  ChannelsResult evaluate();

 private:
  const Property* clockSource_ = nullptr;
  const Property* clockStatus_ = nullptr;
  const Property* errors_ = nullptr;
  std::vector<const Property*> generatorEnables_;
  std::vector<std::unique_ptr<QaIntegrationSelector>> selectors_;
};

// As `TrvQaChannels` for the signal-generator channels, with the AWG enables in place of the
// generator enables.
class TrvSgChannels {
 public:
  TrvSgChannels(DeviceState& owner, int channels);

  ChannelsResult evaluate();

 private:
  const Property* clockSource_ = nullptr;
  const Property* clockStatus_ = nullptr;
  const Property* errors_ = nullptr;
  std::vector<const Property*> awgEnables_;
};

// Model of the quantum analyzers TRVQA2 and TRVQA4.
class DeviceStateTrvqa final : public DeviceState {
 public:
  // `channels` is 2 or 4.
  DeviceStateTrvqa(std::string devid, int channels);

 private:
  void evaluate() override;
  TrvQaChannels qa_;
};

// Model of the signal generators TRVSG4 and TRVSG8.
class DeviceStateTrvsg final : public DeviceState {
 public:
  // `channels` is 4 or 8.
  DeviceStateTrvsg(std::string devid, int channels);

 private:
  void evaluate() override;
  TrvSgChannels sg_;
};

// Model of the VOVAV: one quantum-analyzer channel and six signal-generator channels sharing one
// reference clock and error list. Each summary is the higher of the two records' values (one
// absent: the other; both absent: unchanged).
class DeviceStateVovav final : public DeviceState {
 public:
  explicit DeviceStateVovav(std::string devid);

 private:
  void evaluate() override;
  TrvQaChannels qa_;
  TrvSgChannels sg_;
};

// Model of the ZIVID: connected follows the external clock (1 when it is 1, else 0); executing
// is 2 on a severe error, else follows the AWG enable. The two input-overload properties are
// derived from bits 0 and 1 of the status flags.
class DeviceStateZivid final : public DeviceState {
 public:
  explicit DeviceStateZivid(std::string devid);

 private:
  void evaluate() override;

  const Property& externalClock_;
  const Property& errors_;
  const Property& awgEnable_;
  const Property* statusFlags_ = nullptr;
  std::array<Property*, 2> inputOverload_{};
};

}  // namespace orvane::brevixmon
