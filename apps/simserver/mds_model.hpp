#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "simserver/generators.hpp"
#include "simserver/node_tree.hpp"

namespace orvane::sim {

// The data server's side of multi-device synchronisation: the group nodes under
// "/vq/mds/groups/<n>/" with their lock, and the instruments' synchronisation logic for the
// devices that declare an "mds" model.
//
// What a caller must know: it runs on the simulation's thread and only changes nodes of the
// tree it was given. The simulation asks it before every set (`refusal`), tells it after
// every applied set (`afterSet`) and before every plain get (`beforeRead`), and advances it
// with the simulation's clock.
class MdsModel {
 public:
  // Stores a value into a node and pushes it to subscribers (the simulation's change).
  using Change = std::function<void(const std::string& path, SimNode& node, SimValue value)>;

  // Control nodes (texts: a device id, empty to clear; the group switch an integer).
  static constexpr const char* neverReadyPath = "/sim/fault/mds/neverready";    // ready bit never comes
  static constexpr const char* readyErrorPath = "/sim/fault/mds/readyerror";    // ready word carries bit 8
  static constexpr const char* neverLockedPath = "/sim/fault/mds/neverlocked";  // external clock never taken
  static constexpr const char* neverPulsePath = "/sim/fault/mds/neverpulse";    // no PZ sync pulse arrives
  static constexpr const char* noGroupLockPath = "/sim/fault/mds/nogrouplock";  // integer 1: groups never lock

  // Groups made at most, so that a client cannot grow the tree without bound.
  static constexpr std::size_t maxGroups = 4096;

  MdsModel(NodeTree& tree, Change change);

  // Adds the control nodes to the tree.
  void addControls();
  // Applies a set of one of the control nodes above; false for any other path.
  bool applyControl(const std::string& path, const SimValue& value);

  // How long a group stays locked without a keep-alive of its holder.
  void setKeepAliveTimeout(std::chrono::milliseconds timeout) { keepAliveTimeout_ = timeout; }

  // Makes the four nodes of the group a path names, on its first access.
  void ensureGroup(const std::string& path);

  // Brings a computed node (time, ready word, trigger word, sync state) up to date before a
  // plain get answers it.
  void beforeRead(const std::string& path, SimTime now);

  // Why `client` may not set `path` to `value`: a group node of a group another connection
  // holds, or a LOCKED set to anything but 0. Nothing when the set may go ahead.
  std::optional<std::string> refusal(std::uint64_t client, const std::string& path, const SimValue& value) const;

  // The effects of a set that was applied: the group lock, commands, cabling, clock alignment.
  void afterSet(std::uint64_t client, const std::string& path, SimTime now);

  // Releases groups whose keep-alive timed out and sends the PZ sync pulses.
  void advance(SimTime now);

 private:
  struct Group {
    bool locked = false;
    std::uint64_t holder = 0;
    SimTime lastKeepAlive{0};
  };
  struct DeviceState {
    bool commandPending = false;  // a command waits for its ready bit
    std::uint32_t readsLeft = 0;  // ready-word reads before the bit shows
    bool driving = false;         // trigger output driven
    bool pulseSeen = false;       // oscillator sync pulse received (trigger bit 2)
    bool timestampWritten = false;
    std::uint64_t pulses = 0;     // PZ sync pulses received
    SimTime lastPulse{-1};        // PZ: when this device last drove a pulse
  };
  // (device id, path below it) of a device with a synchronisation model.
  std::optional<std::pair<std::string, std::string>> modelled(const std::string& path) const;
  // (group number, leaf) of a group node path.
  static std::optional<std::pair<std::string, std::string>> groupOf(const std::string& path);
  std::int64_t intValue(const std::string& path);
  void setInt(const std::string& path, std::int64_t value);
  void command(const std::string& id, std::int64_t value);
  // Every device whose target timestamp was written takes the leader's clock.
  void alignTimestamps(const std::string& leader);
  void takeClock(const std::string& device, const std::string& leader);
  void sendPulses(SimTime now);

  // Device times are read from the wall clock at the moment of the read, not from the last
  // tick, so that two devices read one after the other agree however late a tick runs.
  SimTime wallTime(SimTime fallback) const;

  NodeTree& tree_;
  Change change_;
  // Steady-clock time (since its epoch) at simulation time 0; set by advance.
  std::optional<std::chrono::steady_clock::duration> simulationStart_;
  std::map<std::string, Group> groups_;
  std::map<std::string, DeviceState> states_;
  std::chrono::milliseconds keepAliveTimeout_{10000};
  std::string neverReady_, readyError_, neverLocked_, neverPulse_;
  bool noGroupLock_ = false;
};

}  // namespace orvane::sim
