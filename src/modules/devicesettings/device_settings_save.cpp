#include "modules/devicesettings/device_settings_save.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>

#include <boost/algorithm/string/join.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "device/device_serial.hpp"
#include "device/device_type.hpp"
#include "files/save_file_base.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "foundation/logging.hpp"
#include "foundation/revision.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/xml_document.hpp"
#include "modules/devicesettings/device_settings_load.hpp"
#include "session/client_session.hpp"
#include "settings/settings_device.hpp"
#include "settings/settings_save.hpp"

namespace orvane {
namespace {

namespace pt = boost::property_tree;
namespace fs = std::filesystem;

constexpr const char* kSaveInterrupted = "Saving of settings interrupted";

// The device ids of a list: lower case, split at commas, each name trimmed; empty names (two
// commas in a row, a comma at either end) are skipped, so adjacent commas are one separator.
std::vector<std::string> deviceIds(const std::string& list) {
  std::vector<std::string> ids;
  const std::string lower = toLowerAscii(list);
  for (std::string_view name : splitAt(lower, ',')) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = name.find_first_not_of(space);
    if (first == std::string_view::npos) continue;
    ids.emplace_back(name.substr(first, name.find_last_not_of(space) - first + 1));
  }
  return ids;
}

// "<Doing> of settings interrupted; <done>: <ids>; not <done>: <ids>", each list in list order or
// "none": which of the listed instruments a command handled before it was interrupted.
std::string interruption(const std::string& doing, const std::string& done, const std::vector<std::string>& listed,
                         const std::vector<std::string>& handled) {
  std::vector<std::string> left;
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(left), [&](const std::string& id) {
    return std::find(handled.begin(), handled.end(), id) == handled.end();
  });
  const auto ids = [](const std::vector<std::string>& list) {
    return list.empty() ? std::string("none") : boost::algorithm::join(list, ", ");
  };
  return doing + " of settings interrupted; " + done + ": " + ids(handled) + "; not " + done + ": " + ids(left);
}

// A listed instrument the server has, with the type it reported.
struct ListedDevice {
  std::string id;
  DeviceType type;
};

// The listed instruments the server has, in list order; each one it lacks goes to `report`.
std::vector<ListedDevice> lookUpOnServer(ClientSession& session, const std::vector<std::string>& devices,
                                         const std::function<void(const std::string& message)>& report) {
  std::vector<ListedDevice> found;
  for (const std::string& id : devices) {
    std::optional<DeviceType> type = findDeviceOnServer(session, id);
    if (!type) {
      report(notOnServer(id));
      continue;
    }
    found.push_back({id, std::move(*type)});
  }
  return found;
}

bool isListed(const pt::ptree& entry, const std::vector<std::string>& devices) {
  const std::string serial = entry.get<std::string>("<xmlattr>.deviceSerial", "unknown");
  return std::any_of(devices.begin(), devices.end(),
                     [&](const std::string& id) { return equalsIgnoringAsciiCase(serial, id); });
}

// User-interface settings only: something is there, but no instrument's settings.
bool isOldFormatSettingsTree(const pt::ptree& tree) {
  return !tree.empty() && tree.find("settings") == tree.not_found() &&
         tree.find(kDeviceSettingsElement) == tree.not_found();
}

// Erases the entries of the listed instruments; every other content stays in its order. A
// file of the older layout (entries at the top) keeps its other entries below a new
// "settings" element, where the saved entries go, so the document keeps a single root.
void removeDeviceSettings(pt::ptree& tree, const std::vector<std::string>& devices) {
  const auto settings = tree.find("settings");
  if (settings != tree.not_found()) {
    pt::ptree& entries = settings->second;
    for (auto it = entries.begin(); it != entries.end();) {
      it = it->first == kDeviceSettingsElement && isListed(it->second, devices) ? entries.erase(it) : std::next(it);
    }
    return;
  }
  pt::ptree kept;
  for (auto it = tree.begin(); it != tree.end();) {
    if (it->first != kDeviceSettingsElement) {
      ++it;
      continue;
    }
    if (!isListed(it->second, devices)) kept.push_back(*it);
    it = tree.erase(it);
  }
  if (!kept.empty()) tree.push_back({"settings", std::move(kept)});
}

}  // namespace

std::string defaultSettingsDirectory() { return (fs::path(webServerFolder()) / "setting").string(); }

DeviceSettingsSave::DeviceSettingsSave(threading::ExceptionCarrier& carrier, ClientSession& session,
                                       const std::string& baseDirectory, const std::string& extraPath)
    : BasicCoreModule("deviceSettings", carrier, session, baseDirectory, extraPath),
      carrier_(carrier),
      defaultDirectory_(defaultSettingsDirectory()),
      directory_(defaultDirectory_) {
  ModuleParamFactory f = paramFactory();
  deviceParam_ = declare<std::string>(f, "device", bindTo(deviceList_), onChange(&DeviceSettingsSave::onChangeDevice));
  finishedParam_ = declare<std::int64_t>(f, "finished", readOnly, range(0, 1));
  pathParam_ = declare<std::string>(f, "path", bindTo(directory_), onChange(&DeviceSettingsSave::onChangeFilePath),
                                    namesFile);
  fileNameParam_ = declare<std::string>(f, "filename", bindTo(fileName_),
                                        onChange(&DeviceSettingsSave::onChangeFilePath), namesFile);
  commandParam_ = declare<std::string>(f, "command", bindTo(command_));
  throwOnErrorParam_ = declare<std::int64_t>(f, "throwonerror", byDefault(1), range(0, 2));
  errorTextParam_ = declare<std::string>(f, "errortext", readOnly);
  // The default file is usable before "path" or "filename" is ever set.
  onChangeFilePath();
}

DeviceSettingsSave::~DeviceSettingsSave() = default;

fs::path DeviceSettingsSave::filePath() {
  std::lock_guard lock(moduleMutex);
  return filePath_;
}

void DeviceSettingsSave::onStart() { setPriorityOfCurrentThread(threading::threadPriorityNormal); }

void DeviceSettingsSave::run() {
  handleRequests();
  if (!finishedFlag) runCommand();
  // Idle until the next request; a command is served in the pass after its execute.
  waitForRequests(std::chrono::milliseconds(100));
}

bool DeviceSettingsSave::doHasNewData(std::uint64_t& timestamp) { return hasNewData(timestamp, resultCounter_); }

void DeviceSettingsSave::readSpecifics(CoreNodeTree& tree) {
  std::lock_guard lock(moduleMutex);
  if (!finishedFlag) return;
  tree.clear();
  tree.swap(settingsTree_);
}

void DeviceSettingsSave::resetState() {
  // A list of commas and blanks names no instrument: a command on it would report success
  // having done nothing, and a save would write a file without entries.
  if (deviceIds(deviceList_).empty()) {
    const std::string message = "Device has not been set. The parameter " + deviceParam_->name() +
                                " must be set to a device ID in order for the device settings module to work.";
    errorTextParam_->set(message);
    ORVANE_THROW(VQAPIException(message));
  }
  finishedParam_->set(std::int64_t{0});
}

std::string DeviceSettingsSave::illFormedList() const {
  return "One or more device serials in device list '" + deviceList_ + "' is ill formed";
}

void DeviceSettingsSave::onChangeDevice() {
  if (isValidDeviceList(deviceList_)) return;
  // The caller hears of the refusal, and the list stays in force: a command runs on the ids it
  // names, or refuses it when a name is no device id, and never on the list it replaced.
  try {
    ORVANE_THROW(VQAPIException(illFormedList()));
  } catch (const VQAPIException&) {
    throw KeptValueRefusal(std::current_exception());
  }
}

void DeviceSettingsSave::onChangeFilePath() {
  std::string name = fileName_ + ".xml";
  unescapeXml(name);
  escapeXml(name);
  stripParentDirectoryReferences(name);
  fs::path path = directory_.empty() ? fs::path(name) : fs::path(directory_) / name;
  std::lock_guard lock(moduleMutex);
  filePath_ = std::move(path);
}

void DeviceSettingsSave::runCommand() {
  DeferredAction finish([this] { finishCommand(); });
  try {
    const std::vector<std::string> devices = deviceIds(deviceList_);
    // A name that is no device id would become a node path of the instrument's settings; a
    // wildcard would reach every instrument.
    if ((command_ == "read" || command_ == "save" || command_ == "load") &&
        !std::all_of(devices.begin(), devices.end(), [](const std::string& id) { return isValidDeviceId(id); })) {
      reportError(illFormedList());
      return;
    }
    if (command_ == "read") {
      readSettings(devices);
    } else if (command_ == "save") {
      saveSettings(devices);
    } else if (command_ == "load") {
      loadSettings(devices);
    }
  } catch (...) {
    // The client learns of the failure through the carrier; the module keeps serving. Handed
    // over before "finished" turns 1, so a client that sees the end also finds the failure.
    carrier_.handle(std::current_exception());
  }
}

void DeviceSettingsSave::finishCommand() noexcept {
  {
    std::lock_guard lock(moduleMutex);
    finishedFlag = true;
    ++resultCounter_;
  }
  finishedParam_->set(std::int64_t{1});
}

void DeviceSettingsSave::readSettings(const std::vector<std::string>& devices) {
  const auto report = [this](const std::string& message) { reportError(message); };
  try {
    const std::vector<ListedDevice> present = lookUpOnServer(session(), devices, report);
    std::vector<std::string> read;
    for (std::size_t i = 0; i < present.size(); ++i) {
      const std::string& id = present[i].id;
      if (i > 0 && requestPending) {
        reportInterrupted(interruption("Reading", "read", devices, read));
        return;
      }
      ORVANE_LOG(status) << "Getting device settings of /" << id;
      if (stepOnListedDevice(session(), id, [&] { readDeviceSettingsTree(session(), settingsTree_, id); }, report)) {
        read.push_back(id);
      }
    }
    if (read.size() == devices.size()) errorTextParam_->set("");
  } catch (const VQException& e) {
    reportError("Error during device settings read-out", describeException(e));
  }
}

void DeviceSettingsSave::saveSettings(const std::vector<std::string>& devices) {
  const std::string path = filePath_.string();
  const auto report = [this](const std::string& message) { reportError(message); };
  try {
    pt::ptree tree = loadSettingsFile(path);
    if (isOldFormatSettingsTree(tree)) {
      reportError("Settings file " + path + " is an old format file containing only ui settings.");
      return;
    }
    std::vector<ListedDevice> saved;
    for (const ListedDevice& device : lookUpOnServer(session(), devices, report)) {
      if (requestPending) {
        // A half-made document would drop the entries of the instruments not reached yet.
        reportInterrupted(kSaveInterrupted);
        return;
      }
      const auto read = [&] { readDeviceSettingsTree(session(), settingsTree_, device.id); };
      if (stepOnListedDevice(session(), device.id, read, report)) saved.push_back(device);
    }
    // Nothing to save: every listed instrument was reported, and their entries stay.
    if (saved.empty()) return;
    std::vector<std::string> ids;
    for (const ListedDevice& device : saved) ids.push_back(device.id);
    removeDeviceSettings(tree, ids);
    for (const ListedDevice& device : saved) {
      pt::ptree& settings = writeSettingsHeader(tree, Revision());
      pt::ptree& entry = settings.add_child(kDeviceSettingsElement, pt::ptree{});
      writeDeviceHeader(entry, device.type, device.id);
      writeDeviceNodes(entry, settingsTree_, device.id);
    }
    if (directory_ == defaultDirectory_ && !fs::exists(directory_)) makeDirectories(directory_);
    ptreeToFile(tree, path);
    if (saved.size() == devices.size()) errorTextParam_->set("");
  } catch (const VQException& e) {
    reportError("Error during saving of settings", describeException(e));
  } catch (const std::exception& e) {
    reportError("Error saving settings", e.what());
  }
}

void DeviceSettingsSave::loadSettings(const std::vector<std::string>& devices) {
  const std::string path = filePath_.string();
  try {
    std::error_code error;
    if (!fs::exists(fs::status(filePath_, error)) || error) {
      reportError("Settings file " + path + " does not exist.");
      return;
    }
    const pt::ptree tree = readXml(filePath_, pt::xml_parser::trim_whitespace);
    const SettingsLoadOutcome outcome =
        loadSettingsDocument(session(), tree, devices, path,
                             {[this](const std::string& message) { reportError(message); },
                              [this] { return requestPending.load(); }});
    if (outcome.interrupted) {
      reportInterrupted(interruption("Loading", "loaded", devices, outcome.loaded));
      return;
    }
    // A failure for any instrument stays in "errortext": a later instrument's success must not
    // hide it.
    if (outcome.loaded.size() == devices.size()) errorTextParam_->set("");
  } catch (const VQException& e) {
    reportError("Error during loading of settings", describeException(e));
  } catch (const std::exception& e) {
    reportError("Error loading settings", e.what());
  }
}

void DeviceSettingsSave::errorOrException(const std::string& message) {
  switch (throwOnErrorParam_->get()) {
    case 1: ORVANE_THROW(VQAPIException(message));
    case 0: ORVANE_LOG(error) << message; break;
    default: break;
  }
}

void DeviceSettingsSave::reportError(const std::string& message) {
  errorTextParam_->set(message);
  errorOrException(message);
}

void DeviceSettingsSave::reportInterrupted(const std::string& message) {
  ORVANE_LOG(warning) << message;
  reportError(message);
}

void DeviceSettingsSave::reportError(const std::string& head, const std::string& detail) {
  errorTextParam_->set(head + ".");
  errorOrException(head + ": " + detail);
}

std::shared_ptr<CoreModule> makeDeviceSettingsModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                                     const std::string& baseDirectory, const std::string& extraPath) {
  return DeviceSettingsSave::make(carrier, session, baseDirectory, extraPath);
}

}  // namespace orvane
