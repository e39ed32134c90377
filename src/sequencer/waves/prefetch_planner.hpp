#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sequencer/front/asm_entry.hpp"
#include "sequencer/front/instruction_records.hpp"
#include "sequencer/front/program_node.hpp"

namespace orvane {
class CancelCallback;
}

namespace orvane::sequencer {

class AsmCommands;
class Cache;
class Waveform;
struct DeviceConstants;

// Completes the evaluator's program tree for the waveform cache: a load for every play, placed
// as early as the rules allow and merged with loads of the same waveform, a cache allocation for
// every load from a simulation of the cache along the program (streaming what does not fit
// through two half-buffers), the sticky play settings, and finally the prefetch, wait and play
// instructions in the program list. It also collects, per AWG core, the waveforms the program
// uses. What a caller must know: the operations run once each, in the order the compiler calls
// them (setRoot, prepare, getUsedWaveforms, markFixedWaveforms, plan, dump, buildProgram);
// planning errors are VQAWGCompilerException with a compiler message, and a cache that cannot
// hold a load throws CacheException.
class PrefetchPlanner {
 public:
  // The fields of the compiler configuration the planner reads.
  struct Config {
    std::int32_t deviceCode = 0;
    // Waveforms are played from wave memory addresses; the cache needs no management.
    bool directWaveAddressing = false;
    bool fifoMode = false;
    // AWG cores compiled together.
    std::uint64_t coreCount = 1;
    // The core being compiled; all ones for none.
    std::uint64_t coreIndex = 0;
    // Bit value 4: print the tree.
    std::uint64_t dumpFlags = 0;
  };
  // Fresh registers and unique labels of the compilation.
  struct Names {
    std::function<std::int32_t()> newRegister;
    std::function<std::string(const std::string&)> uniqueLabel;
  };
  using Warning = std::function<void(const std::string&)>;

  PrefetchPlanner(Config config, const DeviceConstants& constants, std::shared_ptr<AsmCommands> asmCommands,
                  Names names, Warning warning);
  ~PrefetchPlanner();

  void setCancelCallback(std::weak_ptr<CancelCallback> cancel) { cancel_ = std::move(cancel); }
  // Makes a load node without waveform for `rootEntry` (stored in the entry), the root of the
  // tree with `tree` as its next, budget the cache size, and links every node's parent.
  void setRoot(AsmEntry& rootEntry, const std::shared_ptr<Node>& tree);
  // Inserts the loads, counts the alternatives and decides streaming and padding.
  void prepare();
  // The waveforms core `core` uses, in marking order; throws std::out_of_range for a bad core.
  const std::vector<std::shared_ptr<Waveform>>& getUsedWaveforms(std::size_t core) const {
    return usedWaveforms_.at(core);
  }
  // FIFO play mode: marks the waveforms whose plays cannot rely on a timely prefetch.
  void markFixedWaveforms();
  // Fit checks, preloads or load placement, synchronisation, play settings and the cache
  // simulation.
  void plan();
  // Writes the tree from `start` (the root when empty) with `indent` spaces, numbers in hex.
  void dump(std::ostream& out, const std::shared_ptr<Node>& start = nullptr, int indent = 0);
  // A copy of `program` with the load, play, table and synchronisation code inserted.
  std::vector<AsmEntry> buildProgram(const std::vector<AsmEntry>& program);
  // OR over the emitted configurations of the complement of their 14-bit field.
  std::uint32_t getConfigMask() const;
  // Whether an emitted configuration had its mask-repeat field set.
  bool hasConfigFlag() const;

  const std::shared_ptr<Node>& root() const { return root_; }
  std::uint32_t divisor() const { return divisor_; }
  bool allFits() const { return allFits_; }

  // The pieces of planning, public for the tests.
  void placeLoads();
  void hoistLoadsOverSync();
  void simulateCache(const std::shared_ptr<Node>& start, const std::shared_ptr<Cache>& cache);
  void propagatePlaySettings(const std::shared_ptr<Node>& start);
  static bool setPrecompBeforeUse(const std::shared_ptr<Node>& start);
  bool needsConfigChange(const std::shared_ptr<Node>& play) const;
  // A play that takes no configuration: no waveform or hold, rate 0, on devices that play
  // zeros through the select form.
  bool isSilent(const Node& play) const;

 private:
  void markUsed(Node& node, std::uint8_t flag);
  std::shared_ptr<Node> ensureLoad(const std::shared_ptr<Node>& play);
  void insertionPass();
  void alternativesPass();
  void streamingPass();
  void allFitsPreload(std::shared_ptr<Node>& anchor);
  // One step of `placeLoads`: load `h` moved up past or merged into its parent `o`; true when
  // the tree changed. A loop parent takes the load into its body or in front of itself.
  bool moveLoadUp(const std::shared_ptr<Node>& h, const std::shared_ptr<Node>& o);
  void moveLoadAroundLoop(const std::shared_ptr<Node>& h, const std::shared_ptr<Node>& o);
  void swapWithPredecessor(std::shared_ptr<Node> a, std::shared_ptr<Node> b);
  void mergeLoads(std::shared_ptr<Node> a, std::shared_ptr<Node> b);
  std::shared_ptr<Node> findFirstLoad(const std::shared_ptr<CacheAllocation>& pointer) const;
  std::uint64_t memoryBalance(const std::shared_ptr<Node>& start) const;
  std::int32_t& addressRegister(Node& node) const;
  void emitChain(std::vector<AsmEntry>& front, const std::shared_ptr<Node>& start);
  void emitNode(std::vector<AsmEntry>& front, const std::shared_ptr<Node>& node);

  struct Emitter;
  // Where buildProgram collects the entries made for each program entry.
  struct Pending {
    const std::vector<AsmEntry>* program = nullptr;
    const std::unordered_map<std::int32_t, std::size_t>* firstEntry = nullptr;
    std::vector<std::vector<AsmEntry>>* inserted = nullptr;
    std::vector<AsmEntry>* front = nullptr;
  };

  Config config_;
  const DeviceConstants& constants_;
  std::shared_ptr<AsmCommands> asmCommands_;
  Names names_;
  Warning warning_;
  std::weak_ptr<CancelCallback> cancel_;
  std::shared_ptr<Node> root_;
  std::shared_ptr<Cache> cache_;
  std::vector<std::vector<std::shared_ptr<Waveform>>> usedWaveforms_;
  // What each used list holds, for the duplicate test.
  std::vector<std::unordered_set<const Waveform*>> usedSets_;
  std::uint32_t divisor_ = 1;
  bool allFits_ = false;
  PlayConfig firstPlayConfig_;
  bool firstPlaySeen_ = false;
  std::vector<PlayConfig> emittedConfigs_;
  std::shared_ptr<Node> firstPlay_;
  bool allPlaysSameConfig_ = true;
  Pending pending_;
};

// Tree edits shared by the planner's passes. The tree's links: a node's next, a branch's
// alternatives and a loop's body own their nodes; every node's parent is the node that links to
// it.
namespace planner_tree {

// Replaces `parent`'s link to `old` (its next, an alternative or the body) by `replacement`;
// an empty replacement drops an alternative. The replacement's parent becomes `parent`.
void replaceChild(std::shared_ptr<Node> parent, std::shared_ptr<Node> old, std::shared_ptr<Node> replacement);
// Puts `node` directly in front of `at`.
void insertBefore(std::shared_ptr<Node> at, std::shared_ptr<Node> node);
// Puts `node` directly behind `at`.
void insertAfter(std::shared_ptr<Node> at, std::shared_ptr<Node> node);
// Takes `node` out of its chain: its predecessor's link takes its next.
void unlink(std::shared_ptr<Node> node);

// Calls `visit` with every node reachable from `start`, depth first: a node, then what its body
// leads to, then its branches (the last first), then its next. A node's links are taken before
// it is visited, so `visit` may take that node out of its chain.
template <class Visit>
void forEachNode(const std::shared_ptr<Node>& start, Visit&& visit) {
  std::vector<std::shared_ptr<Node>> stack{start};
  while (!stack.empty()) {
    const auto node = stack.back();
    stack.pop_back();
    if (!node) continue;
    stack.push_back(node->next);
    for (const auto& child : node->branches) stack.push_back(child);
    stack.push_back(node->body);
    visit(node);
  }
}

}  // namespace planner_tree

}  // namespace orvane::sequencer
