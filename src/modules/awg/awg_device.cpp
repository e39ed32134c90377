#include "modules/awg/awg_device.hpp"

#include <cctype>
#include <limits>

#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "foundation/text_utils.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

constexpr const char* kChannelGrouping = "/$device$/system/awg/channelgrouping";
constexpr const char* kSampleClock = "/$device$/system/clocks/sampleclock/freq";
constexpr const char* kFifoPlay = "/$device$/raw/system/awg/fifoplay";

std::string forDevice(const char* nodeTemplate, const std::string& device) {
  return PlaceholderFormatter("device", device).format(nodeTemplate);
}

// With `apply` a problem is an error; otherwise it only makes the collection fail.
bool handleError(bool apply, const std::string& message) {
  if (apply) ORVANE_THROW(VQException(message));
  return false;
}

// Group members are named by their serials ("dev" and digits): a name from the data server
// goes into node paths, so nothing else may pass.
bool isDeviceSerial(const std::string& name) {
  if (name.size() < 4 || toLowerAscii(name.substr(0, 3)) != "dev") return false;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

DeviceType deviceTypeOf(ClientSession& session, const std::string& device) { return readDeviceType(session, device); }

}  // namespace

std::pair<DeviceTypeCode, std::int32_t> awgDeviceCode(ClientSession& session, const std::string& device,
                                                      std::int32_t sequencerType) {
  const DeviceTypeCode type = deviceTypeOf(session, device).getType();
  return {type, awgDeviceCode(type, sequencerType)};
}

std::uint64_t getNumCombinedCores(DeviceTypeCode type) {
  if (type == DeviceTypeCode::KORAX4) return 2;
  if (type == DeviceTypeCode::KORAX8) return 4;
  ORVANE_THROW(VQException(unsupportedDeviceMessage(type, sequencerAuto)));
}

std::uint64_t getMasterIndex(DeviceTypeCode type) {
  if (type == DeviceTypeCode::KORAX4) return 0;
  if (type == DeviceTypeCode::KORAX8) return 3;
  ORVANE_THROW(VQException(unsupportedDeviceMessage(type, sequencerAuto)));
}

bool readFifoPlay(const std::string& device, ClientSession& session) {
  const std::string path = forDevice(kFifoPlay, device);
  if (session.listNodes(NodePaths{path}, 0).empty()) return false;
  return session.getInt(path) != 0;
}

namespace detail {

std::string AwgDevice::nodePath(const std::string& nodeTemplate, std::uint64_t index) const {
  PlaceholderFormatter formatter("device", device_);
  formatter.add("index", std::to_string(index));
  return formatter.format(nodeTemplate);
}

double BasicAwgDevice::sampleClock() const { return std::numeric_limits<double>::quiet_NaN(); }

bool BasicAwgDevice::collectCores(AwgModuleSettings& settings, bool /*apply*/) {
  settings.deviceNames = {device()};
  settings.coreCount = 1;
  settings.coreDevices.push_back(clone());
  settings.coreIndices.push_back(settings.index);
  return true;
}

OstrandAwg::OstrandAwg(const std::string& device, ClientSession& session)
    : BasicAwgDevice(makeOstrandProps(), session, device) {}
DunmereAwg::DunmereAwg(const std::string& device, ClientSession& session)
    : BasicAwgDevice(makeDunmereProps(), session, device) {}
TavrishQaAwg::TavrishQaAwg(const std::string& device, ClientSession& session)
    : BasicAwgDevice(makeTavrishQaProps(), session, device) {}
TavrishSgAwg::TavrishSgAwg(const std::string& device, ClientSession& session)
    : BasicAwgDevice(makeTavrishSgProps(), session, device) {}
TavrishQcSgAwg::TavrishQcSgAwg(const std::string& device, ClientSession& session)
    : BasicAwgDevice(makeTavrishQcSgProps(), session, device) {}

PelmarAwg::PelmarAwg(DeviceTypeCode type, const std::string& device, ClientSession& session)
    : AwgDevice([&] {
        LazyDeviceType lazy(session, device);
        return makePelmarProps(lazy);
      }(), session, device),
      combinedCores_(getNumCombinedCores(type)),
      masterIndex_(getMasterIndex(type)),
      fifoPlay_(readFifoPlay(device, session)) {}

double PelmarAwg::sampleClock() const { return session().getDouble(forDevice(kSampleClock, device())); }

bool PelmarAwg::collectCores(AwgModuleSettings& settings, bool apply) {
  const std::int64_t grouping = session().getInt(forDevice(kChannelGrouping, settings.device));
  if (grouping != -1) {
    collectGroupedCores(settings, grouping);
    return true;
  }
  if (!checkMdsGroup(settings, apply)) return false;
  if (apply) {
    for (const std::string& name : settings.deviceNames) session().setInt(forDevice(kChannelGrouping, name), -1);
  }
  collectMdsCores(settings);
  return true;
}

void PelmarAwg::collectGroupedCores(AwgModuleSettings& settings, std::int64_t grouping) {
  settings.deviceNames = {device()};
  if (static_cast<std::uint64_t>(grouping) >= 3) {
    ORVANE_LOG(warning) << "Invalid channel grouping value: " << grouping;
    grouping = 0;
  }
  const std::uint64_t n = std::uint64_t{1} << grouping;
  settings.coreCount = n;
  const auto shared = std::make_shared<PelmarAwg>(*this);
  for (std::uint64_t e = n * settings.index; e < n * settings.index + n; ++e) {
    settings.coreDevices.push_back(shared);
    settings.coreIndices.push_back(e);
  }
}

bool PelmarAwg::checkMdsGroup(AwgModuleSettings& settings, bool apply) {
  const std::string group = std::to_string(settings.mdsGroup);
  const std::string devices = session().getString("/VQ/MDS/GROUPS/" + group + "/DEVICES");
  settings.deviceNames.clear();
  for (std::string_view name : splitAt(devices, ',')) settings.deviceNames.emplace_back(name);
  if (settings.deviceNames.size() == 1 && settings.deviceNames.front().empty()) settings.deviceNames.clear();
  if (settings.deviceNames.empty()) return handleError(apply, "No synchronized devices found.");
  if (settings.deviceNames.size() == 1) return handleError(apply, "Not enough synchronized devices found.");
  for (const std::string& name : settings.deviceNames) {
    if (!isDeviceSerial(name)) {
      return handleError(apply, "Invalid device name '" + name + "' in synchronized group " + group + ".");
    }
  }
  if (session().getInt("/VQ/MDS/GROUPS/" + group + "/STATUS") != 2) {
    return handleError(apply, "MDS devices not synchronized.");
  }
  for (const std::string& name : settings.deviceNames) {
    const std::int32_t code = awgDeviceCode(session(), name, sequencerAuto).second;
    if (code != props().deviceCode || readFifoPlay(name, session()) != fifoPlay_) {
      return handleError(apply, "Devices to be synchronized are incompatible.");
    }
  }
  return true;
}

void PelmarAwg::collectMdsCores(AwgModuleSettings& settings) {
  settings.coreCount = 0;
  for (std::size_t i = 0; i < settings.deviceNames.size(); ++i) {
    const std::string& name = settings.deviceNames[i];
    const DeviceTypeCode type = deviceTypeOf(session(), name).getType();
    const std::uint64_t a = getNumCombinedCores(type);
    settings.coreCount += a;
    const auto member = std::make_shared<PelmarAwg>(type, name, session());
    for (std::uint64_t k = 0; k < a; ++k) {
      settings.coreDevices.push_back(member);
      settings.coreIndices.push_back(k);
    }
    if (i == 0) settings.masterPosition = getMasterIndex(type);
  }
}

}  // namespace detail

std::unique_ptr<detail::AwgDevice> makeAwgDevice(const std::string& device, DeviceTypeCode type, std::int32_t code,
                                                 std::int32_t sequencerType, ClientSession& session) {
  switch (code) {
    case 1: return std::make_unique<detail::OstrandAwg>(device, session);
    case 2: return std::make_unique<detail::PelmarAwg>(type, device, session);
    case 4: return std::make_unique<detail::DunmereAwg>(device, session);
    case 8: return std::make_unique<detail::TavrishQaAwg>(device, session);
    case 16: return std::make_unique<detail::TavrishSgAwg>(device, session);
    case 32: return std::make_unique<detail::TavrishQcSgAwg>(device, session);
    default: ORVANE_THROW(VQException(unsupportedDeviceMessage(type, sequencerType)));
  }
}

void AwgDeviceAccessor::update(ClientSession& session, const std::string& device, std::int32_t sequencerType) {
  deviceName_ = device;
  sequencerType_ = sequencerType;
  device_.reset();
  if (device.empty()) return;
  codes_ = awgDeviceCode(session, device, sequencerType);
  if (codes_->second != 0) {
    device_ = makeAwgDevice(device, codes_->first, codes_->second, sequencerType, session);
  }
}

detail::AwgDevice& AwgDeviceAccessor::handleNoValue() const {
  if (device_) return *device_;
  if (deviceName_.empty()) ORVANE_THROW(VQAPIException("The device node must be set."));
  if (!codes_ || codes_->first != DeviceTypeCode::VOVAV) ORVANE_THROW(VQException("Bad access in AwgDeviceAccessor."));
  ORVANE_THROW(VQAPIException("The sequencertype node must be set."));
}

}  // namespace orvane
