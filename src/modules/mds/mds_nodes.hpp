#pragma once

// The instruments' side of the synchronisation that more than one file uses: nodes, the values
// of the command word and the bits of the ready word.

#include <cstdint>

namespace orvane::mds {

// Written to begin a synchronisation step, read back as its state.
inline constexpr const char* kStart = "/$device$/raw/mds/start";
// The state a commanded step has reached.
inline constexpr const char* kReady = "/$device$/raw/mds/ready";
// Written 1 to drive the trigger output; read, its bits say what the device saw.
inline constexpr const char* kTrigger = "/$device$/raw/mds/trigger";
// The device's position in the chain.
inline constexpr const char* kIndex = "/$device$/raw/mds/index";
// The trigger-line delay a device measured, and the one it is to apply.
inline constexpr const char* kMeasure = "/$device$/raw/mds/measure";
inline constexpr const char* kTrigDelay = "/$device$/raw/mds/trigdelay";
// The device's clock in ticks.
inline constexpr const char* kTime = "/$device$/status/time";
// A KORAX device's reference clock: its status reads 0 once it has settled; source 1 selects
// the external reference.
inline constexpr const char* kClockStatus = "/$device$/system/clocks/referenceclock/status";
inline constexpr const char* kClockSource = "/$device$/system/clocks/referenceclock/source";
// The external clock of every family but KORAX: written 1 to select it, read 1 while it runs on it.
inline constexpr const char* kExtClk = "/$device$/system/extclk";

// Bits of the low byte of the ready word.
inline constexpr std::int64_t kReadyReached = 4;  // the commanded state has been reached
inline constexpr std::int64_t kReadyError = 8;    // the device reports an error

// Bits of the trigger word as read.
inline constexpr std::int64_t kTriggerActivity = 1;  // trigger activity was seen
inline constexpr std::int64_t kTriggerSyncPulse = 2; // the oscillator sync pulse was received

// The values of the command word (kStart). "First" is the first device of the synchronisation
// order, "others" every further one.
enum class Command : std::int64_t {
  stop = 0,
  calibrateLines = 2,           // trigger-line delay calibration
  measureLines = 3,             // trigger-line delay measurement
  slowerClocksFirst = 5,        // slower-clock synchronisation (KEX)
  slowerClocksOthers = 6,
  startTimestamps = 7,          // first: start the timestamp synchronisation, targets written
  followTimestamp = 8,          // KEX others, after their timestamp target is written
  monitor = 9,                  // into monitoring; again after an oscillator phase linking
  prepareTimestamps = 10,       // every device, the last first
  armFirst = 11,                // arming of the timestamp trigger
  armOthers = 12,
  linkOscillatorsFirst = 13,    // oscillator linking (KORAX)
  linkOscillatorsOthers = 14,
  oscillatorPulse = 15,         // first: the oscillator sync pulse
  detectChain = 17,             // trigger-chain detection
  oscillatorSyncFailed = 18,
};

inline constexpr std::int64_t value(Command command) { return static_cast<std::int64_t>(command); }

}  // namespace orvane::mds
