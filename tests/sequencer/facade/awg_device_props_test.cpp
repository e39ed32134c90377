#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "sequencer/facade/awg_device_props.hpp"

namespace orvane::testing {
namespace {

using sequencer::SampleFormat;

TEST(AwgDeviceCode, FollowsTheModelAndOnlyForVovavTheSequencerType) {
  struct Case {
    DeviceTypeCode type;
    std::int32_t sequencer;
    std::int32_t code;
  };
  const std::vector<Case> cases = {
      {DeviceTypeCode::KEX, sequencerAuto, 1},    {DeviceTypeCode::DAREV, sequencerSg, 1},
      {DeviceTypeCode::KEXAWG, sequencerAuto, 1}, {DeviceTypeCode::KEXIA, sequencerQa, 1},
      {DeviceTypeCode::KORAX4, sequencerAuto, 2}, {DeviceTypeCode::KORAX8, sequencerQa, 2},
      {DeviceTypeCode::ZIVID, sequencerAuto, 4},  {DeviceTypeCode::TRVQA2, sequencerAuto, 8},
      {DeviceTypeCode::TRVQA4, sequencerSg, 8},   {DeviceTypeCode::VOVAV, sequencerQa, 8},
      {DeviceTypeCode::TRVSG4, sequencerAuto, 16}, {DeviceTypeCode::TRVSG8, sequencerQa, 16},
      {DeviceTypeCode::VOVAV, sequencerSg, 32},   {DeviceTypeCode::VOVAV, sequencerAuto, 0},
      {DeviceTypeCode::VOVAV, 7, 0},              {DeviceTypeCode::KORAX, sequencerAuto, 0},
      {DeviceTypeCode::TRV, sequencerSg, 0},      {DeviceTypeCode::VRN, sequencerAuto, 0},
      {DeviceTypeCode::None, sequencerAuto, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(deviceTypeName(c.type) + " sequencer " + std::to_string(c.sequencer));
    EXPECT_EQ(awgDeviceCode(c.type, c.sequencer), c.code);
  }
}

TEST(AwgDeviceProps, EachCodeHasItsTemplatesLimitsAndCompilerSettings) {
  struct Case {
    const char* type;
    const char* options;
    std::int32_t sequencer;
    AwgDeviceProps props;
  };
  const AwgDeviceProps awgs{0,
                            "/$device$/awgs/$index$/elf/data",
                            "/$device$/awgs/$index$/elf/progress",
                            "/$device$/awgs/$index$/enable",
                            0,
                            0,
                            SampleFormat::ostrand,
                            false,
                            "/$device$/system/fpgarevision"};
  const AwgDeviceProps qa{0,
                          "/$device$/qachannels/$index$/generator/elf/data",
                          "/$device$/qachannels/$index$/generator/elf/progress",
                          "/$device$/qachannels/$index$/generator/enable",
                          0,
                          0,
                          SampleFormat::ostrand,
                          false,
                          "/$device$/system/fpgarevision"};
  const AwgDeviceProps sg{0,
                          "/$device$/sgchannels/$index$/awg/elf/data",
                          "/$device$/sgchannels/$index$/awg/elf/progress",
                          "/$device$/sgchannels/$index$/awg/enable",
                          0,
                          0,
                          SampleFormat::ostrand,
                          false,
                          "/$device$/system/fpgarevision"};
  auto with = [](AwgDeviceProps p, std::int32_t code, std::uint32_t maxElf, std::uint32_t base, SampleFormat format,
                 bool direct) {
    p.deviceCode = code;
    p.maxElfSize = maxElf;
    p.elfBaseAddress = base;
    p.sampleFormat = format;
    p.directWaveAddressing = direct;
    return p;
  };
  AwgDeviceProps korax = with(awgs, 2, 0x10000000, 0x80000000, SampleFormat::pelmar, true);
  korax.revisionNode = "/$device$/system/slaverevision";
  AwgDeviceProps koraxMe = korax;
  koraxMe.maxElfSize = 0x80000000;

  const std::vector<Case> cases = {
      {"DAREV", "", sequencerAuto, with(awgs, 1, 0x10000000, 0xD0000000, SampleFormat::ostrand, false)},
      {"KEXIA", "", sequencerSg, with(awgs, 1, 0x10000000, 0xD0000000, SampleFormat::ostrand, false)},
      {"KORAX4", "", sequencerAuto, korax},
      {"KORAX4", "ME", sequencerAuto, koraxMe},
      {"KORAX8", "ME", sequencerQa, koraxMe},
      {"ZIVID", "", sequencerAuto, with(awgs, 4, 0x10000000, 0xD0000000, SampleFormat::ostrand, false)},
      {"TRVQA2", "", sequencerAuto, with(qa, 8, 0x80000000, 0, SampleFormat::ostrandQa, false)},
      {"VOVAV", "", sequencerQa, with(qa, 8, 0x80000000, 0, SampleFormat::ostrandQa, false)},
      {"TRVSG8", "", sequencerAuto, with(sg, 16, 0x80000000, 0, SampleFormat::pelmar, true)},
      {"VOVAV", "", sequencerSg, with(sg, 32, 0x80000000, 0, SampleFormat::pelmar, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " [" + c.options + "] sequencer " + std::to_string(c.sequencer));
    const AwgDeviceProps p = makeAwgDeviceProps(makeDeviceType(c.type, c.options), c.sequencer);
    EXPECT_EQ(p.deviceCode, c.props.deviceCode);
    EXPECT_EQ(p.elfDataNode, c.props.elfDataNode);
    EXPECT_EQ(p.elfProgressNode, c.props.elfProgressNode);
    EXPECT_EQ(p.enableNode, c.props.enableNode);
    EXPECT_EQ(p.maxElfSize, c.props.maxElfSize);
    EXPECT_EQ(p.elfBaseAddress, c.props.elfBaseAddress);
    EXPECT_EQ(p.sampleFormat, c.props.sampleFormat);
    EXPECT_EQ(p.directWaveAddressing, c.props.directWaveAddressing);
    EXPECT_EQ(p.revisionNode, c.props.revisionNode);
  }
}

TEST(AwgDeviceProps, ModelsWithoutAnAwgAreRefusedNamingModelAndSequencer) {
  struct Case {
    const char* type;
    std::int32_t sequencer;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"VOVAV", sequencerAuto, "Unsupported device or sequencer type (VOVAV, sequencer: auto)."},
      {"VOVAV", 5, "Unsupported device or sequencer type (VOVAV, sequencer: unknown)."},
      {"KORAX", sequencerSg, "Unsupported device or sequencer type (KORAX, sequencer: SG)."},
      {"TRV", sequencerQa, "Unsupported device or sequencer type (TRV, sequencer: QA)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const DeviceType type = makeDeviceType(c.type, "");
    EXPECT_EQ(unsupportedDeviceMessage(type.getType(), c.sequencer), c.text);
    try {
      makeAwgDeviceProps(type, c.sequencer);
      ADD_FAILURE() << "nothing thrown";
    } catch (const VQException& e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.code(), 0x801F);
    }
  }
}

TEST(AwgDeviceProps, ACompilerConfigurationTakesTheDeviceSettingsAndFifoModeOnlyForKorax) {
  for (const std::int32_t code : {1, 2, 4, 8, 16, 32}) {
    SCOPED_TRACE(code);
    const AwgDeviceProps props = awgDevicePropsOfCode(code);
    const sequencer::AWGCompilerConfig config = compilerConfigFor(props);
    EXPECT_EQ(config.deviceCode, code);
    EXPECT_EQ(config.sampleFormat, props.sampleFormat);
    EXPECT_EQ(config.elfBaseAddress, props.elfBaseAddress);
    EXPECT_EQ(config.directWaveAddressing, props.directWaveAddressing);
    EXPECT_EQ(config.fifoMode, code == 2);
    EXPECT_EQ(config.coreCount, 1u);
  }
  for (const std::int32_t code : {0, 3, 64}) {
    try {
      awgDevicePropsOfCode(code);
      ADD_FAILURE() << "nothing thrown for " << code;
    } catch (const VQException& e) {
      EXPECT_EQ(e.code(), 0x801F);
    }
  }
}

}  // namespace
}  // namespace orvane::testing
