#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device_state.hpp"

namespace orvane::brevixmon {

// The text of one signal output of an arbitrary waveform generator: which sines and AWG
// channels (with their modulation) reach output n, such as "Sine 1 + AWG 1×Sine 1". Rebuilt
// only when one of its five inputs changed in the current pass and all five hold a value.
class OutputSignalSummary {
 public:
  // `n` is the output number; the inputs belong to AWG core n / 2, output n mod 2 of that core.
  OutputSignalSummary(const Property& mode, const Property& awgEnable0, const Property& awgEnable1,
                      const Property& sineEnable0, const Property& sineEnable1, Property& signal, int n);

  // "<prefix> <2 * (n / 2) + k + 1>": outputs 0 and 1 carry AWG 1, AWG 2, Sine 1 and Sine 2.
  static std::string makeLabel(const std::string& prefix, int n, int k);

  // Rebuilds the signal text (see the class comment); "×" is U+00D7 in UTF-8.
  void update();

 private:
  const Property& mode_;
  const Property& awgEnable0_;
  const Property& awgEnable1_;
  const Property& sineEnable0_;
  const Property& sineEnable1_;
  Property& signal_;
  std::string awgLabel0_;
  std::string awgLabel1_;
  std::string sineLabel0_;
  std::string sineLabel1_;
};

// Model of the arbitrary waveform generators KORAX4 and KORAX8. Connected follows the reference
// clock (source 2 with status 0: 1, status 1: 2, else 0; unchanged until both are known);
// executing is 2 on a severe error, else 1 when any AWG core is enabled, else 0. Integer
// properties must hold integers: anything else throws std::bad_variant_access from `update`.
class DeviceStateKorax final : public DeviceState {
 public:
  // `outputs` is 4 or 8: two outputs per AWG core.
  DeviceStateKorax(std::string devid, int outputs);

 private:
  void evaluate() override;

  const Property& clockSource_;
  const Property& clockStatus_;
  const Property& errors_;
  std::vector<const Property*> awgEnables_;
  std::vector<std::unique_ptr<OutputSignalSummary>> summaries_;
};

// Model of the system controller with its 18 Tsync ports. Connected is 1 when some port reports
// status 2, 2 as soon as one reports more (read as an unsigned 32-bit number), else 0; executing
// is 2 on a severe error, else follows "/execution/enable" (unchanged while that is unknown).
class DeviceStateHolva final : public DeviceState {
 public:
  static constexpr int kPorts = 18;

  explicit DeviceStateHolva(std::string devid);

 private:
  void evaluate() override;

  std::vector<const Property*> portStatus_;
  const Property& errors_;
  const Property& executionEnable_;
};

// Connected as the reference clock tells it: only when both values are known; source 2 with
// status 0 gives 1, with status 1 gives 2, anything else 0 (both compared by their low 32 bits).
std::optional<int32_t> referenceClockConnected(const Property& source, const Property& status);

// True when the property holds the integer 1; false while it holds nothing.
bool isEnabled(const Property& property);

// The low 32 bits of an integer property.
int32_t low32(int64_t value);

}  // namespace orvane::brevixmon
