#pragma once

// The settings every software trigger reads, the record of one accepted trigger, and the
// tables that turn a trigger node's signal name into a source index and a hardware bit mask.

#include <cstdint>
#include <string>

namespace orvane {

struct PathSignalPair;

// One accepted trigger: when it happened (device ticks, interpolated where the trigger class
// does so) and the trigger field of the sample that fired (0 where the sample has none).
struct TriggerEvent {
  std::uint64_t timestamp = 0;
  std::uint32_t triggerBits = 0;

  bool operator==(const TriggerEvent&) const = default;
};

// The bits of `TriggerEvent::triggerBits` from this one up hold the row of the grid that an
// AWG sequence gave the trigger.
inline constexpr unsigned kAwgRowShift = 18;

// The source index that selects the hardware trigger bits of a sample (with `hwTriggerMask`).
inline constexpr std::int64_t kHardwareTriggerSource = 254;

// The bits of `TriggerSettings::edge`; both together trigger on either edge.
inline constexpr std::int64_t kRisingEdge = 1;   // a rising edge, or the end of a positive pulse
inline constexpr std::int64_t kFallingEdge = 2;  // a falling edge, or the end of a negative pulse

// The values of `TriggerSettings::type`, as a user sets them in "type": the trigger class that
// the trigger node's samples run through.
inline constexpr std::int64_t kContinuousTrigger = 0;     // no trigger: frames follow one another
inline constexpr std::int64_t kEdgeTrigger = 1;           // the signal crosses the level
inline constexpr std::int64_t kDigitalTrigger = 2;        // the masked bits take on or leave a pattern
inline constexpr std::int64_t kPulseTrigger = 3;          // a pulse of a width within the window
inline constexpr std::int64_t kTrackingEdgeTrigger = 4;   // an edge relative to the tracked signal
inline constexpr std::int64_t kChangeTrigger = 5;         // a plain value rises or falls
inline constexpr std::int64_t kHardwareTrigger = 6;       // the hardware trigger bits
inline constexpr std::int64_t kTrackingPulseTrigger = 7;  // a pulse relative to the tracked signal
inline constexpr std::int64_t kEventCountTrigger = 8;     // a counter's events

// The two trigger types whose level is relative to a low-passed copy of their own signal, which
// the module publishes.
constexpr bool isTrackingTrigger(std::int64_t type) {
  return type == kTrackingEdgeTrigger || type == kTrackingPulseTrigger;
}

// The values of `TriggerSettings::gridMode`, as a user sets them in "grid/mode"; every mode but
// the linear ones resamples by nearest neighbour.
inline constexpr std::int32_t kNearestGridMode = 1;
inline constexpr std::int32_t kLinearGridMode = 2;
// Exact sampling: the samples on the column raster, not resampled; slower signals are resampled
// linearly.
inline constexpr std::int32_t kExactGridMode = 4;

// The trigger settings of one module, written by its parameters and read by its triggers at
// every sample. A caller must know: a module owns exactly one record and its triggers only
// point to it, so a changed level, edge or holdoff takes effect at the next sample; the arming
// offsets change only through `setHysteresis`.
struct TriggerSettings {
  explicit TriggerSettings(std::uint64_t index = 0) : triggerIndex(index) {}

  // Stores `h`, then the arming offsets from the current edge: -h below the level when the
  // rising bit is set, +h above it when the falling bit is set, else 0.
  void setHysteresis(double h);

  std::string triggerNode;         // the user's form: node path and signal, "." between
  std::string path;                // recorder only: the node below its device
  std::string nodePath;            // lower-case absolute node path that feeds the trigger
  std::int64_t type = kEdgeTrigger;  // kContinuousTrigger ... kEventCountTrigger
  std::int64_t edge = kRisingEdge; // kRisingEdge, kFallingEdge or both
  std::int64_t source = 2;         // signal index within a sample; 254 hardware bits
  std::int64_t eventCountMode = 1; // 0 every sample, 1 incrementing counter
  std::int64_t count = 1;          // trigger events to acquire while not endless
  double level = 0.0;
  double hysteresis = 0.0;
  double lowerArmOffset = 0.0;     // re-arming threshold relative to the level (<= 0)
  double upperArmOffset = 0.0;     // re-arming threshold relative to the level (>= 0)
  bool findLevel = false;
  std::int64_t holdoffCount = 0;   // candidates skipped after an accepted trigger
  double holdoffTime = 0.2;        // seconds; the next trigger must come strictly later
  double delay = -0.001;           // seconds from the trigger to the frame's left edge
  double duration = 0.01;          // seconds per frame
  double bandwidth = 0.0;          // Hz of the trigger low-pass; 0 disables it
  std::int64_t bits = 1;           // digital trigger pattern
  std::uint32_t bitMask = 1;       // digital trigger mask
  std::int64_t hwTriggerMask = 4;  // hardware trigger bits (derived from the trigger node)
  bool retrigger = false;          // recorder only
  double pulseMin = 0.0;           // seconds, exclusive
  double pulseMax = 0.001;         // seconds, inclusive
  bool endless = false;
  std::int32_t gridMode = 0;       // kNearestGridMode, kLinearGridMode, kExactGridMode; 0 off in the recorder
  std::int32_t gridOperation = 1;  // recorder only
  std::uint32_t gridCols = 512;
  std::uint32_t gridRows = 1;
  std::uint32_t gridRepetitions = 1;
  bool gridRowRepetition = false;
  std::int32_t gridDirection = 0;  // 0 forward, 1 reverse, 2 bidirectional
  std::uint64_t triggerIndex;      // names the recorder's low-pass output node
};

// The source index of a trigger node: the sample field its signal name selects, or 254 for
// the hardware trigger bits. Path and name are compared in lower case. Throws VQAPIException
// "Illegal source path/signal for trigger: <pair>." for a path outside the sample classes or a
// name its class does not offer.
std::int64_t signalIndexFromNode(const PathSignalPair& pair);

// The hardware trigger bit mask that a trigger node's signal name selects (for source 254).
// Throws VQAPIException "Illegal source path/signal for HW trigger: <pair>." otherwise.
std::int64_t hwTriggerIndexFromNode(const PathSignalPair& pair);

}  // namespace orvane
