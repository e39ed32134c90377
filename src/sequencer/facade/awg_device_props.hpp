#pragma once

#include <cstdint>
#include <string>

#include "device/device_type.hpp"
#include "device/read_device_type.hpp"
#include "sequencer/awg_compiler_config.hpp"
#include "sequencer/sample_format.hpp"

namespace orvane {

// Sequencer types a caller may ask for; only VOVAV instruments depend on it.
enum SequencerType : std::int32_t {
  sequencerAuto = 0,
  sequencerQa = 1,
  sequencerSg = 2,
};

// What the system needs to know of one AWG core generation: where its image and enable nodes
// lie (templates with "$device$" and "$index$"), the largest image it takes, and the settings
// a compilation for it uses.
struct AwgDeviceProps {
  std::int32_t deviceCode = 0;
  std::string elfDataNode;
  std::string elfProgressNode;
  std::string enableNode;
  std::uint32_t maxElfSize = 0;
  std::uint32_t elfBaseAddress = 0;
  sequencer::SampleFormat sampleFormat = sequencer::SampleFormat::ostrand;
  bool directWaveAddressing = false;
  // The node whose integer value is the device's bitstream revision.
  std::string revisionNode;
};

// The AWG device code (1, 2, 4, 8, 16, 32) of an instrument model and sequencer type; 0 when
// the model has no AWG the compiler knows.
std::int32_t awgDeviceCode(DeviceTypeCode type, std::int32_t sequencerType);

// "Unsupported device or sequencer type (MODEL, sequencer: auto|QA|SG|unknown)."
std::string unsupportedDeviceMessage(DeviceTypeCode type, std::int32_t sequencerType);

// The properties of each code. KORAX instruments with option "ME" take images up to 2 GiB.
AwgDeviceProps makeOstrandProps();
AwgDeviceProps makePelmarProps(const DeviceType& type);
// The same for a type read from the data server on first use (reading errors pass through).
AwgDeviceProps makePelmarProps(LazyDeviceType& type);
AwgDeviceProps makeDunmereProps();
AwgDeviceProps makeTavrishQaProps();
AwgDeviceProps makeTavrishSgProps();
AwgDeviceProps makeTavrishQcSgProps();

// The properties of AWG device code `code` (1, 2, 4, 8, 16, 32); for code 2, `type` says whether
// option "ME" is installed. Throws VQException (0x801F) for any other code.
AwgDeviceProps awgDevicePropsOfCode(std::int32_t code, const DeviceType& type = DeviceType());

// A compiler configuration for the device: its code, wave memory word format, base address,
// largest image and addressing mode taken from `props`, FIFO play mode exactly for code 2
// (whose cores play from the FIFO), everything else at its default.
sequencer::AWGCompilerConfig compilerConfigFor(const AwgDeviceProps& props);

// The properties of the AWG of `type` for `sequencerType`. Throws VQException with the
// unsupported-device text and code 0x801F when there is none.
AwgDeviceProps makeAwgDeviceProps(const DeviceType& type, std::int32_t sequencerType);

}  // namespace orvane
