#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/front/instruction_records.hpp"

namespace orvane::sequencer {

class Waveform;
class CacheAllocation;

// The kinds of program-tree node; bit values.
enum class NodeType : std::int32_t {
  load = 1,
  play = 2,
  branch = 4,
  loop = 8,
  setvar = 16,
  rate = 32,
  lock = 64,
  unlock = 128,
  sync_ostrand = 256,
  table = 512,
  wtrig = 1024,
  dummyplay = 2048,
  setprecomp = 4096,
  sync_pelmar = 8192,
  plainload = 16384,
  awg_ready = 32768,
};

// "load", "play", ... "awg_ready"; "unknown" for any other value.
std::string nodeTypeToString(NodeType type);

// One node of the program tree that prefetch planning and optimisation walk. A node is always
// held by a shared pointer (make it with `create`): `next`, `branches` and `body` own what they
// point at, `parent`, `loadNode` and `servedPlays` do not, so a chain is freed from its head,
// and freeing a chain of any length uses constant stack.
class Node : public std::enable_shared_from_this<Node> {
 public:
  // A node of `type` for the entry with `asmId`, every other member at its initial value.
  static std::shared_ptr<Node> create(NodeType type, std::int32_t asmId);

  // The last node of `node`'s next chain (`node` itself when it has no next); null for null.
  static std::shared_ptr<Node> getLast(const std::shared_ptr<Node>& node);

  // Appends `node` to the body of `loop`: the first body node takes the loop's asmId, a later
  // one the asmId of the body's last node. Does nothing when either is null.
  static void appendToBody(const std::shared_ptr<Node>& loop, const std::shared_ptr<Node>& node);
  // As appendToBody, leaving every asmId as it is.
  static void appendToBodyKeepId(const std::shared_ptr<Node>& loop, const std::shared_ptr<Node>& node);

  // Puts `replacement` (may be null) in the link of this node that holds `old`: its next, else,
  // on a branch node, the alternative (erased for a null replacement), else its body. The
  // replacement's parent becomes this node.
  void replaceChild(const std::shared_ptr<Node>& old, std::shared_ptr<Node> replacement);

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

  // The entry that carries the node; code for the node goes in front of that entry.
  std::int32_t asmId;
  // The planner divides the memory size of the node's waveform by this when it adds up use.
  std::uint32_t sizeDivisor = 1;
  // Prefetch planner: free cache bytes in front of the node (the root carries the cache size).
  std::int32_t budget = 0;
  // For a load node: its allocation in the waveform cache.
  std::shared_ptr<CacheAllocation> cacheAllocation;
  // For a play or table node: the load node that fetches its waveform.
  std::weak_ptr<Node> loadNode;
  // Prefetch planner: the load needs an explicit prefetch.
  bool prefetch = false;
  NodeType type;
  // The node's own play configuration, filled by the play builders.
  PlayConfig playSettings;
  // Prefetch planner: the play configuration in effect after the node.
  PlayConfig configAfter;
  // Registers of the node: the wave-memory address and the cache address.
  std::int32_t registers[2] = {-1, -1};
  // The register of a setvar node; the first play parameter of a play node.
  std::int32_t setvarRegister = -1;
  // When not 0, the planner counts this times the channel count instead of the waveform's size.
  std::int32_t sizeOverride = 0;
  // The third play parameter (a length register).
  std::int32_t lengthRegister = -1;
  // Prefetch planner: the table index.
  std::int32_t tableIndex = -1;
  // For a load node: the play and table nodes it serves.
  std::vector<std::weak_ptr<Node>> servedPlays;
  // The node that follows in the chain.
  std::shared_ptr<Node> next;
  // The alternatives of a branch node.
  std::vector<std::shared_ptr<Node>> branches;
  // The first node of a loop body.
  std::shared_ptr<Node> body;
  // The node whose next, branch or body this node is.
  std::weak_ptr<Node> parent;
  // The waveform a load, play, table or plain-load node refers to.
  std::shared_ptr<Waveform> waveform;
  // The waveform of each core on a node that plays on several cores at once.
  std::vector<std::shared_ptr<Waveform>> coreWaveforms;
  // Prefetch planner: 3 lets a play's cache allocation go once the next play starts; 0 keeps it.
  std::int32_t releaseMode = 3;
  // Prefetch planner: alternatives that may be prefetched at the same time at this node.
  std::int32_t alternatives = 1;
  std::int32_t globalRate = -1;
  // Prefetch planner: a counter used when loads move across loops.
  std::uint64_t loopCopies = 0;
  // The loop body is entered for certain.
  bool bodyAlwaysRuns = false;
  // The branch has an empty alternative.
  bool emptyBranch = false;
  // The value of a wtrig node.
  std::int32_t wtrigValue = 0;

 private:
  Node(NodeType nodeType, std::int32_t id) : asmId(id), type(nodeType) {}
};

}  // namespace orvane::sequencer
