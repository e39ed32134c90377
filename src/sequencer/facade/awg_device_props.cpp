#include "sequencer/facade/awg_device_props.hpp"

#include "foundation/exceptions.hpp"

namespace orvane {

namespace {

using sequencer::SampleFormat;

struct NodeTemplates {
  const char* elfData;
  const char* elfProgress;
  const char* enable;
};

constexpr NodeTemplates kAwgs{"/$device$/awgs/$index$/elf/data", "/$device$/awgs/$index$/elf/progress",
                              "/$device$/awgs/$index$/enable"};
constexpr NodeTemplates kQaChannels{"/$device$/qachannels/$index$/generator/elf/data",
                                    "/$device$/qachannels/$index$/generator/elf/progress",
                                    "/$device$/qachannels/$index$/generator/enable"};
constexpr NodeTemplates kSgChannels{"/$device$/sgchannels/$index$/awg/elf/data",
                                    "/$device$/sgchannels/$index$/awg/elf/progress",
                                    "/$device$/sgchannels/$index$/awg/enable"};

constexpr std::uint32_t k256MiB = 0x10000000;
constexpr std::uint32_t k2GiB = 0x80000000;
constexpr const char* kFpgaRevision = "/$device$/system/fpgarevision";

AwgDeviceProps props(std::int32_t code, const NodeTemplates& nodes, std::uint32_t maxElfSize, std::uint32_t base,
                     SampleFormat format, bool direct, const char* revisionNode) {
  return AwgDeviceProps{code, nodes.elfData, nodes.elfProgress, nodes.enable, maxElfSize, base, format, direct,
                        revisionNode};
}

const char* sequencerName(std::int32_t sequencerType) {
  switch (sequencerType) {
    case sequencerAuto: return "auto";
    case sequencerQa: return "QA";
    case sequencerSg: return "SG";
    default: return "unknown";
  }
}

}  // namespace

std::int32_t awgDeviceCode(DeviceTypeCode type, std::int32_t sequencerType) {
  switch (type) {
    case DeviceTypeCode::KEX:
    case DeviceTypeCode::DAREV:
    case DeviceTypeCode::KEXAWG:
    case DeviceTypeCode::KEXIA: return 1;
    case DeviceTypeCode::KORAX4:
    case DeviceTypeCode::KORAX8: return 2;
    case DeviceTypeCode::ZIVID: return 4;
    case DeviceTypeCode::TRVQA2:
    case DeviceTypeCode::TRVQA4: return 8;
    case DeviceTypeCode::TRVSG4:
    case DeviceTypeCode::TRVSG8: return 16;
    case DeviceTypeCode::VOVAV:
      return sequencerType == sequencerQa ? 8 : sequencerType == sequencerSg ? 32 : 0;
    default: return 0;
  }
}

std::string unsupportedDeviceMessage(DeviceTypeCode type, std::int32_t sequencerType) {
  return "Unsupported device or sequencer type (" + deviceTypeName(type) + ", sequencer: " +
         sequencerName(sequencerType) + ").";
}

AwgDeviceProps makeOstrandProps() {
  return props(1, kAwgs, k256MiB, 0xD0000000, SampleFormat::ostrand, false, kFpgaRevision);
}

AwgDeviceProps makePelmarProps(const DeviceType& type) {
  return props(2, kAwgs, type.hasOption(DeviceOption::ME) ? k2GiB : k256MiB, 0x80000000, SampleFormat::pelmar, true,
               "/$device$/system/slaverevision");
}

AwgDeviceProps makePelmarProps(LazyDeviceType& type) { return makePelmarProps(type.get()); }

AwgDeviceProps makeDunmereProps() {
  return props(4, kAwgs, k256MiB, 0xD0000000, SampleFormat::ostrand, false, kFpgaRevision);
}

AwgDeviceProps makeTavrishQaProps() {
  return props(8, kQaChannels, k2GiB, 0, SampleFormat::ostrandQa, false, kFpgaRevision);
}

AwgDeviceProps makeTavrishSgProps() {
  return props(16, kSgChannels, k2GiB, 0, SampleFormat::pelmar, true, kFpgaRevision);
}

AwgDeviceProps makeTavrishQcSgProps() {
  return props(32, kSgChannels, k2GiB, 0, SampleFormat::pelmar, true, kFpgaRevision);
}

AwgDeviceProps awgDevicePropsOfCode(std::int32_t code, const DeviceType& type) {
  switch (code) {
    case 1: return makeOstrandProps();
    case 2: return makePelmarProps(type);
    case 4: return makeDunmereProps();
    case 8: return makeTavrishQaProps();
    case 16: return makeTavrishSgProps();
    case 32: return makeTavrishQcSgProps();
    default: ORVANE_THROW(VQException("No AWG device code " + std::to_string(code) + ".", VQ_ERROR_INVALID_ARGUMENT));
  }
}

sequencer::AWGCompilerConfig compilerConfigFor(const AwgDeviceProps& props) {
  sequencer::AWGCompilerConfig config;
  config.deviceCode = props.deviceCode;
  config.sampleFormat = props.sampleFormat;
  config.elfBaseAddress = props.elfBaseAddress;
  config.maxElfSize = props.maxElfSize;
  config.directWaveAddressing = props.directWaveAddressing;
  config.fifoMode = props.deviceCode == 2;
  return config;
}

AwgDeviceProps makeAwgDeviceProps(const DeviceType& type, std::int32_t sequencerType) {
  const std::int32_t code = awgDeviceCode(type.getType(), sequencerType);
  if (code == 0) ORVANE_THROW(VQException(unsupportedDeviceMessage(type.getType(), sequencerType), VQ_ERROR_INVALID_ARGUMENT));
  return awgDevicePropsOfCode(code, type);
}

}  // namespace orvane
