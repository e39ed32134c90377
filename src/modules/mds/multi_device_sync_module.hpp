#pragma once

// The multi-device synchronisation module: brings two or more instruments of one family onto a
// common clock, trigger cabling and timestamp, watches that this holds, and agrees through a
// group on the data server which session drives them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_type_code.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/settings_taken.hpp"

namespace orvane {

class ClientSession;

namespace mds {
enum class Command : std::int64_t;
}

// Where the module is in its work; the numbers are those of its log lines.
enum class SyncState : std::int32_t { idle = 0, synchronizing = 1, error = 2, monitoring = 3 };

// The module "multiDeviceSyncModule". The user drives it through its parameters "group",
// "devices", "start", "recover" and "phasesync" and reads "status" (-1 error, 0 idle, 1
// synchronising, 2 synchronised) and "message".
//
// What a caller must know: only one session drives a group at a time. A module whose group is
// held by another session mirrors that group's status and devices and writes nothing; the data
// server decides who holds a group, and the module keeps it with a keep-alive at least every
// 1.1 s, also while a step waits for the instruments. Device names must be serials ("dev" and
// digits); a list with any other name is refused whole. Failures end in status -1 with a
// message and the group released; the module keeps running. The pass after the failure puts
// "start" back to 0, unless the caller set it since the failing pass began: that start stands,
// and the next pass starts again with the settings as they are then.
class MultiDeviceSyncModule final : public BasicCoreModule {
 public:
  static constexpr const char* kName = "multiDeviceSyncModule";

  // One family's synchronisation procedure. Owned by the module; `module` outlives it.
  class MultiDeviceSyncStrategyBase {
   public:
    explicit MultiDeviceSyncStrategyBase(MultiDeviceSyncModule& owner) : module(owner) {}
    virtual ~MultiDeviceSyncStrategyBase() = default;
    // One step of the procedure: synchronizing to go on, monitoring when done, error.
    virtual SyncState synchronize() = 0;
    // True while the synchronisation holds.
    virtual bool checkSynchronization() = 0;
    // Takes the devices out of synchronisation mode.
    virtual void stop() = 0;
    // Right after the group lock was taken.
    virtual void prepare() = 0;
    // On a phasesync request.
    virtual void syncOscillatorPhases() = 0;

   protected:
    MultiDeviceSyncModule& module;
  };
  class CommandWordStrategy;
  class MultiDeviceSyncStrategyKORAX;
  class MultiDeviceSyncStrategyKEX;
  class MultiDeviceSyncStrategyVRN;
  class MultiDeviceSyncStrategyPZ;

  // The trigger-line delay a device measured.
  struct DelayRecord {
    std::int32_t delay = 0;
  };

  MultiDeviceSyncModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                        const std::string& baseDirectory, const std::string& extraPath);
  // Releases the group when the module still holds it (status 0, LOCKED 0).
  ~MultiDeviceSyncModule() override;

  // ---- For the strategies, on the worker thread

  // Logs the text at debug level and makes it the message.
  void setMessage(const std::string& text);
  // Logs the text at debug level and appends it to the message.
  void appendMessage(const std::string& text);
  // Sets the status parameter and the group's STATUS, when either differs (see the source).
  void setStatus(std::int64_t value);

  // The device operations of the step procedures, over `deviceFormatters` in order.
  bool checkReady(std::int64_t mask, bool includeFirst);
  bool isLockedToExternalClock(std::size_t index);
  // `command` to the command word of device `index`, confirmed by the data server.
  void setCommand(std::size_t index, mds::Command command);
  // `command` to every device's command word, confirmed.
  void setStartAll(mds::Command command);
  void prepareTimestampSync();
  void armTimestampSync();
  void startMonitoring();
  void syncSlowerClocks();
  bool checkTimestamps(double tolerance);

  // A pause inside a step: keeps the group alive (a keep-alive once 1.1 s have passed since
  // the last) and ends the pass on a stop request.
  void pause(std::chrono::milliseconds duration) { sleepFor(duration, true); }

  // The node path of a device template ("/$device$/raw/mds/start") for device `index`.
  std::string devicePath(std::size_t index, const char* nodeTemplate) const;
  std::size_t deviceCount() const { return deviceFormatters.size(); }
  // The id of device `index`.
  const std::string& deviceId(std::size_t index) const { return deviceIds_.at(index); }
  // Puts the devices into the order of `order` (indexes into the current order); every later
  // step and synchronisation uses it until the devices parameter changes.
  void reorderDevices(const std::vector<std::size_t>& order);

 private:
  // An end of the pass that puts the module into the error state with a message.
  struct PassAbort {
    std::string message;
  };
  // A stop request during a wait.
  struct PassInterrupted {};

  // Every run pass ends with this pause; the strategies' waits count passes of it.
  static constexpr std::chrono::milliseconds kPassPause{100};
  // While monitoring, the synchronisation is checked when `monitorCounter` passes this, so
  // every 21st pass.
  static constexpr std::uint16_t kPassesPerCheck = 20;
  // While synchronizing or monitoring, a keep-alive goes out when `keepAliveCounter` passes
  // this, so every 11th pass.
  static constexpr std::uint16_t kPassesPerKeepAlive = 10;
  // The keep-alive period that makes, which the pauses inside a step keep as well.
  static constexpr std::chrono::milliseconds kKeepAliveInterval = (kPassesPerKeepAlive + 1) * kPassPause;

  // The first monitoring check runs on the next pass.
  void checkOnNextPass() { monitorCounter = kPassesPerCheck; }

  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }
  void finishSpecifics() override;

  void onDevicesChange();
  void onGroupChange();
  bool prepareStrategy();
  // One pass after the requests are served.
  void pass();
  void handleErrorState();
  void handleGroup();
  void regainGroup(std::int64_t groupStatus);
  // Sets a status of 1 or 2 left by a group that lapsed back to 0 before a start: true when
  // done, false when the data server refused it because another session locked the group
  // after its lock was read.
  bool resetLapsedStatus();
  // KEEPALIVE 1 and the wait for LOCKED: true when this module holds the group, false when
  // the data server refused it because another session holds it.
  bool requestLock();
  // KEEPALIVE 1 while holding the group; a refusal ends the pass with the lost-control error.
  void writeKeepAlive();
  // LOCKED 0; the module no longer holds the group.
  void releaseGroup();
  // The group releases of finish and destruction: status 0 and LOCKED 0 when holding.
  void releaseHeldGroup() noexcept;
  // Runs `action`, logging instead of throwing; for the clean-up after a failure.
  template <class Action>
  void bestEffort(const char* what, Action&& action) noexcept;
  std::string groupPath(const char* leaf) const;
  bool groupSet() const { return groupParam->get() >= 0; }
  // The status parameter, without a node write.
  void showStatus(std::int64_t value);
  // Sleeps, ending the pass on a stop request; with `keepAlive`, writes the keep-alives a
  // long wait inside a step needs (between passes the pass counter writes them).
  void sleepFor(std::chrono::milliseconds duration, bool keepAlive);

  std::shared_ptr<ModuleParamInt> groupParam, startParam, statusParam, recoverParam, phaseSyncParam;
  std::shared_ptr<ModuleParamString> devicesParam, messageParam;

  // ---- State the strategies (nested classes) read and write, on the worker thread only
  SyncState state = SyncState::idle;
  std::shared_ptr<MultiDeviceSyncStrategyBase> strategy;
  std::vector<std::string> deviceNames;
  std::uint64_t waitCounter = 0;
  bool startFlag = false;
  PlaceholderFormatter groupFormatter{"group", "-1"};
  std::string devices;
  std::vector<DeviceFamily> deviceFamilies;
  DeviceFamily family = DeviceFamily::None;
  double timebase = 1.0;
  std::uint16_t monitorCounter = 0;
  std::uint16_t keepAliveCounter = 0;
  std::int64_t pulseTimestamp = 0;
  bool phaseSyncFlag = false;
  std::vector<PlaceholderFormatter> deviceFormatters;
  std::vector<DelayRecord> delayRecords;

  // The device ids in the order of `deviceFormatters`.
  std::vector<std::string> deviceIds_;
  // Whether the devices text passed the serial check; the text when it did not.
  bool deviceListValid_ = true;
  // This module holds the group (took or regained its lock and has not released it).
  bool holdsGroup_ = false;
  // The data server gave the group this module held to another session: the error handling
  // then leaves the devices and the group nodes to their new holder.
  bool groupLost_ = false;
  std::chrono::steady_clock::time_point lastKeepAlive_{};
  std::string lastFailure_;
  // The caller's sets of "start" that the pass which may end in the error state saw. The error
  // is handled on the pass after it, once the sets queued meanwhile are applied.
  SettingsTaken startTaken_;
};

// The maker of the module factory: creates the module and starts its worker thread.
std::shared_ptr<CoreModule> makeMultiDeviceSyncModuleInstance(threading::ExceptionCarrier& carrier,
                                                              ClientSession& session,
                                                              const std::string& baseDirectory,
                                                              const std::string& extraPath);

}  // namespace orvane
