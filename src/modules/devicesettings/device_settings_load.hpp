#pragma once

// The "load" command of the device-settings module: which entry of a settings document each
// listed instrument takes, what is checked before the first set on any of them, and what a
// failure leaves on the instruments; with the look-up of a listed instrument on the server that
// every command of the module makes before it starts.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "device/device_type.hpp"

namespace orvane {

class ClientSession;

// The element that holds one instrument's settings in a settings document.
inline constexpr const char* kDeviceSettingsElement = "deviceSettings";

// The type of `device` when the server has it; none when the server answers that it has no
// such device. Every other failure of the session passes.
std::optional<DeviceType> findDeviceOnServer(ClientSession& session, const std::string& device);

// The report of a listed instrument the server does not have.
std::string notOnServer(const std::string& device);

// Runs `step`, the part of a command for one listed instrument that the check found on the
// server. When the step fails and the server no longer has the instrument, it is reported
// through `report` with `notOnServer` and the result is false; any other failure passes.
bool stepOnListedDevice(ClientSession& session, const std::string& device, const std::function<void()>& step,
                        const std::function<void(const std::string& message)>& report);

// What a load asks of the module that runs it.
struct SettingsLoadHooks {
  // Reports a listed instrument that cannot be loaded: the server lacks it, or the document
  // holds no entry for it. A throw ends the load; thrown in the check, before its first set on
  // any instrument.
  std::function<void(const std::string& message)> reportMissing;
  // Whether a client's request ends a load of several instruments before the next one's sets.
  std::function<bool()> interrupted;
};

// The instruments a load set and those it reported missing, each in list order, and whether a
// client's request ended it before an instrument it would have loaded.
struct SettingsLoadOutcome {
  std::vector<std::string> loaded;
  std::vector<std::string> missing;
  bool interrupted = false;
};

// Loads `document`, read from the file `filePath` (the text the reports name), into `devices`
// (device ids in lower case, in the order listed). The rule for every list a user can give:
//
// | listed  | the entry an instrument takes                    | reported when it has none          |
// |---------|--------------------------------------------------|------------------------------------|
// | none    | nothing happens                                  |                                    |
// | one     | the first entry of its type, whatever its serial | "Settings file <path> does not     |
// |         |                                                  | contain suitable device settings   |
// |         |                                                  | for device <id>"                   |
// | several | the entry saved with its serial                  | "Settings file <path> does not     |
// |         |                                                  | contain device settings for device |
// |         |                                                  | <id>"                              |
//
// (A document of the older layout, a single entry at the top, gives that entry to every listed
// instrument.) A refusal names the entry as `checkDeviceSettings` says: one instrument's entry
// that names no instrument is "the first <type> entry", the older layout's "the file's only
// entry", each followed by "(loading <id>)".
//
// Every listed instrument is looked up on the server (`findDeviceOnServer`) and its entry found
// and checked (`checkDeviceSettings`), in list order, before the first set on any instrument;
// only then are the instruments with an entry loaded, in list order. What the check finds
// decides what is set:
//
// | the check finds                  | `reportMissing` throws      | `reportMissing` returns          |
// |----------------------------------|-----------------------------|----------------------------------|
// | every instrument there, every    | every instrument loaded     | every instrument loaded          |
// | entry there and accepted         |                             |                                  |
// | an entry refused, anywhere in    | nothing set; the refusal    | nothing set; the refusal thrown  |
// | the list                         | thrown                      |                                  |
// | an instrument the server lacks   | nothing set; the report's   | the others loaded; each one      |
// | (`notOnServer`), or one without  | exception thrown            | missing reported                 |
// | an entry                         |                             |                                  |
//
// The first failure in list order that throws ends the check. After the check, a load of
// several instruments asks `interrupted` before each instrument it is about to load and, when
// asked to, ends with `interrupted` set; a load of one instrument is never interrupted. An
// instrument the server loses after the check is reported in its turn (`stepOnListedDevice`),
// its sets made so far left on it: a throw ends the load there, else the others go on. Any
// other session failure ends the load with what was set so far: a load is not atomic. How the
// module reports each outcome is the table of `DeviceSettingsSave`.
SettingsLoadOutcome loadSettingsDocument(ClientSession& session, const boost::property_tree::ptree& document,
                                         const std::vector<std::string>& devices, const std::string& filePath,
                                         const SettingsLoadHooks& hooks);

}  // namespace orvane
