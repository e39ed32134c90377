#pragma once

// The synchronisation procedures of the four families (internal to the module's library).

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "modules/mds/multi_device_sync_module.hpp"

namespace orvane {

// The procedure KORAX and KEX instruments share: each step begins with a command word to the
// devices and waits, one check per pass, until every device reports the state reached. A
// family gives the order of its steps and what it does differently; every step both families
// take is this class's, one step per pass.
class MultiDeviceSyncModule::CommandWordStrategy : public MultiDeviceSyncStrategyBase {
 public:
  SyncState synchronize() final;

 protected:
  // Every step of either family, in no particular order; a family lists its own in order.
  enum class Step : std::int32_t {
    selectExternalClock,  // the devices onto the external clock
    externalLock,         // one check per pass until every device has locked to it
    detectChain,          // the devices' order along the trigger cables
    calibrateLines,       // command: trigger-line delay calibration
    measureLines,         // command: trigger-line delay measurement
    calibrateDelays,      // the measured delays into trigger delays
    afterDelays,          // a pass without action
    slowerClocks,         // command: slower-clock synchronisation
    prepareTimestamps,    // command: preparation of the timestamp synchronisation
    armTrigger,           // command: arming of the timestamp trigger
    syncTimestamps,       // the common timestamp
    startMonitor,         // command: into monitoring
    done,                 // returns monitoring
    wait,                 // the wait after a command
    failed,               // returns error
  };

  // `steps`: the family's steps in order, ending with `Step::done`; `lockChecks`: how many
  // external-lock checks fail before the lock step gives up, the first one not counted.
  CommandWordStrategy(MultiDeviceSyncModule& owner, std::span<const Step> steps, std::uint64_t lockChecks)
      : MultiDeviceSyncStrategyBase(owner), steps_(steps), lockChecks_(lockChecks) {}

  // Puts every device onto the external clock; false, with the message set, when that failed.
  virtual bool selectExternalClock() = 0;
  // Once every device has locked to the external clock.
  virtual void onExternalLock() {}
  // Finds the devices' order along the trigger cables; a family that keeps the order of the
  // devices parameter does not take this step.
  virtual void detectChain() { advance(); }
  // Writes the trigger delays that follow from the delays the devices measured, in order.
  virtual void writeTriggerDelays(const std::vector<std::int32_t>& measured) = 0;
  // Writes the common timestamp `target` to every device and starts the synchronisation; true
  // when the devices then report the state reached, which the procedure waits for.
  virtual bool startTimestampSync(std::int64_t target) = 0;

  // True while every device reads 1 at the node `nodeTemplate`; at the first that does not,
  // the message names it and the result is false.
  bool externalClockHeld(const char* nodeTemplate);

  // On to the step after the current one.
  void advance();
  // The step after the current one, once every device is ready; the error step with
  // `timeout` as the message after `limit` of waiting.
  void waitForReady(const char* timeout, std::chrono::milliseconds limit = kReadyLimit);
  // Fails the procedure with `message`.
  void fail(const std::string& message);

  Step step = Step::selectExternalClock;

 private:
  // How long a wait after a command may last, unless the step says otherwise.
  static constexpr std::chrono::milliseconds kReadyLimit{5000};

  void stepSelectExternalClock();
  void stepExternalLock();
  void stepCommand(Step command);
  void stepCalibrateDelays();
  void stepSyncTimestamps();
  void stepWait();

  std::span<const Step> steps_;
  std::uint64_t lockChecks_;
  // The wait after a command.
  std::string timeoutMessage;
  std::chrono::milliseconds waitLimit = kReadyLimit;
  Step nextStep = Step::done;
};

// KORAX: reference clocks, trigger-chain detection, delay calibration and a common timestamp.
class MultiDeviceSyncModule::MultiDeviceSyncStrategyKORAX final : public CommandWordStrategy {
 public:
  explicit MultiDeviceSyncStrategyKORAX(MultiDeviceSyncModule& owner);
  bool checkSynchronization() override;
  void stop() override;
  void prepare() override {}
  void syncOscillatorPhases() override;

 private:
  static std::span<const Step> steps();
  bool selectExternalClock() override;
  void onExternalLock() override;
  void detectChain() override;
  void writeTriggerDelays(const std::vector<std::int32_t>& measured) override;
  bool startTimestampSync(std::int64_t target) override;
  // Trigger activity after driving one device: the devices (indexes) that saw it.
  std::vector<std::size_t> triggerActivity(std::size_t driven, bool confirmed);
};

// KEX: the KORAX procedure with the devices' own order, an extra slower-clock step and its
// own delay arithmetic.
class MultiDeviceSyncModule::MultiDeviceSyncStrategyKEX final : public CommandWordStrategy {
 public:
  explicit MultiDeviceSyncStrategyKEX(MultiDeviceSyncModule& owner);
  bool checkSynchronization() override;
  void stop() override;
  void prepare() override;
  void syncOscillatorPhases() override;

 private:
  static std::span<const Step> steps();
  bool selectExternalClock() override;
  void writeTriggerDelays(const std::vector<std::int32_t>& measured) override;
  bool startTimestampSync(std::int64_t target) override;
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
