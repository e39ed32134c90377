#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/front/asm_entry.hpp"
#include "sequencer/front/compiler_exceptions.hpp"

namespace orvane {
class CancelCallback;
}

namespace orvane::sequencer {

struct DeviceConstants;

// Detaches `node` and its subtree from the program tree: the node's next takes its place in
// its parent, and its body and alternatives are detached in turn.
void removeNode(std::shared_ptr<Node> node);

// Cleans the program list between evaluation and assembly and maps the evaluator's unbounded
// virtual registers onto the device's registers. Each pass is switched by one bit of the
// optimisation flags: 1 jumps to the next label, 2 unused and repeated labels, 4 unreachable
// code, 8 zero loads (and, with 16, unread first writes and register copies), 16 register
// allocation. Deleted entries keep their place with opcode -1. What a caller must know:
// register allocation is the only pass that fails (OptimizeException, message 168, carrying the
// source line of the register that did not fit), and a cancellation reported during register
// preparation or allocation ends the compilation with VQInterruptException; an exception the
// cancel callback throws passes through.
class Optimizer {
 public:
  // (text, source line)
  using MessageCallback = std::function<void(const std::string&, std::int32_t)>;

  // `constants` must outlive the optimiser.
  Optimizer(const DeviceConstants& constants, std::uint32_t flags, MessageCallback info, MessageCallback error,
            std::weak_ptr<CancelCallback> cancelCallback);

  // The list after the unreachable-code pass (flag 4); unchanged without that flag.
  std::vector<AsmEntry> removeDeadCode(std::vector<AsmEntry> list);
  // The passes of flags 1, 2, 8 and 16 in this order, then the message entries turned into
  // compiler errors ("e" texts) and infos ("i" texts) at their lines.
  std::vector<AsmEntry> optimize(std::vector<AsmEntry> list);

  // The single passes over the list given by setList, for the passes' own tests. (The two
  // calls above hand their list back and keep none.)
  void removeJumpsToNextLabel();
  void removeLabels();
  void mergeZeroLoads();
  // The highest register number in use (at least 0); with flag 8 also removes unread first
  // writes and folds register copies.
  std::int32_t prepareRegisters();
  // Maps registers 1..highest onto the device's registers; throws OptimizeException and
  // leaves the list unchanged when they do not fit.
  void allocateRegisters(std::int32_t highest);
  // Gives constants loaded far from their reads a fresh register loaded next to each read.
  void rematerializeConstants();
  void emitMessages();

  const std::vector<AsmEntry>& list() const noexcept { return list_; }
  void setList(std::vector<AsmEntry> list) { list_ = std::move(list); }

 private:
  // The device's register count as the highest register number allocation may not reach.
  std::int32_t registerLimit() const;
  // Turns one message entry into a compiler message and deletes it.
  void emitMessage(AsmEntry& entry);

  const DeviceConstants& constants_;
  std::uint32_t flags_;
  MessageCallback info_;
  MessageCallback error_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  std::vector<AsmEntry> list_;
};

}  // namespace orvane::sequencer
