#pragma once

// The AWG core generations the module drives through one interface, and the rules by which
// each turns the module's settings into a list of cores.

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/device_type_code.hpp"
#include "sequencer/facade/awg_device_props.hpp"

namespace orvane {

class ClientSession;

namespace detail {
class AwgDevice;
}

// The module's settings and the core list its flavour derives from them. Entry k of the
// per-core lists describes core k; the master core is started last and stopped first.
struct AwgModuleSettings {
  std::string device;
  std::uint64_t index = 0;
  std::string sourceFile;
  std::string sourceString;
  std::string waveforms;
  bool uploadAfterCompile = true;
  std::string elfFile;
  bool uploadRequest = false;
  std::uint64_t mdsGroup = 0;
  bool compileRequest = false;
  std::ostringstream status;
  std::vector<std::string> deviceNames;
  std::uint64_t coreCount = 0;
  std::vector<std::shared_ptr<detail::AwgDevice>> coreDevices;
  std::vector<std::uint64_t> coreIndices;
  std::uint64_t masterPosition = 0;
  std::uint64_t firstEnableIndex = 0;
  std::int32_t compileStatus = -1;
};

// The AWG device code of the instrument `device` for `sequencerType`, with its type code.
// Errors of reading the type pass through.
std::pair<DeviceTypeCode, std::int32_t> awgDeviceCode(ClientSession& session, const std::string& device,
                                                      std::int32_t sequencerType);

// Cores a KORAX instrument combines (KORAX4 2, KORAX8 4) and the one that leads them (0, 3).
// Any other type throws VQException with the unsupported-device text.
std::uint64_t getNumCombinedCores(DeviceTypeCode type);
std::uint64_t getMasterIndex(DeviceTypeCode type);

// Whether the instrument plays from its FIFO ("raw/system/awg/fifoplay"; false without it).
bool readFifoPlay(const std::string& device, ClientSession& session);

namespace detail {

// One AWG core generation of one instrument: its node templates and limits, and how it
// lists the cores the module drives.
class AwgDevice {
 public:
  AwgDevice(AwgDeviceProps props, ClientSession& session, std::string device)
      : props_(std::move(props)), session_(&session), device_(std::move(device)) {}
  AwgDevice(const AwgDevice&) = default;
  AwgDevice& operator=(const AwgDevice&) = delete;
  virtual ~AwgDevice() = default;

  virtual bool fifoPlay() const = 0;
  // Hz; NaN when the generation has no sample clock node to compile for.
  virtual double sampleClock() const = 0;
  // Fills the settings' core list. `apply`: problems throw, and group devices are switched
  // into group mode; otherwise a problem only returns false.
  virtual bool collectCores(AwgModuleSettings& settings, bool apply) = 0;

  const AwgDeviceProps& props() const { return props_; }
  const std::string& device() const { return device_; }
  ClientSession& session() const { return *session_; }
  // A node template of the props filled with the device and a node index.
  std::string nodePath(const std::string& nodeTemplate, std::uint64_t index) const;

 private:
  AwgDeviceProps props_;
  ClientSession* session_;
  std::string device_;
};

// A generation with one core per module index.
class BasicAwgDevice : public AwgDevice {
 public:
  using AwgDevice::AwgDevice;
  bool fifoPlay() const override { return false; }
  double sampleClock() const override;
  bool collectCores(AwgModuleSettings& settings, bool apply) override;
  virtual std::shared_ptr<AwgDevice> clone() const = 0;
};

#define ORVANE_SINGLE_CORE_AWG(Name)                                                              \
  class Name final : public BasicAwgDevice {                                                      \
   public:                                                                                        \
    Name(const std::string& device, ClientSession& session);                                     \
    std::shared_ptr<AwgDevice> clone() const override { return std::make_shared<Name>(*this); } \
  };
ORVANE_SINGLE_CORE_AWG(OstrandAwg)
ORVANE_SINGLE_CORE_AWG(DunmereAwg)
ORVANE_SINGLE_CORE_AWG(TavrishQaAwg)
ORVANE_SINGLE_CORE_AWG(TavrishSgAwg)
ORVANE_SINGLE_CORE_AWG(TavrishQcSgAwg)
#undef ORVANE_SINGLE_CORE_AWG

// KORAX instruments: one to four cores by channel grouping, or all cores of a synchronised
// group of them.
class PelmarAwg final : public AwgDevice {
 public:
  PelmarAwg(DeviceTypeCode type, const std::string& device, ClientSession& session);
  bool fifoPlay() const override { return fifoPlay_; }
  double sampleClock() const override;
  bool collectCores(AwgModuleSettings& settings, bool apply) override;

 private:
  bool checkMdsGroup(AwgModuleSettings& settings, bool apply);
  void collectMdsCores(AwgModuleSettings& settings);
  void collectGroupedCores(AwgModuleSettings& settings, std::int64_t grouping);

  std::uint64_t combinedCores_;
  std::uint64_t masterIndex_;
  bool fifoPlay_;
};

}  // namespace detail

// A new flavour for the AWG device code; VQException with the unsupported-device text for a
// code without one.
std::unique_ptr<detail::AwgDevice> makeAwgDevice(const std::string& device, DeviceTypeCode type, std::int32_t code,
                                                 std::int32_t sequencerType, ClientSession& session);

// The module's holder of its flavour.
class AwgDeviceAccessor {
 public:
  // Drops the flavour; for a device name reads its type and builds the flavour it has.
  void update(ClientSession& session, const std::string& device, std::int32_t sequencerType);
  bool hasValue() const { return device_ != nullptr; }
  // The flavour. Throws when there is none: VQAPIException "The device node must be set."
  // without device, VQException "Bad access in AwgDeviceAccessor." for a type without AWG,
  // VQAPIException "The sequencertype node must be set." for a VOVAV without sequencer type.
  detail::AwgDevice& handleNoValue() const;

 private:
  std::string deviceName_;
  std::int32_t sequencerType_ = 0;
  std::optional<std::pair<DeviceTypeCode, std::int32_t>> codes_;
  std::unique_ptr<detail::AwgDevice> device_;
};

}  // namespace orvane
