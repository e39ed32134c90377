#pragma once

// The settings of the recorder's software trigger, which its "trigger/0/..." parameters write.

#include <cstdint>
#include <string>

namespace orvane::recorder {

// One trigger's settings, with the defaults every trigger starts from. The recorder keeps one
// record (trigger index 0); its parameters are bound to the fields.
struct TriggerSettings {
  explicit TriggerSettings(std::uint64_t index) : triggerIndex(index) {}

  std::string triggerNode;      // node path and signal name, separated by "."
  std::string path;             // trigger node below the device, used when `triggerNode` is empty
  std::string nodePath;         // lower-case absolute node path derived from the above
  std::int64_t type = 1;        // 0 continuous, 1 edge, 2 digital, 3 pulse, 4 tracking edge, ...
  std::int64_t edge = 1;        // bit 0 rising, bit 1 falling
  std::int64_t source = 2;      // signal index within a sample; 254: hardware trigger bits
  std::int64_t eventCountMode = 1;
  std::int64_t count = 1;       // trigger events to acquire while not endless
  double level = 0.0;
  double hysteresis = 0.0;
  double lowerArmOffset = 0.0;
  double upperArmOffset = 0.0;
  bool findLevel = false;
  std::int64_t holdoffCount = 0;
  double holdoffTime = 0.2;     // s
  double delay = -0.001;        // s from the trigger to the frame's left edge
  double duration = 0.01;       // s per frame
  double bandwidth = 0.0;       // Hz of the trigger low pass; 0 off
  std::int64_t bits = 1;
  std::uint32_t bitMask = 1;
  std::int64_t hwTriggerMask = 4;
  bool retrigger = false;
  double pulseMin = 0.0;        // s, exclusive
  double pulseMax = 0.001;      // s, inclusive
  bool endless = false;
  std::int32_t gridMode = 0;    // 0 off in the recorder
  std::int32_t gridOperation = 1;
  std::uint32_t gridCols = 512;
  std::uint32_t gridRows = 1;
  std::uint32_t gridRepetitions = 1;
  bool gridRowRepetition = false;
  std::int32_t gridDirection = 0;
  std::uint64_t triggerIndex;
};

}  // namespace orvane::recorder
