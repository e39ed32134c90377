#pragma once

// The device-settings module, type name "deviceSettings": reads the settings of one or more
// instruments from the data server, saves them into a settings XML file and loads a saved
// file back into the instruments.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/shared_maker.hpp"
#include "modules/framework/basic_core_module.hpp"

namespace orvane {

// The default directory of settings files: the web server's per-user folder (the XDG
// settings folder's "Orvane/Arvenic/WebServer") with "setting" appended. Not created here.
std::string defaultSettingsDirectory();

// The module. A client sets "device" (comma-separated device ids), "path", "filename" and
// "command" ("read", "save" or "load"), executes, and polls "finished" until it is 1; "read"
// and "save" hand the settings nodes they read to the next `read` of the module.
//
// A caller must know:
// - The file is "path" / "filename" + ".xml", the name stripped of every path separator and
//   parent reference ("../x/y" names "xy.xml" in "path"); the default is "settings.xml" in
//   `defaultSettingsDirectory`, which a save creates when missing. Both refuse a text holding
//   a NUL byte at the set.
// - "path" is a setting of the program that owns the module, not of a remote peer: the module
//   writes and reads wherever it points. Do not expose it to callers that may not choose where
//   the program writes.
// - A save replaces the entries of the listed instruments and keeps every other content of an
//   existing file in its order; a file that cannot be read is never replaced, and an
//   interrupted save writes nothing. Files are replaced in one step, never written in place.
// - "device" is a comma-separated list of device ids; adjacent commas count as one. A list with
//   an empty name ("dev1,", "dev1,,dev2") or a name that is no device id is refused, the refusal
//   reaching the caller at the next call, and stays in force all the same: a command runs on the
//   ids it names, and every command refuses a list with a name that is no device id. A refused
//   list never leaves the one it replaced in force. A list that names no instrument ("", ",",
//   " ") is no device: execute refuses it, as it refuses an empty "device".
// - Every command first looks each listed instrument up on the server; a load also finds and
//   checks the entry of each (`loadSettingsDocument` gives the whole rule), all before it sets
//   anything: an entry refused as a whole sets nothing on any instrument, and a refusal names
//   the setting and the entry, never the loaded instrument for an entry that is not its own.
// - Every way a command ends is in the table below, one rule for all of them: a command that
//   did not handle every listed instrument whole never empties "errortext", and "throwonerror"
//   1 (default) hands its failure to the module's exception carrier, 0 logs it at error
//   severity, 2 only sets "errortext". Every command that runs ends with "finished" 1, and the
//   module keeps serving.
// - A parameter set or a stop interrupts a command between two instruments, and the command
//   reports which instruments it handled.
//
// How a command ends. A report R sets "errortext" to R; then "throwonerror" 2 leaves it at that,
// 0 logs R at error severity, and 1 throws R inside the command's guard, which reports again
// under the command's head H ("Error during loading of settings", "Error during device settings
// read-out", "Error during saving of settings"): "errortext" becomes H + "." and the client is
// handed "H: Exception: R" through the exception carrier. [head] marks a failure reported under
// H from the start, whatever "throwonerror": "errortext" H + ".", the failure the detail that is
// logged (0) or handed over (1). [unguarded] marks a report made outside the guard: with 1 too
// "errortext" is R and R is handed over. "kept" is as before the command; "finished" is 1 at
// every end but a refused execute, which keeps it (0 on a new module). Where "throwonerror" 1
// does less than 0 and 2, the cell reads "1: ...; 0, 2: ...".
//
// | ending          | command | "errortext" (0, 2)          | the reader gets  | sets made        | the file          |
// |-----------------|---------|-----------------------------|------------------|------------------|-------------------|
// | done            | load    | ""                          | nothing new      | every listed     | kept              |
// |                 |         |                             |                  | instrument       |                   |
// |                 | read    | ""                          | every listed     | none             | kept              |
// |                 |         |                             | instrument's     |                  |                   |
// |                 |         |                             | settings         |                  |                   |
// |                 | save    | ""                          | every listed     | none             | the listed        |
// |                 |         |                             | instrument's     |                  | instruments'      |
// |                 |         |                             | settings         |                  | entries replaced, |
// |                 |         |                             |                  |                  | all else kept     |
// |                 | other   | kept                        | nothing new      | none             | kept              |
// |                 |         |                             |                  |                  |                   |
// | refused before  | load    | file missing: "Settings     | nothing new      | none             | kept              |
// | the first set   |         | file <path> does not        |                  |                  |                   |
// |                 |         | exist."                     |                  |                  |                   |
// |                 | load    | no entry (an old-format     | nothing new      | 1: none; 0, 2:   | kept              |
// |                 |         | file too): "Settings file   |                  | the others       |                   |
// |                 |         | <path> does not contain     |                  |                  |                   |
// |                 |         | [suitable] device settings  |                  |                  |                   |
// |                 |         | for device <id>", the last  |                  |                  |                   |
// |                 |         | such                        |                  |                  |                   |
// |                 | load    | an entry refused, the file  | nothing new      | none             | kept              |
// |                 |         | unreadable: [head]          |                  |                  |                   |
// |                 | save    | "Settings file <path> is an | nothing new      | none             | kept              |
// |                 |         | old format file containing  |                  |                  |                   |
// |                 |         | only ui settings.";         |                  |                  |                   |
// |                 |         | unreadable: [head]          |                  |                  |                   |
// |                 | read,   | a name that is no device    | nothing new      | none             | kept              |
// |                 | save,   | id: [unguarded] "One or     |                  |                  |                   |
// |                 | load    | more device serials in      |                  |                  |                   |
// |                 |         | device list '<list>' is ill |                  |                  |                   |
// |                 |         | formed"                     |                  |                  |                   |
// |                 |         |                             |                  |                  |                   |
// | interrupted by  | load    | "Loading of settings        | nothing new      | the instruments  | kept              |
// | a set or a stop |         | interrupted; loaded: <ids   |                  | loaded before    |                   |
// | (*)             |         | or none>; not loaded:       |                  |                  |                   |
// |                 |         | <ids>"                      |                  |                  |                   |
// |                 | read    | "Reading of settings        | the instruments  | none             | kept              |
// |                 |         | interrupted; read: <ids>;   | read             |                  |                   |
// |                 |         | not read: <ids>"            |                  |                  |                   |
// |                 | save    | "Saving of settings         | the instruments  | none             | kept              |
// |                 |         | interrupted"                | read             |                  |                   |
// |                 |         |                             |                  |                  |                   |
// | an instrument   | load    | "Device <id> was not found  | nothing new      | 1: at the check  | kept              |
// | the server      |         | on the data server", the    |                  | none, later      |                   |
// | lacks, at the   |         | last such                   |                  | those before it; |                   |
// | check or lost   |         |                             |                  | 0, 2: the others |                   |
// | later (**)      |         |                             |                  |                  |                   |
// |                 | read    | as load                     | 1: at the check  | none             | kept              |
// |                 |         |                             | nothing, later   |                  |                   |
// |                 |         |                             | those before it; |                  |                   |
// |                 |         |                             | 0, 2: the others |                  |                   |
// |                 | save    | as load                     | 1: at the check  | none             | 1: kept; 0, 2:    |
// |                 |         |                             | nothing, later   |                  | the others'       |
// |                 |         |                             | those before it; |                  | entries replaced, |
// |                 |         |                             | 0, 2: the others |                  | the lacking one's |
// |                 |         |                             |                  |                  | kept              |
// |                 |         |                             |                  |                  |                   |
// | a list naming   | any     | execute refused, whatever   | nothing new      | none             | kept              |
// | no instrument,  |         | "throwonerror": "Device has |                  |                  |                   |
// | "" too          |         | not been set. The parameter |                  |                  |                   |
// |                 |         | /device must be set to a    |                  |                  |                   |
// |                 |         | device ID in order for the  |                  |                  |                   |
// |                 |         | device settings module to   |                  |                  |                   |
// |                 |         | work."                      |                  |                  |                   |
// |                 |         |                             |                  |                  |                   |
// | another session | read,   | [head] with the session's   | read, save: the  | load: the        | kept              |
// | failure         | save,   | failure                     | instruments read | instruments      |                   |
// |                 | load    |                             | before it        | loaded before it |                   |
//
// (*) The flag is tested by a read after each instrument but the last, by a save before each
// instrument, by a load of several instruments after the check before each instrument it is
// about to load, and never by a load of one instrument. Each interruption is also logged at
// warning severity.
// (**) Looked up in the check before anything is read or set; one the server loses afterwards
// is found in its turn, what was set on it so far left there.
class DeviceSettingsSave final : public BasicCoreModule, public SharedMaker<DeviceSettingsSave> {
 public:
  ~DeviceSettingsSave() override;

  // The file the next command works on.
  std::filesystem::path filePath();

 private:
  friend class SharedMaker<DeviceSettingsSave>;

  DeviceSettingsSave(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                     const std::string& extraPath);

  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }
  bool doHasNewData(std::uint64_t& timestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;

  void onChangeDevice();
  void onChangeFilePath();
  // The refusal of the device list in force.
  std::string illFormedList() const;

  // One command; the end-of-command action runs however it ends.
  void runCommand();
  void finishCommand() noexcept;
  void readSettings(const std::vector<std::string>& devices);
  void saveSettings(const std::vector<std::string>& devices);
  void loadSettings(const std::vector<std::string>& devices);

  // Reports a failure as "throwonerror" says.
  void errorOrException(const std::string& message);
  // "errortext" := message, then `errorOrException`.
  void reportError(const std::string& message);
  // "errortext" := head + ".", then `errorOrException` of head + ": " + detail.
  void reportError(const std::string& head, const std::string& detail);
  // A command that a parameter set or a stop ended before it handled every listed instrument:
  // logged at warning severity, then `reportError`.
  void reportInterrupted(const std::string& message);

  threading::ExceptionCarrier& carrier_;
  const std::string defaultDirectory_;  // created by the first save that needs it
  std::string deviceList_;
  std::string directory_;
  std::string fileName_ = "settings";
  std::string command_;
  std::filesystem::path filePath_;  // worker thread; copied under the module mutex for others
  CoreNodeTree settingsTree_;       // collected by read and save, handed to the next reader
  std::atomic<std::uint64_t> resultCounter_{0};

  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> finishedParam_;
  std::shared_ptr<ModuleParamString> pathParam_;
  std::shared_ptr<ModuleParamString> fileNameParam_;
  std::shared_ptr<ModuleParamString> commandParam_;
  std::shared_ptr<ModuleParamInt> throwOnErrorParam_;
  std::shared_ptr<ModuleParamString> errorTextParam_;
};

// The module of the factory's kind 5, started by the caller.
std::shared_ptr<CoreModule> makeDeviceSettingsModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                                     const std::string& baseDirectory, const std::string& extraPath);

}  // namespace orvane
