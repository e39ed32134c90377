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
//   interrupted save ("Saving of settings interrupted") writes nothing. Files are replaced in
//   one step, never written in place.
// - "device" is a comma-separated list of device ids; adjacent commas count as one. A list with
//   an empty name ("dev1,", "dev1,,dev2") or a name that is no device id is refused, the refusal
//   reaching the caller at the next call, and stays in force all the same: a command runs on the
//   ids it names, and every command refuses a list with a name that is no device id. A refused
//   list never leaves the one it replaced in force.
// - A load finds and checks the entry of every listed instrument, presence included, before it
//   sets anything (`loadSettingsDocument` gives the whole rule): an entry refused as a whole
//   sets nothing on any instrument, and a refusal names the setting and the instrument its entry
//   was saved for. An instrument without an entry sets nothing anywhere with "throwonerror" 1,
//   and is reported while the others load with 0 and 2.
// - Failures are reported by "throwonerror": 1 (default) hands an exception to the module's
//   exception carrier, 0 logs at error severity, 2 only sets "errortext". In every case the
//   command ends ("finished" 1) and the module keeps serving. A command that failed for any
//   instrument leaves its failure in "errortext"; one that succeeded for every listed
//   instrument empties it.
// - A parameter set or a stop interrupts a command between two instruments.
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
