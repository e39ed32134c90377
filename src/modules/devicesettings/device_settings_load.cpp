#include "modules/devicesettings/device_settings_load.hpp"

#include <boost/property_tree/ptree.hpp>

#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "session/client_session.hpp"
#include "settings/settings_device.hpp"
#include "settings/settings_load.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;

// An entry of the document and how a refusal names it when its serial names no instrument.
struct FoundEntry {
  const pt::ptree* element = nullptr;
  std::string unnamed;
};

// The entry for a device: below "settings" the first whose attribute matches; in a document of
// the older layout the one entry at the top, whatever it says.
FoundEntry findEntry(const pt::ptree& document, const std::string& attribute, const std::string& value,
                     std::string unnamed) {
  if (document.find("settings") != document.not_found()) {
    return {findDeviceSettings(document, kDeviceSettingsElement, attribute, value), std::move(unnamed)};
  }
  const auto entry = document.find(kDeviceSettingsElement);
  return {entry != document.not_found() ? &entry->second : nullptr, "the file's only entry"};
}

}  // namespace

std::optional<DeviceType> findDeviceOnServer(ClientSession& session, const std::string& device) {
  try {
    return readDeviceType(session, device);
  } catch (const VQException& e) {
    if (e.code() != VQ_ERROR_DEVICE_NOT_FOUND) throw;
  }
  return std::nullopt;
}

std::string notOnServer(const std::string& device) { return "Device " + device + " was not found on the data server"; }

bool stepOnListedDevice(ClientSession& session, const std::string& device, const std::function<void()>& step,
                        const std::function<void(const std::string& message)>& report) {
  try {
    step();
    return true;
  } catch (const VQException&) {
    // A request that fails on a device the server dropped need not say so itself (a bulk get
    // does not); the server is asked.
    if (findDeviceOnServer(session, device)) throw;
  }
  report(notOnServer(device));
  return false;
}

SettingsLoadOutcome loadSettingsDocument(ClientSession& session, const pt::ptree& document,
                                         const std::vector<std::string>& devices, const std::string& filePath,
                                         const SettingsLoadHooks& hooks) {
  SettingsLoadOutcome outcome;
  if (devices.empty()) return outcome;
  const bool several = devices.size() > 1;
  const auto missing = [&](const std::string& id, const std::string& message) {
    outcome.missing.push_back(id);
    hooks.reportMissing(message);
  };

  // Every instrument looked up and every entry found and checked before the first set: a
  // failure of the last instrument must not leave the first one loaded when it ends the command.
  std::vector<FoundEntry> entries;
  for (const std::string& id : devices) {
    const std::optional<DeviceType> type = findDeviceOnServer(session, id);
    if (!type) {
      entries.emplace_back();
      missing(id, notOnServer(id));
      continue;
    }
    // One instrument takes the first entry of its type, whatever serial it was saved from.
    const FoundEntry entry = several ? findEntry(document, "deviceSerial", id, "")
                                     : findEntry(document, "deviceType", type->getTypeName(),
                                                 "the first " + type->getTypeName() + " entry");
    entries.push_back(entry);
    if (entry.element == nullptr) {
      missing(id, "Settings file " + filePath + " does not contain " + (several ? "" : "suitable ") +
                      "device settings for device " + id);
      continue;
    }
    checkDeviceSettings(*entry.element, id, entry.unnamed);
  }

  for (std::size_t i = 0; i < devices.size(); ++i) {
    const FoundEntry& entry = entries[i];
    if (entry.element == nullptr) continue;
    if (several && hooks.interrupted && hooks.interrupted()) {
      outcome.interrupted = true;
      break;
    }
    const bool loaded = stepOnListedDevice(
        session, devices[i], [&] { applyDeviceSettings(session, *entry.element, devices[i], entry.unnamed); },
        [&](const std::string& message) { missing(devices[i], message); });
    if (loaded) outcome.loaded.push_back(devices[i]);
  }
  return outcome;
}

}  // namespace orvane
