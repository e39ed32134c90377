#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simserver/generators.hpp"
#include "simserver/pid_loop.hpp"
#include "simserver/scenario.hpp"
#include "simserver/scope_shots.hpp"
#include "simserver/sim_value.hpp"
#include "simserver/vector_stream.hpp"

namespace orvane::sim {

// One node of the simulated tree: its value, when it last changed (device ticks) and what
// changes it over time.
struct SimNode {
  SimValue value;
  std::uint64_t timestamp = 0;
  // Device clock ticks per second of the owning device; 1e9 for the /sim branch.
  double clockbase = defaultClockbase;
  // Simulation time at which the node's device appeared; its generator and stream run from
  // there, so a device added later starts fresh instead of catching up.
  SimTime origin{0};
  std::unique_ptr<ValueGenerator> generator;
  // Set on demodulator sample nodes: their samples are pushed, not stored; `value` keeps the
  // last sample.
  std::unique_ptr<DemodStream> stream;
  // Set on scope nodes: a new shot every period; `value` keeps the last shot.
  std::unique_ptr<ScopeStream> scope;
  // Set on vector stream nodes: a new vector every period; `value` keeps the last vector.
  std::unique_ptr<VectorStream> vectors;
  // Set on a PID's error stream node: samples of its simulated loop are pushed, not stored;
  // `value` keeps the last error.
  std::unique_ptr<PidLoopStream> pidLoop;
  // Ticks added to every timestamp of the owning device.
  std::uint64_t clockOffset = 0;
  // A setting (a value the user chooses, as opposed to a reading or a stream): what a
  // listing restricted to settings shows.
  bool setting = false;
  // Sets are refused with an error reply of code refuseCode.
  bool refuseSets = false;
  std::uint16_t refuseCode = 0x8000;
  // Numeric sets store the value held within this range.
  std::optional<std::pair<double, double>> clamp;
  // Place in its device's declaration, from 1, when the device lists in declaration order;
  // 0 otherwise.
  std::size_t declared = 0;
  // A program-image node (see NodeSpec).
  bool programImage = false;
};

// Holds an integer or double value within the node's clamp range, when it has one.
void applyClamp(const SimNode& node, SimValue& value);

// Whether a node has a value to send as poll data: a stream that has sent no sample yet has
// none (a plain get still answers its zero sample).
inline bool hasPollValue(const SimNode& node) {
  return (!node.stream || node.stream->produced() != 0) && (!node.vectors || node.vectors->produced() != 0);
}

// The node's device timestamp at simulation time `now`: its device's clock, offset included.
inline std::uint64_t stampAt(const SimNode& node, SimTime now) { return ticksAt(now, node.clockbase) + node.clockOffset; }

// Flags of a node listing. Bits not named here are accepted and ignored.
namespace list_flags {
inline constexpr std::uint32_t recursive = 1;     // every level below, not only the next
inline constexpr std::uint32_t absolute = 2;      // full paths, not relative to the listed path
inline constexpr std::uint32_t leavesOnly = 4;    // no branch entries
inline constexpr std::uint32_t settingsOnly = 8;  // only leaves that are settings
}  // namespace list_flags

// The nodes of every simulated device, keyed by full lower-case path ("/dev8001/oscs/0/freq").
//
// What a caller must know: every device has "/<id>/features/devtype", "/<id>/features/options"
// (one option per line) and "/<id>/system/properties/timebase" (seconds per tick) in addition
// to the nodes it declares; a declared node of the same path replaces them.
class NodeTree {
 public:
  // Adds the device and its nodes, appearing at simulation time `origin`. False (and nothing
  // changed) when the id is taken.
  bool addDevice(const DeviceSpec& device, SimTime origin = SimTime{0});
  // Removes the device and all its nodes. False when there is no such device.
  bool removeDevice(const std::string& id);
  bool hasDevice(const std::string& id) const { return devices_.contains(id); }
  // The declaration of a present device, or null.
  const DeviceSpec* device(const std::string& id) const;
  // The ids of the present devices, in order.
  std::vector<std::string> deviceIds() const;

  // Adds a node outside any device (the /sim control branch); never a setting.
  void addNode(const std::string& path, SimValue value);

  SimNode* find(const std::string& path);
  // Paths of the nodes at or below `expression`, sorted. The expression is lower-cased; '*'
  // matches any run of characters; an empty expression, "/" or "*" matches every node.
  std::vector<std::string> match(const std::string& expression) const;

  // The entries of a listing of `expression` under `flags` (list_flags), sorted. For each
  // leaf, the shallowest level of its path the expression names counts: a named branch lists
  // its content, a named leaf itself (so "/dev8001" and "/dev*" list the devices' first
  // levels). Without `recursive` only that first level is listed. Relative entries drop the
  // expression's literal part (up to the level of its first wildcard, or up to a named leaf's
  // parent) and the slash after it. Leaf listings of a device declared with its own listing
  // order follow its declaration, absolute paths upper-case.
  std::vector<std::string> list(const std::string& expression, std::uint32_t flags) const;

  // Whether `path` is a leaf of the tree.
  bool isLeaf(const std::string& path) const { return nodes_.contains(path); }

  // The expression as match and covers compare it: lower case, a leading '/' (unless it
  // begins with '*'), no trailing '/'.
  static std::string normalisePattern(const std::string& expression);
  // Whether a normalised pattern names `path` or one of its ancestors; the empty pattern and
  // "*" cover every path.
  static bool covers(const std::string& pattern, const std::string& path);

  // The device id a path starts with ("dev8001" for "/dev8001/x"), or nothing for a path
  // outside the device branch.
  static std::optional<std::string> deviceOf(const std::string& path);

  std::map<std::string, SimNode>& nodes() noexcept { return nodes_; }
  const std::map<std::string, SimNode>& nodes() const noexcept { return nodes_; }

 private:
  // The declaration place of a leaf (0 when not listed in declaration order).
  std::size_t declaredRank(const std::string& path) const;
  // Puts the sorted leaves of each device listed in declaration order in that order.
  void inDeclaredOrder(std::vector<std::string>& leaves) const;

  std::map<std::string, SimNode> nodes_;
  std::map<std::string, DeviceSpec> devices_;
};

// True when `text` matches the glob `pattern`, where '*' matches any run of characters.
bool globMatch(const std::string& pattern, const std::string& text);

}  // namespace orvane::sim
