#include "modules/devicesettings/device_settings_load.hpp"

#include <boost/property_tree/ptree.hpp>

#include "device/device_type.hpp"
#include "device/read_device_type.hpp"
#include "session/client_session.hpp"
#include "settings/settings_device.hpp"
#include "settings/settings_load.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;

// The entry for a device: below "settings" the first whose attribute matches; in a document of
// the older layout the one entry at the top, whatever it says.
const pt::ptree* findEntry(const pt::ptree& document, const std::string& attribute, const std::string& value) {
  if (document.find("settings") != document.not_found()) {
    return findDeviceSettings(document, kDeviceSettingsElement, attribute, value);
  }
  const auto entry = document.find(kDeviceSettingsElement);
  return entry != document.not_found() ? &entry->second : nullptr;
}

}  // namespace

SettingsLoadOutcome loadSettingsDocument(ClientSession& session, const pt::ptree& document,
                                         const std::vector<std::string>& devices, const std::string& filePath,
                                         const SettingsLoadHooks& hooks) {
  SettingsLoadOutcome outcome;
  if (devices.empty()) return outcome;
  const bool several = devices.size() > 1;

  // Every entry found and checked before the first set: a failure of the last instrument must
  // not leave the first one loaded when the failure ends the command.
  std::vector<const pt::ptree*> entries;
  for (const std::string& id : devices) {
    // One instrument takes the first entry of its type, whatever serial it was saved from.
    const pt::ptree* entry = several ? findEntry(document, "deviceSerial", id)
                                     : findEntry(document, "deviceType", readDeviceType(session, id).getTypeName());
    if (entry == nullptr) {
      outcome.missing.push_back(id);
      hooks.reportMissing("Settings file " + filePath + " does not contain " + (several ? "" : "suitable ") +
                          "device settings for device " + id);
    } else {
      checkDeviceSettings(*entry, id);
    }
    entries.push_back(entry);
  }

  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (several && hooks.interrupted && hooks.interrupted()) break;
    if (entries[i] == nullptr) continue;
    applyDeviceSettings(session, *entries[i], devices[i]);
    outcome.loaded.push_back(devices[i]);
  }
  return outcome;
}

}  // namespace orvane
