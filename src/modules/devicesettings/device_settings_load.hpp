#pragma once

// The "load" command of the device-settings module: which entry of a settings document each
// listed instrument takes, what is checked before the first set on any of them, and what a
// failure leaves on the instruments.

#include <functional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace orvane {

class ClientSession;

// The element that holds one instrument's settings in a settings document.
inline constexpr const char* kDeviceSettingsElement = "deviceSettings";

// What a load asks of the module that runs it.
struct SettingsLoadHooks {
  // Reports a listed instrument that the document holds no entry for, as the module's
  // "throwonerror" says: a throw ends the load before its first set on any instrument.
  std::function<void(const std::string& message)> reportMissing;
  // Whether a client's request ends a load of several instruments before the next one's sets.
  std::function<bool()> interrupted;
};

// The instruments a load set and those it reported without an entry, each in list order.
struct SettingsLoadOutcome {
  std::vector<std::string> loaded;
  std::vector<std::string> missing;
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
// instrument.)
//
// Every listed instrument's entry is found and checked (`checkDeviceSettings`), in list order,
// before the first set on any instrument; only then are the instruments with an entry loaded,
// in list order. What the check finds decides what is set:
//
// | the check finds                  | `reportMissing` throws      | `reportMissing` returns          |
// |----------------------------------|-----------------------------|----------------------------------|
// | every entry there and accepted   | every instrument loaded     | every instrument loaded          |
// | an entry refused, anywhere in    | nothing set; the refusal    | nothing set; the refusal thrown  |
// | the list                         | thrown                      |                                  |
// | an instrument without entry      | nothing set; the report's   | the others loaded; each one      |
// |                                  | exception thrown            | without entry reported           |
//
// The first failure in list order that throws ends the check. A refusal names the instrument
// its entry was saved for, and the listed instrument beside it where that is another one. A
// session failure while loading ends the load with what was set so far: a load is not atomic.
SettingsLoadOutcome loadSettingsDocument(ClientSession& session, const boost::property_tree::ptree& document,
                                         const std::vector<std::string>& devices, const std::string& filePath,
                                         const SettingsLoadHooks& hooks);

}  // namespace orvane
