#pragma once

// The synchronisation procedures of the four families (internal to the module's library).

#include <cstdint>
#include <string>

#include "modules/mds/multi_device_sync_module.hpp"

namespace orvane {

// The wait for every device's ready bit after a command word, which the KORAX and KEX
// procedures share: once all are ready the procedure goes on with the step it named; after the
// limit (one check per pass of about 100 ms) it fails with the command's message.
class MultiDeviceSyncModule::CommandReadyWait {
 public:
  // Starts waiting; `next` is the step to take once every device is ready.
  void begin(MultiDeviceSyncModule& module, std::int32_t next, const char* timeout, std::uint32_t limitMs) {
    timeoutMessage_ = timeout;
    limitMs_ = limitMs;
    next_ = next;
    module.waitCounter = 0;
  }

  // One pass of the wait: the step to take next, `waiting` while the devices are not ready,
  // `failed` (with the message shown) once the limit has passed.
  std::int32_t poll(MultiDeviceSyncModule& module, std::int32_t waiting, std::int32_t failed) {
    if (module.checkReady(4, true)) return next_;
    std::int32_t step = waiting;
    if (module.waitCounter > limitMs_ / 100) {
      module.setMessage(timeoutMessage_);
      step = failed;
    }
    ++module.waitCounter;
    return step;
  }

 private:
  std::string timeoutMessage_;
  std::uint32_t limitMs_ = 5000;
  std::int32_t next_ = 0;
};

// KORAX: reference clocks, trigger-chain detection, delay calibration and a common timestamp
// through the devices' command words, one step per pass.
class MultiDeviceSyncModule::MultiDeviceSyncStrategyKORAX final : public MultiDeviceSyncStrategyBase {
 public:
  using MultiDeviceSyncStrategyBase::MultiDeviceSyncStrategyBase;
  SyncState synchronize() override;
  bool checkSynchronization() override;
  void stop() override;
  void prepare() override {}
  void syncOscillatorPhases() override;

 private:
  enum Step : std::int32_t {
    waitReferenceClocks = 0, externalLock = 1, detectChain = 2, calibrateLines = 4, measureLines = 5,
    calibrateDelays = 6, afterDelays = 7, prepareTimestamps = 8, armTrigger = 9, syncTimestamps = 10,
    wait = 11, startMonitor = 12, done = 13, failed = 14,
  };
  void stepWaitReferenceClocks();
  void stepExternalLock();
  void stepDetectChain();
  void stepCalibrateDelays();
  void stepSyncTimestamps();
  void stepWait();
  // Enters the wait step after a command.
  void waitFor(std::int32_t next, const char* timeout, std::uint32_t limit = 5000);
  // Trigger activity after driving one device: the devices (indexes) that saw it.
  std::vector<std::size_t> triggerActivity(std::size_t driven, bool confirmed);

  std::int32_t step = 0;
  CommandReadyWait readyWait;
};

// KEX: the KORAX procedure with the devices' own order, an extra slower-clock step and its
// own delay arithmetic.
class MultiDeviceSyncModule::MultiDeviceSyncStrategyKEX final : public MultiDeviceSyncStrategyBase {
 public:
  using MultiDeviceSyncStrategyBase::MultiDeviceSyncStrategyBase;
  SyncState synchronize() override;
  bool checkSynchronization() override;
  void stop() override;
  void prepare() override;
  void syncOscillatorPhases() override;

 private:
  enum Step : std::int32_t {
    lockClocks = 0, externalLock = 1, calibrateLines = 3, measureLines = 4, calibrateDelays = 5,
    slowerClocks = 6, prepareTimestamps = 7, armTrigger = 8, syncTimestamps = 9, wait = 10,
    startMonitor = 11, done = 12, failed = 13,
  };
  void stepExternalLock();
  void stepCalibrateDelays();
  void stepSyncTimestamps();
  void stepWait();
  void waitFor(std::int32_t next, const char* timeout, std::uint32_t limit = 5000);

  std::int32_t step = 0;
  CommandReadyWait readyWait;
};

// VRN: a common start time one second ahead, in one step.
class MultiDeviceSyncModule::MultiDeviceSyncStrategyVRN final : public MultiDeviceSyncStrategyBase {
 public:
  using MultiDeviceSyncStrategyBase::MultiDeviceSyncStrategyBase;
  SyncState synchronize() override;
  bool checkSynchronization() override;
  void stop() override {}
  void prepare() override {}
  void syncOscillatorPhases() override;
};

// PZ: a sync pulse from the first device and a common timestamp two seconds after it.
class MultiDeviceSyncModule::MultiDeviceSyncStrategyPZ final : public MultiDeviceSyncStrategyBase {
 public:
  using MultiDeviceSyncStrategyBase::MultiDeviceSyncStrategyBase;
  SyncState synchronize() override;
  bool checkSynchronization() override;
  void stop() override;
  void prepare() override {}
  void syncOscillatorPhases() override;

  // How long the waits for the sync pulse may last before the synchronisation fails.
  static constexpr std::chrono::seconds kPulseTimeout{30};

 private:
  SyncState stepEnable();
  SyncState stepWaitValid();
  SyncState stepWaitPulse();
  SyncState stepSettle();
  // The error state with the pulse time-out message once the wait has lasted too long.
  bool pulseWaitExpired();
  void checkBoardRevisions();

  std::int32_t step = 0;
  std::chrono::steady_clock::time_point waitStarted{};
};

}  // namespace orvane
